// The machine end to end: a fake device and a miniature driver, reached from user mode through
// the set-up service, CreateFile and DeviceIoControl.
#include "sim/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/clock/thread.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/ntddk.h"
#include "platform/kernel/pnp.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "sim/machine/tests/fake_device.h"
#include "sim/machine/tests/mini_driver.h"
#include "sim/usb/frame_clock.h"

namespace {

using machinetest::FakeDevice;
using minidriver::IsoRequest;
using minidriver::IsoResult;
using minidriver::ThreadReport;
using minidriver::TimerWait;

bool JournalHas(const std::string& entry) {
    std::vector<std::string> journal = minidriver::Journal();
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

std::string Hex(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() / ("machine-test-" + std::to_string(::getpid()));
        kernel::ResetFaults();
        minidriver::ClearJournal();
        sim::MachineOptions options;
        options.root = root_.string();
        machine_ = std::make_unique<sim::Machine>(options);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        machine_->RegisterDriver(machinetest::kFakeVendor, machinetest::kFakeProduct,
                                 minidriver::MiniDriverEntry);
    }

    void TearDown() override {
        EXPECT_EQ(machine_->Shutdown(), 0);
        EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
        EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
        EXPECT_EQ(kernel::OutstandingViews(), 0u);
        EXPECT_EQ(kernel::OutstandingPageAllocations(), 0u);
        std::filesystem::remove_all(root_);
    }

    std::shared_ptr<FakeDevice> PlugFake(usbsim::Speed speed = usbsim::Speed::High) {
        auto device = std::make_shared<FakeDevice>(speed);
        EXPECT_EQ(machine_->Plug(device, 0), STATUS_SUCCESS);
        return device;
    }

    // The interface paths the set-up service lists, by its calling pattern.
    static std::vector<std::string> ListInterfaces() {
        std::vector<std::string> paths;
        HDEVINFO set = SetupDiGetClassDevsA(&minidriver::kInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &minidriver::kInterface, index, &data)) {
                EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
                break;
            }
            DWORD size = 0;
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
            std::vector<char> storage(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            EXPECT_TRUE(
                SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
            paths.emplace_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    static HANDLE Open() {
        std::vector<std::string> paths = ListInterfaces();
        if (paths.empty()) return INVALID_HANDLE_VALUE;
        return CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    template <typename In, typename Out>
    static bool Control(HANDLE h, ULONG code, const In& in, Out* out, DWORD* returned = nullptr) {
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(h, code, const_cast<In*>(&in), sizeof(In), out,
                                  out ? sizeof(Out) : 0, &bytes, nullptr);
        if (returned) *returned = bytes;
        return ok != FALSE;
    }

    static std::vector<IsoResult> Iso(HANDLE h, IsoRequest request) {
        std::vector<IsoResult> results(request.count);
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(h, minidriver::kIso, &request, sizeof request, results.data(),
                                    static_cast<DWORD>(results.size() * sizeof(IsoResult)), &bytes,
                                    nullptr));
        return results;
    }

    std::filesystem::path root_;
    std::unique_ptr<sim::Machine> machine_;
};

TEST_F(MachineTest, PlugEnumerateOpenAndControl) {
    PlugFake();
    EXPECT_EQ(minidriver::Journal(),
              (std::vector<std::string>{"entry", "add", "prepare", "d0entry"}));
    std::vector<std::string> paths = ListInterfaces();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].rfind("\\\\?\\usb#vid_f00d&pid_0042#", 0), 0u) << paths[0];

    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(minidriver::Journal().back(), "create");

    // Through the default queue; input and output share the system buffer.
    char echo[5] = "ping";
    char back[5] = {};
    DWORD returned = 0;
    EXPECT_TRUE(Control(h, minidriver::kEcho, echo, &back, &returned));
    EXPECT_EQ(returned, 5u);
    EXPECT_STREQ(back, "ping");

    // In the caller's context and through the queue, both on the calling thread at passive
    // level, with the kernel's view of the thread and its priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (ULONG code : {minidriver::kWhoRunsHere, minidriver::kWhoRunsQueue}) {
        ThreadReport report{};
        EXPECT_TRUE(Control(h, code, 0, &report));
        EXPECT_EQ(report.kernelThread,
                  reinterpret_cast<std::uint64_t>(machine::CurrentThread()->KernelRecordAddress()));
        EXPECT_EQ(report.irql, 0u);
        EXPECT_EQ(report.priority, 15u);
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

    // Failures arrive as the Win32 errors the system gives for them.
    struct Case {
        ULONG code;
        DWORD outputBytes;
        DWORD error;
    } cases[] = {
        {0x220018, 4, ERROR_INVALID_FUNCTION},                     // unknown code
        {minidriver::kWhoRunsHere, 4, ERROR_INSUFFICIENT_BUFFER},  // output too short
    };
    for (const Case& c : cases) {
        char out[16] = {};
        DWORD bytes = 99;
        EXPECT_FALSE(DeviceIoControl(h, c.code, nullptr, 0, out, c.outputBytes, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(bytes, 0u);
    }
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(minidriver::Journal().back(), "filecleanup");
}

TEST_F(MachineTest, IsochronousTransfersRunInTheirFramesAndCompleteInOrder) {
    auto device = PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    std::vector<IsoResult> in = Iso(h, IsoRequest{0, 2, 3, 3});
    for (std::uint32_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(in[t].status, STATUS_SUCCESS);
        EXPECT_EQ(in[t].urbStatus, USBD_STATUS_SUCCESS);
        EXPECT_EQ(in[t].completionOrder, t);
        EXPECT_EQ(in[t].startFrame, in[0].startFrame + 2 * t);
        EXPECT_EQ(in[t].stampFrame, in[t].startFrame);       // packet 0 ran in the start frame
        EXPECT_EQ(in[t].completedAt, in[t].startFrame + 2);  // once its last frame has passed
        EXPECT_EQ(in[t].packet0Length, machinetest::kIsoInPacketBytes);
        EXPECT_EQ(in[t].irql, unsigned(DISPATCH_LEVEL));
    }

    std::vector<IsoResult> out = Iso(h, IsoRequest{1, 1, 2, 2});
    std::vector<machinetest::IsoOutPacket> packets = device->isoOut();
    ASSERT_EQ(packets.size(), 16u);
    for (std::size_t k = 0; k < packets.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(packets[k].frame, out[0].startFrame + k / 8);
        EXPECT_EQ(packets[k].microframe, k % 8);
        ASSERT_EQ(packets[k].data.size(), 240u);
        EXPECT_EQ(packets[k].data[0], 0xA0 + k / 8);  // the transfer's pattern
        EXPECT_EQ(packets[k].data[1], k % 8);         // the packet's index
    }
    CloseHandle(h);
}

TEST_F(MachineTest, StartFramesOutsideTheWindowCompleteWithBadStartFrame) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (std::int32_t offset : {0, -5, USBD_ISO_START_FRAME_RANGE + 10}) {
        SCOPED_TRACE(offset);
        std::vector<IsoResult> r = Iso(h, IsoRequest{0, 1, offset, 1});
        EXPECT_EQ(r[0].status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(r[0].urbStatus, USBD_STATUS_BAD_START_FRAME);
    }
    CloseHandle(h);
}

TEST_F(MachineTest, SynchronousWriteIsAnsweredThroughTheContinuousReader) {
    auto device = PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (std::uint8_t kind : {0x41, 0x13, 0x01}) {
        std::uint8_t packet[64] = {kind, 0x1C, 0xC5, 0x00, 0x17};
        std::uint8_t reply[64] = {};
        ASSERT_TRUE(Control(h, minidriver::kHidi, packet, &reply));
        EXPECT_EQ(reply[0], kind + 1);
        EXPECT_EQ(std::memcmp(reply + 1, packet + 1, 63), 0);
    }
    EXPECT_EQ(device->interruptOuts(), 3);
    CloseHandle(h);
}

// A removal that stops the continuous reader while a read's completion routine runs: the
// reader does not send that read again after the stop's abort (it would never end, and the
// removal would wait for it for ever).
TEST_F(MachineTest, AStopDuringAReadCompletionEndsTheReader) {
    auto device = PlugFake();
    machine::Event entered(true, false);
    minidriver::HoldNextPacket(&entered, machine::kTicksPerMillisecond);
    const std::vector<std::uint8_t> packet(64, 0x5A);
    ASSERT_TRUE(device->link()->SendInterrupt(machinetest::kInterruptIn, packet));
    ASSERT_EQ(machine::WaitForObject(&entered, 10 * machine::kTicksPerSecond).kind,
              machine::WaitResult::kObject);
    machine::ThreadRef remover = machine::CreateMachineThread([this] {
        return static_cast<std::uint32_t>(machine_->Unplug(0, false));
    });
    ASSERT_NE(remover, nullptr);
    ASSERT_EQ(machine::WaitForObject(remover.get(), 10 * machine::kTicksPerSecond).kind,
              machine::WaitResult::kObject)
        << "the removal waits for a read sent again after the stop";
    EXPECT_EQ(static_cast<NTSTATUS>(remover->exitCode()), STATUS_SUCCESS);
}

TEST_F(MachineTest, OneShotTimerQueuesAWorkItemThatSignalsAClientEvent) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD before = GetTickCount();
    std::uint64_t handle = reinterpret_cast<std::uint64_t>(event);
    ASSERT_TRUE(Control(h, minidriver::kTimer, handle, static_cast<int*>(nullptr)));
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount() - before, 5u);
    std::vector<std::string> journal = minidriver::Journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "timer at irql 2"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "work item at irql 0"), journal.end());

    // A handle that is not an event of the caller is refused by the reference.
    std::uint64_t notAnEvent = reinterpret_cast<std::uint64_t>(h);
    EXPECT_FALSE(Control(h, minidriver::kTimer, notAnEvent, static_cast<int*>(nullptr)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    CloseHandle(h);
}

// A wait with a time-out at dispatch level would stop a real machine: the kernel reports it as
// a fault and refuses the wait (the timer's work goes on at once). A poll is allowed there.
TEST_F(MachineTest, TimerCallbackWaitingAtDispatchLevelIsAFault) {
    const char* abortOnFault = std::getenv("BRINDLEBOX_FAULT_ABORT");
    if (abortOnFault && abortOnFault[0] == '1') GTEST_SKIP() << "faults abort this run";
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::string refused = "KeWaitForSingleObject called at IRQL 2 (at most 1 allowed)";
    struct Case {
        std::int32_t waitMs;
        std::size_t faults;
        NTSTATUS status;
    } cases[] = {
        {0, 0, STATUS_TIMEOUT},             // a poll of the unsignalled event
        {10, 1, STATUS_INVALID_PARAMETER},  // a time-out
        {-1, 1, STATUS_INVALID_PARAMETER},  // no time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitMs);
        kernel::ResetFaults();
        minidriver::ClearJournal();
        ResetEvent(event);
        const DWORD before = GetTickCount();
        ASSERT_TRUE(Control(h, minidriver::kTimerWait,
                            TimerWait{reinterpret_cast<std::uint64_t>(event), c.waitMs},
                            static_cast<int*>(nullptr)));
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
        EXPECT_EQ(GetTickCount() - before, 5u);  // the timer's 5 ms, no wait on top
        EXPECT_TRUE(JournalHas("timer at irql 2"));
        EXPECT_TRUE(JournalHas("timer wait returned " + Hex(c.status)));
        EXPECT_EQ(kernel::FaultCount(), c.faults);
        if (c.faults != 0) {
            EXPECT_EQ(kernel::LastFault(), refused);
        }
    }
    // These faults were the point; the teardown checks that nothing else faulted.
    kernel::ResetFaults();
    CloseHandle(event);
    CloseHandle(h);
}

// A kernel timer that has expired is the driver's again: the thread that waited for it may free
// its memory at once (removal frees the device context right after such a wait), while the
// timer thread is still returning from the timer's signal.
TEST_F(MachineTest, AnExpiredKernelTimerMayBeFreedAtOnce) {
    for (int round = 0; round < 200; ++round) {
        auto timer = std::make_unique<KTIMER>();
        KeInitializeTimer(timer.get());
        LARGE_INTEGER due;
        due.QuadPart = -10000;  // 1 ms
        KeSetTimer(timer.get(), due, nullptr);
        ASSERT_EQ(KeWaitForSingleObject(timer.get(), Executive, KernelMode, FALSE, nullptr),
                  STATUS_SUCCESS);
        timer.reset();
    }
}

// The driver references a client's event for user mode with the access it needs to set it and
// have it waited on; a handle that grants less is refused and no timer is started for it.
TEST_F(MachineTest, EventReferenceNeedsEveryAccessTheDriverAsksFor) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char* name = "MachineTestTimerEvent";
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(minidriver::kTimerEventAccess, SYNCHRONIZE | EVENT_MODIFY_STATE);
    struct Case {
        DWORD access;
        bool referenced;
    } cases[] = {
        {EVENT_MODIFY_STATE, false},
        {SYNCHRONIZE, false},
        {SYNCHRONIZE | EVENT_MODIFY_STATE, true},
        {EVENT_ALL_ACCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        HANDLE opened = OpenEventA(c.access, FALSE, name);
        ASSERT_NE(opened, nullptr);
        ResetEvent(created);
        const std::uint64_t handle = reinterpret_cast<std::uint64_t>(opened);
        if (c.referenced) {
            EXPECT_TRUE(Control(h, minidriver::kTimer, handle, static_cast<int*>(nullptr)));
            EXPECT_EQ(WaitForSingleObject(created, 1000), WAIT_OBJECT_0);
        } else {
            EXPECT_FALSE(Control(h, minidriver::kTimer, handle, static_cast<int*>(nullptr)));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
            EXPECT_EQ(WaitForSingleObject(created, 50), DWORD(WAIT_TIMEOUT));
        }
        CloseHandle(opened);
    }
    CloseHandle(created);
    CloseHandle(h);
}

// An isochronous transfer that starts after the driver's time-out for it: the framework
// cancels it at the time-out and completes it with STATUS_IO_TIMEOUT; the pipe carries on.
TEST_F(MachineTest, SentRequestPastItsTimeOutCompletesWithIoTimeout) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::int32_t startOffset = minidriver::kIsoTimeoutMs + 100;
    const DWORD before = GetTickCount();
    std::vector<IsoResult> r = Iso(h, IsoRequest{0, 1, startOffset, 1});
    EXPECT_EQ(GetTickCount() - before, minidriver::kIsoTimeoutMs);
    EXPECT_EQ(r[0].status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(r[0].urbStatus, USBD_STATUS_CANCELED);
    EXPECT_EQ(r[0].completedAt, r[0].startFrame - startOffset + minidriver::kIsoTimeoutMs);
    EXPECT_EQ(r[0].irql, unsigned(DISPATCH_LEVEL));

    r = Iso(h, IsoRequest{0, 1, 3, 1});
    EXPECT_EQ(r[0].status, STATUS_SUCCESS);
    CloseHandle(h);
}

// An interrupt write the device keeps refusing (NAK): the synchronous write gives up at its
// time-out with STATUS_IO_TIMEOUT, which the caller sees as ERROR_SEM_TIMEOUT. The cancelled
// packet never reaches the device, and the pipe takes the next write.
TEST_F(MachineTest, SynchronousWriteTheDeviceRefusesTimesOut) {
    auto device = PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    device->RefuseInterruptOut(true);
    std::uint8_t packet[64] = {0x41, 0x01};
    std::uint8_t reply[64] = {};
    const DWORD before = GetTickCount();
    EXPECT_FALSE(Control(h, minidriver::kHidi, packet, &reply));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(GetTickCount() - before, minidriver::kHidiWriteTimeoutMs);
    EXPECT_GT(device->refusedOffers(), 1);
    EXPECT_EQ(device->interruptOuts(), 0);

    device->RefuseInterruptOut(false);
    packet[1] = 0x02;
    ASSERT_TRUE(Control(h, minidriver::kHidi, packet, &reply));
    EXPECT_EQ(reply[0], 0x42);
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(device->interruptOuts(), 1);
    CloseHandle(h);
}

TEST_F(MachineTest, TwoViewsShowTheSameBytesAndAnUnmappedViewIsGone) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint64_t views[2] = {};
    ASSERT_TRUE(Control(h, minidriver::kMapTwice, 0, &views));
    auto* a = reinterpret_cast<volatile std::uint8_t*>(views[0]);
    auto* b = reinterpret_cast<volatile std::uint8_t*>(views[1]);
    EXPECT_NE(a, b);
    EXPECT_LT(views[0], 1ull << 32);
    EXPECT_EQ(a[0], 0x5A);
    EXPECT_EQ(b[0], 0x5A);
    a[100] = 0x77;
    EXPECT_EQ(b[100], 0x77);
    ASSERT_TRUE(Control(h, minidriver::kUnmap, 0, static_cast<int*>(nullptr)));
    for (std::uint64_t view : views)
        EXPECT_EQ(msync(reinterpret_cast<void*>(view), 4096, MS_ASYNC), -1);  // no mapping there
    CloseHandle(h);
}

TEST_F(MachineTest, SurpriseRemovalWithOpenHandlesCleansUpAfterTheLastClose) {
    PlugFake();
    HANDLE h = Open();
    HANDLE second = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    minidriver::ClearJournal();
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    EXPECT_EQ(minidriver::Journal(), (std::vector<std::string>{"d0exit", "release"}));
    EXPECT_TRUE(ListInterfaces().empty());
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(kernel::DeviceObjectCount(), 1u);  // kept while handles are open

    // The purged queue takes nothing more.
    char echo[4] = "abc";
    EXPECT_FALSE(Control(h, minidriver::kEcho, echo, &echo));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));

    CloseHandle(h);
    EXPECT_EQ(minidriver::Journal().back(), "filecleanup");
    EXPECT_EQ(kernel::DeviceObjectCount(), 1u);
    CloseHandle(second);
    EXPECT_EQ(minidriver::Journal().back(), "cleanup");
    EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
}

// The framework closes a device's local I/O target when the device goes away: a transfer the
// driver sends through it afterwards (from a timer armed before) is refused at once. Sent to
// the bus, its answer could come after the last close has deleted the device's objects.
TEST_F(MachineTest, ADeviceThatIsGoneSendsNothingThroughItsLocalTarget) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    minidriver::ClearJournal();
    ASSERT_TRUE(Control(h, minidriver::kTimerIso, reinterpret_cast<std::uint64_t>(event),
                        static_cast<int*>(nullptr)));
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);  // before the timer's 5 ms
    ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(JournalHas("timer iso refused " + Hex(STATUS_INVALID_DEVICE_STATE)));
    EXPECT_FALSE(JournalHas("timer iso sent"));
    CloseHandle(event);
    CloseHandle(h);
}

TEST_F(MachineTest, RequestsWaitWhileTheMachineSleeps) {
    PlugFake();
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    machine_->Sleep();
    EXPECT_EQ(minidriver::Journal().back(), "d0exit");
    struct Call {
        HANDLE h;
        BOOL ok = FALSE;
    } call{h};
    HANDLE caller = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Call*>(p);
            char in[3] = "zz", out[3] = {};
            DWORD bytes;
            c->ok = DeviceIoControl(c->h, minidriver::kEcho, in, 3, out, 3, &bytes, nullptr);
            return 0;
        },
        &call, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(caller, 200), WAIT_TIMEOUT);  // held by the power-managed queue
    machine_->Resume();
    EXPECT_EQ(WaitForSingleObject(caller, 1000), WAIT_OBJECT_0);
    CloseHandle(caller);
    EXPECT_TRUE(call.ok);
    EXPECT_EQ(minidriver::Journal().back(), "d0entry");
    CloseHandle(h);
}

TEST_F(MachineTest, FullSpeedDeviceFailsPreparationAndIsTornDown) {
    PlugFake(usbsim::Speed::Full);
    EXPECT_EQ(minidriver::Journal(),
              (std::vector<std::string>{"entry", "add", "prepare", "release", "cleanup"}));
    EXPECT_TRUE(ListInterfaces().empty());
    EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
}

TEST_F(MachineTest, ReplugGivesANewDeviceObject) {
    PlugFake();
    ASSERT_EQ(machine_->Unplug(0, false), STATUS_SUCCESS);
    EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
    minidriver::ClearJournal();
    PlugFake();
    EXPECT_EQ(minidriver::Journal(), (std::vector<std::string>{"add", "prepare", "d0entry"}));
    HANDLE h = Open();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

}  // namespace
