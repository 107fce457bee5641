// A driver object's life on the simulated machine around its streaming thread: init without a
// mixer, buffers asked for after the thread has ended, and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "driver/asio/asio/com_base.h"
#include "driver/asio/asio/tests/asio_host.h"
#include "driver/asio/control/tests/failing_driver.h"

namespace asiotest {
namespace {

class DriverLifetimeTest : public AsioStreamingTest {
protected:
    static DWORD WINAPI PlugLater(LPVOID test) {
        auto* self = static_cast<DriverLifetimeTest*>(test);
        Sleep(self->plugAfterMs_);
        self->PlugMixer();
        return 0;
    }
    DWORD plugAfterMs_ = 0;
};

TEST_F(DriverLifetimeTest, InitLooksForTheMixerFourTimesHalfASecondApart) {
    const std::string failed = "Failing ASIO init, because no internal device handle.";
    struct Case {
        DWORD plugAfterMs;  // 0: never
        ASIOBool result;
        DWORD minMs;
        DWORD maxMs;
    };
    const Case cases[] = {
        {0, ASIOFalse, 1500, 1600},   // three waits, each with a failed re-open
        {700, ASIOTrue, 1000, 1100},  // found at the third look
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mixer after " << c.plugAfterMs << " ms");
        const int failures = Count(failed);
        const int threads = Count("AAsio::timerOn");
        IASIO* driver = CreateDriver();
        HANDLE plugger = nullptr;
        if (c.plugAfterMs) {
            plugAfterMs_ = c.plugAfterMs;
            plugger = CreateThread(nullptr, 0, PlugLater, this, 0, nullptr);
            ASSERT_NE(plugger, nullptr);
        }
        const DWORD start = GetTickCount();
        EXPECT_EQ(driver->init(nullptr), c.result);
        const DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        if (plugger) {
            EXPECT_EQ(WaitForSingleObject(plugger, 5000), WAIT_OBJECT_0);
            CloseHandle(plugger);
        }
        EXPECT_EQ(Count(failed), failures + (c.result == ASIOFalse ? 1 : 0));
        // What a host shows its user: why init failed, and nothing after a good one.
        char message[130];
        std::memset(message, 'x', sizeof message);
        driver->getErrorMessage(message);
        EXPECT_STREQ(message, c.result == ASIOFalse ? "No Marl Brindlebox is connected. Connect "
                                                      "the mixer to this computer and try again."
                                                    : "");
        // The streaming thread starts only with a device.
        EXPECT_EQ(Count("AAsio::timerOn"), threads + (c.result == ASIOTrue ? 1 : 0));
        Release(driver);
    }
}

// A device interface that is there but whose kernel driver does not let it be opened: init
// gives up after its looks as without a mixer, but tells the user that the kernel driver did not
// answer rather than that no mixer is connected.
TEST_F(DriverLifetimeTest, InitTellsAKernelDriverThatDoesNotAnswerFromAMissingMixer) {
    machine_->RegisterDriver(failingdriver::kVendorId, failingdriver::kProductId,
                             failingdriver::DriverEntry);
    failingdriver::CompleteOpensWith(STATUS_INVALID_DEVICE_STATE);
    struct OpensAgain {
        ~OpensAgain() { failingdriver::CompleteOpensWith(STATUS_SUCCESS); }
    } opensAgain;
    ASSERT_EQ(machine_->Plug(failingdriver::MakeDevice(), 0), STATUS_SUCCESS);
    ASSERT_EQ(uMarlAudioIsDeviceAvailable(), 1);
    const std::uint32_t opens = failingdriver::Opens();

    IASIO* driver = CreateDriver();
    const int threads = Count("AAsio::timerOn");
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(Count("Failing ASIO init, because no internal device handle."), 1);
    EXPECT_EQ(Count("AAsio::timerOn"), threads);
    EXPECT_EQ(failingdriver::Opens(), opens);
    char message[130];
    std::memset(message, 'x', sizeof message);
    driver->getErrorMessage(message);
    EXPECT_STREQ(message,
                 "The Marl Brindlebox's kernel driver did not answer. Unplug the mixer, plug it in "
                 "again and try again.");
    Release(driver);
    EXPECT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
}

TEST_F(DriverLifetimeTest, AfterTheThreadHasEndedBuffersAreRefusedNotHandedOut) {
    PlugMixer();
    IASIO* driver = CreateDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_TRUE(WaitForLine("Begin ASIO kernel streaming thread"));
    const int id = LoggingId();
    ASSERT_TRUE(WaitForLine(LogText("; (%d)", id)));  // idle: no buffers wanted yet

    // The mixer is gone when the host asks for buffers: the thread cannot register and ends.
    Unplug();
    EXPECT_EQ(CreateBuffers(driver), ASE_InvalidMode);
    EXPECT_EQ(Count(LogText("Bad result from get client id IOCTL; logging ID: %d", id)), 1);
    ASSERT_TRUE(WaitForLine(LogText("End ASIO kernel streaming thread; logging ID: %d", id)));
    EXPECT_EQ(Count("Reset attempted, but no callback"), 1);
    for (ASIOBufferInfo& info : buffers_) {
        EXPECT_EQ(info.buffers[0], nullptr);
        EXPECT_EQ(info.buffers[1], nullptr);
    }

    // With the mixer back, the object still has no thread: it refuses at once, and a second
    // init starts none.
    Replug();
    const DWORD start = GetTickCount();
    EXPECT_EQ(CreateBuffers(driver), ASE_InvalidMode);
    EXPECT_LT(GetTickCount() - start, 100u);
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    Sleep(100);  // time for a thread, had one started, to say so
    EXPECT_EQ(Count("Begin ASIO kernel streaming thread"), 1);
    EXPECT_EQ(Host().switches.load(), 0);

    // A new object streams.
    IASIO* next = CreateDriver();
    StartStreaming(next);
    EXPECT_EQ(LoggingId(), id + 1);
}

TEST_F(DriverLifetimeTest, DestructionEndsTheThreadAndTheLibraryCanUnload) {
    PlugMixer();
    // Released while streaming, the host is still asked for a reset as the thread ends; once
    // it has disposed its buffers it can no longer be asked.
    struct Case {
        bool disposeFirst;
        const char* resetLine;
        int hostResets;
    };
    const Case cases[] = {
        {false, "Reset invoked", 1},
        {true, "Reset attempted, but no callback", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dispose first " << c.disposeFirst);
        IASIO* driver = CreateDriver();
        StartStreaming(driver);
        ASSERT_TRUE(WaitForSwitches(Host().switches.load() + 50));
        const int id = LoggingId();
        if (c.disposeFirst) {
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        }
        EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);

        const std::size_t before = log_->Size();
        const int resets = Host().Resets();
        Release(driver);
        const int switches = Host().switches.load();
        const std::string since = log_->Since(before);
        const std::size_t starting = since.find("Starting disposing of AAsio instance");
        const std::size_t ended =
            FindText(since, LogText("End ASIO kernel streaming thread; logging ID: %d", id));
        const std::size_t finished = since.find("Finished disposing of AAsio instance");
        ASSERT_NE(starting, std::string::npos);
        ASSERT_NE(ended, std::string::npos);
        ASSERT_NE(finished, std::string::npos);
        EXPECT_LT(starting, ended);
        EXPECT_LT(ended, finished);
        EXPECT_NE(since.find(c.resetLine), std::string::npos);
        EXPECT_EQ(Host().Resets(), resets + c.hostResets);
        EXPECT_EQ(since.find("Error, kernel IO thread is still running"), std::string::npos);

        EXPECT_EQ(marlasio::CBaseObject::ObjectsActive(), 0);
        EXPECT_EQ(marlasio::CanUnloadNow(), S_OK);
        Sleep(200);
        EXPECT_EQ(Host().switches.load(), switches);
    }
}

}  // namespace
}  // namespace asiotest
