// The I/O-control transport against a kernel driver that fails on request: retries, re-opens
// and what each attempt logs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/tests/failing_driver.h"
#include "driver/asio/control/tests/log_capture.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/shared/device_messages.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/memory.h"
#include "sim/machine/machine.h"

namespace {

constexpr char kReopen[] = "Brindlebox: Device handle became invalid; trying to re-open.\n";
constexpr char kShortCircuit[] =
    "Brindlebox: Short-circuited failure of IOCTL due to INVALID_HANDLE_VALUE\n";
constexpr char kReopenFailed[] = "Brindlebox: Failed to re-create device handle; pausing\n";

class TransportTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        kernel::ResetFaults();
        sim::MachineOptions options;
        options.root = root_.path();
        machine_ = std::make_unique<sim::Machine>(options);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        machine_->RegisterDriver(failingdriver::kVendorId, failingdriver::kProductId,
                                 failingdriver::DriverEntry);
        log_ = std::make_unique<controltest::LogCapture>(root_);
    }
    void TearDown() override {
        EXPECT_EQ(machine_->Shutdown(), 0);
        EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
        EXPECT_EQ(kernel::OutstandingViews(), 0u);
        log_.reset();
    }
    void Plug() { ASSERT_EQ(machine_->Plug(failingdriver::MakeDevice(), 0), STATUS_SUCCESS); }

    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<controltest::LogCapture> log_;
};

struct Case {
    const char* name;
    bool noReopen;
    std::vector<NTSTATUS> script;
    bool result;
    std::vector<std::uint32_t> connections;  // per I/O control that reached the driver, from 1
    int reopens;
    std::string failureLine;  // the "failed" line, expected once per attempt that logs it
    int failureLines;
    DWORD elapsedMs;
};

TEST_F(TransportTest, RetriesAndReopensWithADevicePresent) {
    Plug();
    const std::string otherError =
        "Brindlebox: IOCTL 0x220004 (get client id) failed, last error 0x1f\n";
    const std::string badCommand =
        "Brindlebox: IOCTL 0x220004 (get client id) failed, last error 0x16\n";
    const std::vector<Case> cases = {
        {"success at once", false, {}, true, {1}, 0, otherError, 0, 0},
        {"another error twice, then success",
         false,
         {STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
         true,
         {1, 1, 1},
         0,
         otherError,
         2,
         200},
        {"another error every time: re-opened after the third attempt",
         false,
         {STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
         false,
         {1, 1, 1, 2},
         1,
         otherError,
         3,
         400},
        {"another error every time without re-opening",
         true,
         {STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
         false,
         {1, 1, 1, 1},
         0,
         otherError,
         4,
         400},
        {"bad command: re-opened at once",
         false,
         {STATUS_INVALID_DEVICE_STATE},
         true,
         {1, 2},
         1,
         otherError,
         0,
         100},
        {"busy: re-opened at once",
         false,
         {STATUS_DEVICE_BUSY},
         true,
         {1, 2},
         1,
         otherError,
         0,
         100},
        {"bad command without re-opening",
         true,
         {STATUS_INVALID_DEVICE_STATE, STATUS_INVALID_DEVICE_STATE, STATUS_INVALID_DEVICE_STATE,
          STATUS_INVALID_DEVICE_STATE},
         false,
         {1, 1, 1, 1},
         0,
         badCommand,
         4,
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(wrapper, nullptr);
        wrapper->noReopen = c.noReopen;
        const std::uint32_t base = failingdriver::Opens() - 1;
        failingdriver::Script(c.script);
        const std::size_t logStart = log_->Size();
        const DWORD start = GetTickCount();
        isopump::GetClientIdOutput out{};
        EXPECT_EQ(WrappedDeviceIoControl(wrapper, isopump::kIoCtlGetClientId, nullptr, 0, &out,
                                         sizeof out),
                  c.result);
        EXPECT_EQ(GetTickCount() - start, c.elapsedMs);
        std::vector<std::uint32_t> connections;
        for (const failingdriver::Call& call : failingdriver::Calls()) {
            EXPECT_EQ(call.code, isopump::kIoCtlGetClientId);
            connections.push_back(call.connection - base);
        }
        EXPECT_EQ(connections, c.connections);
        const std::string logged = log_->Since(logStart);
        auto count = [&](const std::string& text) { return controltest::CountIn(logged, text); };
        EXPECT_EQ(count(kReopen), c.reopens);
        EXPECT_EQ(count(c.failureLine), c.failureLines);
        EXPECT_EQ(count("kIoCtlGetClientId"), static_cast<int>(c.connections.size()));
        DeleteDeviceWrapper(wrapper);
    }
}

TEST_F(TransportTest, WithoutADeviceEveryAttemptShortCircuits) {
    struct NoDeviceCase {
        bool noReopen;
        int reopens;
        int failureLines;
        DWORD elapsedMs;
    };
    for (NoDeviceCase c : {NoDeviceCase{false, 4, 0, 480}, NoDeviceCase{true, 0, 4, 400}}) {
        SCOPED_TRACE(c.noReopen ? "noReopen" : "re-opening");
        DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(wrapper, nullptr);
        EXPECT_FALSE(uWrapperHoldsDevice(wrapper));
        wrapper->noReopen = c.noReopen;
        const std::size_t logStart = log_->Size();
        const DWORD start = GetTickCount();
        isopump::GetClientIdOutput out{};
        EXPECT_FALSE(WrappedDeviceIoControl(wrapper, isopump::kIoCtlGetClientId, nullptr, 0, &out,
                                            sizeof out));
        EXPECT_EQ(GetTickCount() - start, c.elapsedMs);
        const std::string logged = log_->Since(logStart);
        auto count = [&](const std::string& text) { return controltest::CountIn(logged, text); };
        EXPECT_EQ(count(kShortCircuit), 4);
        EXPECT_EQ(count(kReopen), c.reopens);
        EXPECT_EQ(count(kReopenFailed), c.reopens);
        EXPECT_EQ(count("Brindlebox: IOCTL 0x220004 (get client id) failed, last error 0x6\n"),
                  c.failureLines);
        DeleteDeviceWrapper(wrapper);
    }
}

TEST_F(TransportTest, ADeviceArrivingBetweenAttemptsIsOpened) {
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(uWrapperHoldsDevice(wrapper));
    Plug();
    failingdriver::Script({});
    isopump::GetClientIdOutput out{};
    EXPECT_TRUE(
        WrappedDeviceIoControl(wrapper, isopump::kIoCtlGetClientId, nullptr, 0, &out, sizeof out));
    EXPECT_TRUE(uWrapperHoldsDevice(wrapper));
    EXPECT_EQ(failingdriver::Calls().size(), 1u);
    DeleteDeviceWrapper(wrapper);
}

TEST_F(TransportTest, AClosingWrapperIssuesNothing) {
    Plug();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    wrapper->isClosing = true;
    failingdriver::Script({});
    const DWORD start = GetTickCount();
    EXPECT_FALSE(
        WrappedDeviceIoControl(wrapper, isopump::kIoCtlGetClientId, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetTickCount() - start, 400u);
    EXPECT_TRUE(failingdriver::Calls().empty());
    DeleteDeviceWrapper(wrapper);
    EXPECT_FALSE(
        WrappedDeviceIoControl(nullptr, isopump::kIoCtlGetClientId, nullptr, 0, nullptr, 0));
    EXPECT_EQ(log_->Count("Brindlebox: No handle in wrapped device IOCTL\n"), 1);
}

TEST_F(TransportTest, DeviceMessagesTraceTheirModeAndNameTheirValueOnFailure) {
    Plug();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    wrapper->noReopen = true;
    struct ModeCase {
        std::uint32_t mode;
        const char* trace;
        const char* action;
    };
    for (ModeCase c : {ModeCase{0, "GET 64", "get"}, ModeCase{1, "SET 64", "set"},
                       ModeCase{2, "SET 64", "reset"}}) {
        failingdriver::Script({STATUS_INTERNAL_ERROR, STATUS_INTERNAL_ERROR, STATUS_INTERNAL_ERROR,
                               STATUS_INTERNAL_ERROR});
        const std::size_t logStart = log_->Size();
        std::uint32_t reply = 7;
        EXPECT_FALSE(SendValueMessage(wrapper, isopump::kMsgProductId, c.mode, 1, &reply));
        EXPECT_EQ(reply, 7u);
        const std::string logged = log_->Since(logStart);
        EXPECT_NE(logged.find(c.trace), std::string::npos) << c.action;
        EXPECT_NE(logged.find("Brindlebox: IOCTL 0x220010 (message) failed, last error 0x54f\n"),
                  std::string::npos)
            << c.action;
        EXPECT_NE(logged.find("Brindlebox: IOCTL failed in SendDeviceMessage\n\n"),
                  std::string::npos);
        EXPECT_NE(logged.find(std::string("Brindlebox: Error: IOCTL failed to ") + c.action +
                              " value 64\n"),
                  std::string::npos)
            << c.action;
    }
    // A message that succeeds hands back the first four reply bytes (zeros from this driver).
    failingdriver::Script({});
    std::uint32_t reply = 7;
    EXPECT_TRUE(SendValueMessage(wrapper, isopump::kMsgProductId, 0, 1, &reply));
    EXPECT_EQ(reply, 0u);
    DeleteDeviceWrapper(wrapper);
}

TEST_F(TransportTest, AStaleBlockIsDroppedWithItsHandle) {
    Plug();
    for (bool noReopen : {false, true}) {
        SCOPED_TRACE(noReopen ? "noReopen" : "re-opening");
        DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(wrapper, nullptr);
        wrapper->noReopen = noReopen;
        failingdriver::Script({});
        AsioInfoView first = GetAsioInfo(wrapper);
        ASSERT_TRUE(first);
        EXPECT_EQ(GetAsioInfo(wrapper).get(), first.get());
        EXPECT_EQ(failingdriver::Calls().size(), 1u);  // the cached block costs nothing

        // The kernel marks the instance stale but still hands the block out.
        SharedView(first)->isStale = 1;
        const std::uint32_t base = failingdriver::Opens() - 1;
        const std::uint32_t opens = wrapper->openCount.load();
        const std::size_t logStart = log_->Size();
        AsioInfoView info = GetAsioInfo(wrapper);
        const std::string logged = log_->Since(logStart);
        std::vector<std::uint32_t> connections;
        for (const failingdriver::Call& call : failingdriver::Calls())
            connections.push_back(call.connection - base);
        if (noReopen) {
            EXPECT_FALSE(info);
            EXPECT_EQ(connections, (std::vector<std::uint32_t>{1, 1}));
            EXPECT_EQ(controltest::CountIn(logged, kShortCircuit), 4);
            EXPECT_EQ(controltest::CountIn(logged,
                                           "Brindlebox: Second attempt -- bad result from "
                                           "get asio info IOCTL\n"),
                      1);
            EXPECT_FALSE(uWrapperHoldsDevice(wrapper));
            // Clear the mark through a connection of the test's own.
            DeviceWrapper* other = uCreateMarlAudioDeviceInterfaceWrapper(false);
            AsioInfoView block = GetAsioInfo(other);
            ASSERT_TRUE(block);
            SharedView(block)->isStale = 0;
            block.reset();
            DeleteDeviceWrapper(other);
        } else {
            // A new connection, whose block is handed out without another look.
            ASSERT_TRUE(info);
            EXPECT_EQ(SharedView(info)->isStale, 1);
            EXPECT_EQ(connections, (std::vector<std::uint32_t>{1, 1, 2}));
            EXPECT_EQ(controltest::CountIn(logged, kShortCircuit), 1);
            EXPECT_EQ(controltest::CountIn(logged, kReopen), 1);
            EXPECT_EQ(wrapper->openCount.load(), opens + 1);
            EXPECT_TRUE(uWrapperHoldsDevice(wrapper));
            SharedView(info)->isStale = 0;
        }
        info.reset();
        first.reset();
        DeleteDeviceWrapper(wrapper);
    }
}

TEST_F(TransportTest, TheBufferSizeOperationSendsBlockFramesAndPlaybackDelay) {
    Plug();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    struct Case {
        std::int32_t millisecs;
        std::uint32_t blockFrames;
        std::uint32_t playbackDelay;
        std::vector<NTSTATUS> script;
        std::int32_t result;
    };
    const std::vector<Case> cases = {
        {10, 144, 1, {}, MX4_SUCCESS},
        {3, 48, 0, {}, MX4_SUCCESS},
        {50, 768, 2, {}, MX4_SUCCESS},
        // Either message failing fails the operation; both are sent all the same.
        {8,
         96,
         2,
         {STATUS_INTERNAL_ERROR, STATUS_INTERNAL_ERROR, STATUS_INTERNAL_ERROR,
          STATUS_INTERNAL_ERROR},
         MX4_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millisecs);
        failingdriver::Script(c.script);
        EXPECT_EQ(uSetKernelBufferMillisecs(wrapper, c.millisecs), c.result);
        EXPECT_EQ(uGetBufferSizeMillisecs(), static_cast<DWORD>(c.millisecs));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;  // last message per id
        for (const failingdriver::Call& call : failingdriver::Calls()) {
            ASSERT_EQ(call.code, isopump::kIoCtlSendDeviceMessage);
            ASSERT_EQ(call.input.size(), sizeof(isopump::SendDeviceMessageInput));
            isopump::SendDeviceMessageInput message;
            std::memcpy(&message, call.input.data(), sizeof message);
            EXPECT_EQ(message.mode, isopump::kModeSet);
            std::uint32_t value;
            std::memcpy(&value, message.payload, sizeof value);
            if (sent.empty() || sent.back().first != message.messageId)
                sent.emplace_back(message.messageId, value);
        }
        EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {isopump::kMsgBlockFrames, c.blockFrames},
                            {isopump::kMsgPlaybackDelay, c.playbackDelay}}));
    }
    DeleteDeviceWrapper(wrapper);
}

TEST_F(TransportTest, AWrapperNeverRegisteredLeavesTheListAndTheMonitorAlone) {
    Plug();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(uWrapperHoldsDevice(wrapper));
    EXPECT_EQ(uRegisteredWrapperCount(), 0);
    EXPECT_EQ(uRecordedMonitorThreadId(), 0u);
    DeleteDeviceWrapper(wrapper);
    EXPECT_EQ(uRegisteredWrapperCount(), 0);
    EXPECT_EQ(uRecordedMonitorThreadId(), 0u);
    EXPECT_EQ(log_->Count("Brindlebox: Creating device wrapper\n"), 1);
    EXPECT_EQ(log_->Count("Brindlebox: Deleting device wrapper\n"), 1);
}

}  // namespace
