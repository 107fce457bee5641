// The driver object's fixed answers and argument checks, its class factory and the library's
// object counts, on a machine without a mixer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include "driver/asio/asio/aasio.h"
#include "driver/asio/asio/asio_class.h"
#include "driver/asio/asio/class_factory.h"
#include "driver/asio/asio/streaming_thread.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "platform/win32/registry.h"

namespace {

using marlasio::AAsio;

// Deletes a driver object through its reference count.
struct Releaser {
    void operator()(IASIO* asio) const { asio->Release(); }
};
using AsioRef = std::unique_ptr<IASIO, Releaser>;

class AAsioTest : public controltest::MixerMachineTest {
protected:
    AsioRef Create() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(marlasio::GetClassObject(marlasio::kMarlAsioClassId, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
                  S_OK);
        IASIO* asio = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, marlasio::kMarlAsioClassId,
                                          reinterpret_cast<void**>(&asio)),
                  S_OK);
        factory->Release();
        return AsioRef(asio);
    }
};

TEST_F(AAsioTest, FixedAnswers) {
    AsioRef asio = Create();
    char name[32] = {};
    asio->getDriverName(name);
    EXPECT_STREQ(name, "Marl Brindlebox");
    EXPECT_EQ(asio->getDriverVersion(), 1);
    char message[130] = "x";
    asio->getErrorMessage(message);
    EXPECT_STREQ(message, "");
    AsioLong inputs = 0, outputs = 0;
    EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 12);
    EXPECT_EQ(outputs, 10);
    ASIOClockSource clocks[2] = {};
    AsioLong count = 2;
    EXPECT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].associatedGroup, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(asio->setClockSource(0), ASE_OK);
    EXPECT_EQ(asio->setClockSource(1), ASE_NotPresent);
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(AsioToUint64(position.hi, position.lo), 0u);
    EXPECT_EQ(AsioToUint64(stamp.hi, stamp.lo), 0u);
    // Nothing to start, nothing to transfer before buffers exist.
    EXPECT_EQ(asio->start(), ASE_NotPresent);
    EXPECT_EQ(asio->outputReady(), ASE_InvalidMode);
    EXPECT_EQ(asio->stop(), ASE_OK);
}

TEST_F(AAsioTest, ChannelInfoNamesAndLimits) {
    AsioRef asio = Create();
    struct Case {
        ASIOBool isInput;
        AsioLong channel;
        ASIOError result;
        const char* name;
    };
    for (const Case& c : {Case{ASIOTrue, 0, ASE_OK, "Brindlebox Input 1"},
                          Case{ASIOTrue, 11, ASE_OK, "Brindlebox Input 12"},
                          Case{ASIOTrue, 12, ASE_InvalidParameter, ""},
                          Case{ASIOTrue, -1, ASE_InvalidParameter, ""},
                          Case{ASIOFalse, 9, ASE_OK, "Brindlebox Output 10"},
                          Case{ASIOFalse, 10, ASE_InvalidParameter, ""}}) {
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.isInput;
        EXPECT_EQ(asio->getChannelInfo(&info), c.result) << c.channel;
        if (c.result != ASE_OK) continue;
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.isActive, ASIOFalse);
        EXPECT_EQ(info.channelGroup, 0);
        EXPECT_EQ(info.type, ASIOSTFloat32LSB);
    }
}

TEST_F(AAsioTest, BufferSizeFollowsTheStoredSetting) {
    AsioRef asio = Create();
    struct Case {
        DWORD stored;  // 0: absent
        AsioLong samples;
    };
    for (const Case& c :
         {Case{0, 96}, Case{1, 48}, Case{5, 48}, Case{6, 96}, Case{49, 768}, Case{50, 768}}) {
        if (c.stored) uSetBufferSizeMillisecs(c.stored);
        AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(minSize, c.samples) << c.stored;
        EXPECT_EQ(maxSize, c.samples);
        EXPECT_EQ(preferred, c.samples);
        EXPECT_EQ(granularity, 1);
    }
    // A host asking for another size is told so, with both numbers.
    ASIOBufferInfo info{ASIOTrue, 0, {nullptr, nullptr}};
    ASIOCallbacks callbacks{};
    EXPECT_EQ(asio->createBuffers(&info, 1, 767, &callbacks), ASE_InvalidMode);
    EXPECT_EQ(log_->Count("Tried to create buffers with wrong/old buffer size (768, 767)"), 1);
    EXPECT_EQ(info.buffers[0], nullptr);
}

TEST_F(AAsioTest, OutputLatencyCountsThePlaybackDelayOfTheBufferSetting) {
    // The kernel delays playback by 0 to 2 USB frames (48 samples each) for the buffer-size
    // setting: 0 below 4 ms, else the setting modulo 3. A recording host that compensates by
    // the reported output latency is off by that much unless it is reported.
    struct Case {
        DWORD stored;
        AsioLong input;
        AsioLong output;
    };
    for (const Case& c : {Case{3, 48, 96}, Case{4, 48, 144}, Case{5, 48, 192}, Case{6, 96, 192},
                          Case{7, 96, 240}, Case{8, 96, 288}, Case{50, 768, 1632}}) {
        uSetBufferSizeMillisecs(c.stored);
        AsioRef asio = Create();
        AsioLong input = 0, output = 0;
        EXPECT_EQ(asio->getLatencies(&input, &output), ASE_OK);
        EXPECT_EQ(input, c.input) << c.stored;
        EXPECT_EQ(output, c.output) << c.stored;
    }
    // createBuffers takes the setting again: the figures follow it together, also when the
    // host's size is refused.
    AsioRef asio = Create();
    uSetBufferSizeMillisecs(4);
    ASIOBufferInfo info{ASIOTrue, 0, {nullptr, nullptr}};
    ASIOCallbacks callbacks{};
    EXPECT_EQ(asio->createBuffers(&info, 1, 1, &callbacks), ASE_InvalidMode);
    AsioLong input = 0, output = 0;
    EXPECT_EQ(asio->getLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, 48);
    EXPECT_EQ(output, 144);
}

TEST_F(AAsioTest, OnlyFortyEightKilohertz) {
    AsioRef asio = Create();
    EXPECT_EQ(asio->canSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(asio->canSampleRate(44100.0), ASE_NoClock);
    EXPECT_EQ(asio->setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(asio->setSampleRate(96000.0), ASE_NoClock);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(log_->Count("canSampleRate: 48000 OK (non-master)"), 1);
    EXPECT_EQ(log_->Count("canSampleRate: 44100 unavailable (non-master)"), 1);
    EXPECT_EQ(log_->Count("setSampleRate: no change, already 48000"), 1);
    EXPECT_EQ(log_->Count("Can't set sample rate to invalid value: 96000"), 1);
}

TEST_F(AAsioTest, FutureSelectors) {
    AsioRef asio = Create();
    struct Case {
        AsioLong selector;
        ASIOError result;
    };
    for (const Case& c :
         {Case{kAsioEnableTimeCodeRead, ASE_SUCCESS}, Case{kAsioDisableTimeCodeRead, ASE_SUCCESS},
          Case{kAsioSetInputMonitor, ASE_SUCCESS}, Case{kAsioTransport, ASE_NotPresent},
          Case{kAsioSetInputGain, ASE_NotPresent}, Case{kAsioCanInputMonitor, ASE_SUCCESS},
          Case{kAsioCanTimeInfo, ASE_SUCCESS}, Case{kAsioCanTimeCode, ASE_SUCCESS},
          Case{kAsioCanTransport, ASE_NotPresent}, Case{0, ASE_NotPresent},
          Case{marlasio::kShowInProcessPanelSelector, ASE_SUCCESS}}) {
        EXPECT_EQ(asio->future(c.selector, nullptr), c.result) << c.selector;
    }
}

// The installer's folder as "InstallPath": text, a number, or (null) no value at all.
void SetInstallPath(const char* folder, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marl\\Brindlebox", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (!folder) {
        RegDeleteValueA(key, "InstallPath");
    } else if (type == REG_SZ) {
        ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(folder),
                                 static_cast<DWORD>(std::strlen(folder) + 1)),
                  ERROR_SUCCESS);
    } else {
        const DWORD number = 1;
        ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, type,
                                 reinterpret_cast<const BYTE*>(&number), sizeof number),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

TEST_F(AAsioTest, TheControlPanelProgramStartsOnlyFromAnAbsoluteInstallFolder) {
    AsioRef asio = Create();
    // The longest folder whose program path still fits in MAX_PATH, and one character more.
    const std::string longest = "c:\\" + std::string(MAX_PATH - 18 - 3, 'a');
    const std::string tooLong = longest + "a";
    const std::string overBuffer = "c:\\" + std::string(MAX_PATH + 40, 'a');
    struct Case {
        const char* name;
        const char* folder;  // null: no value
        DWORD type;
        const char* logged;  // the line that tells what happened
    };
    const Case cases[] = {
        {"absent", nullptr, REG_SZ, "Control panel not started: no \"InstallPath\""},
        {"a number", "", REG_DWORD,
         "Control panel not started: \"InstallPath\" not readable (error 1630)"},
        {"empty", "", REG_SZ, "Control panel not started: \"InstallPath\" is empty"},
        {"relative", "Program Files\\Marl", REG_SZ,
         "Control panel not started: \"InstallPath\" is not an absolute path: Program "
         "Files\\Marl"},
        {"drive-relative", "c:Marl", REG_SZ,
         "Control panel not started: \"InstallPath\" is not an absolute path: c:Marl"},
        {"below the current drive's root", "\\Marl", REG_SZ,
         "Control panel not started: \"InstallPath\" is not an absolute path: \\Marl"},
        {"a network folder", "\\\\server\\share", REG_SZ,
         "Control panel not started: \"InstallPath\" is not an absolute path: "
         "\\\\server\\share"},
        {"a quote in it", "c:\\Marl\" --x \"", REG_SZ,
         "Control panel not started: \"InstallPath\" holds a character no folder name has"},
        {"too long with the program's name", tooLong.c_str(), REG_SZ,
         "Control panel not started: \"InstallPath\" is too long"},
        {"too long to read", overBuffer.c_str(), REG_SZ,
         "Control panel not started: \"InstallPath\" is too long"},
        {"the longest that fits", longest.c_str(), REG_SZ,
         "CP launch path: c:\\aaaaaaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetInstallPath(c.folder, c.type);
        const int before = log_->Count(c.logged);
        const int launchesBefore = log_->Count("CP launch path: ");
        EXPECT_EQ(asio->controlPanel(), ASE_OK);
        EXPECT_EQ(log_->Count(c.logged), before + 1);
        const bool launches = std::strncmp(c.logged, "CP launch path", 14) == 0;
        EXPECT_EQ(log_->Count("CP launch path: "), launchesBefore + (launches ? 1 : 0));
    }
    // The longest folder does not exist: the start fails, and the host hears nothing of it.
    EXPECT_EQ(log_->Count("Control panel did not start (error 3)"), 1);
}

TEST_F(AAsioTest, TheControlPanelProgramStartsFromTheInstallFolderAsOneArgument) {
    AsioRef asio = Create();
    root_.MakeFolder("c/program files/marl");
    // The program tells how many arguments it got: its path is quoted on the command line, so
    // the blank in the folder's name splits nothing.
    root_.Write("c/program files/marl/ControlPanel.exe",
                "#!/bin/sh\necho \"started $#\" > \"$(dirname \"$0\")/ran\"\n");
    ASSERT_EQ(::chmod((root_.path() + "/c/program files/marl/ControlPanel.exe").c_str(), 0755), 0);
    SetInstallPath("c:\\Program Files\\Marl");
    EXPECT_EQ(asio->controlPanel(), ASE_OK);
    EXPECT_EQ(log_->Count("CP launch path: c:\\Program Files\\Marl\\ControlPanel.exe"), 1);
    EXPECT_EQ(log_->Count("Control panel not started"), 0);
    // The program is a process of its own, outside the machine's clock: wait for its mark in
    // real time, with a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (root_.Read("c/program files/marl/ran") != "started 0\n" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(root_.Read("c/program files/marl/ran"), "started 0\n");
}

TEST(SamplePositionTest, SplitsIntoHalves) {
    struct Case {
        double value;
        AsioULong high;
        AsioULong low;
    };
    for (const Case& c : {Case{0.0, 0, 0}, Case{4294967295.0, 0, 0xFFFFFFFFu},
                          Case{4294967296.0, 1, 0}, Case{4294967296.0 * 3 + 96, 3, 96}}) {
        AsioULong high = 9, low = 9;
        marlasio::SplitSamplePosition(c.value, &high, &low);
        EXPECT_EQ(high, c.high) << c.value;
        EXPECT_EQ(low, c.low) << c.value;
    }
}

TEST(StreamingArithmeticTest, DeadlinesAndSkippedBlocks) {
    EXPECT_EQ(marlasio::TimeOffsetAddend(48, 48000), 10000u);
    EXPECT_EQ(marlasio::TimeOffsetAddend(768, 48000), 240000u);
    EXPECT_EQ(marlasio::TimeOffsetAddend(96, 1000), 1440000u);  // a rate below 2 kHz divides by 1
    // Five blocks behind: the first three passes count 2, 1 and 0.
    EXPECT_EQ(marlasio::SkippedBlocks(15, 11), 2u);
    EXPECT_EQ(marlasio::SkippedBlocks(15, 12), 1u);
    EXPECT_EQ(marlasio::SkippedBlocks(15, 13), 0u);
    EXPECT_EQ(marlasio::SkippedBlocks(0x100000001ull, 0xFFFFFFFEull), 1u);  // low words
}

TEST_F(AAsioTest, ClassFactoryAndUnloading) {
    const LONG objectsBefore = marlasio::CBaseObject::ObjectsActive();
    void* object = reinterpret_cast<void*>(1);
    const CLSID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(marlasio::GetClassObject(other, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(
        marlasio::GetClassObject(marlasio::kMarlAsioClassId, marlasio::kMarlAsioClassId, &object),
        E_NOINTERFACE);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(marlasio::GetClassObject(marlasio::kMarlAsioClassId, IID_IUnknown,
                                       reinterpret_cast<void**>(&unknown)),
              S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    unknown->Release();

    // Aggregation: an outer object may ask for IUnknown only.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x1000);
    EXPECT_EQ(factory->CreateInstance(outer, marlasio::kMarlAsioClassId, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, marlasio::kMarlAsioClassId, nullptr), E_POINTER);
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    IASIO* asio = nullptr;
    ASSERT_EQ(inner->QueryInterface(marlasio::kMarlAsioClassId, reinterpret_cast<void**>(&asio)),
              S_OK);
    EXPECT_EQ(static_cast<void*>(asio),
              static_cast<void*>(static_cast<AAsio*>(asio)));  // IASIO first
    inner->Release();

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);  // a driver object and a lock remain
    asio->Release();
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);  // the lock remains
    ASSERT_EQ(marlasio::CBaseObject::ObjectsActive(), objectsBefore);
    IClassFactory* again = nullptr;
    ASSERT_EQ(marlasio::GetClassObject(marlasio::kMarlAsioClassId, IID_IClassFactory,
                                       reinterpret_cast<void**>(&again)),
              S_OK);
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    again->Release();
    EXPECT_EQ(marlasio::CanUnloadNow(), S_OK);
}

}  // namespace
