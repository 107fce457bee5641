// Device messages: the driver's own answers and the HIDI exchanges with the mixer.
#include "driver/isopump/tests/isopump_fixture.h"

#include "driver/isopump/stream_logic.h"

namespace isopumptest {
namespace {

using namespace isopump;

std::uint32_t U32(const std::uint8_t* reply) {
    std::uint32_t v;
    std::memcpy(&v, reply, 4);
    return v;
}

TEST_F(IsopumpTest, MessagesAnsweredFromTheDriverOwnKnowledge) {
    PlugMixer();
    HANDLE h = Open();
    std::uint64_t before = mixer_->Status().hostPackets;
    struct Case {
        std::uint32_t id;
        std::uint32_t expected;
    } cases[] = {
        {kMsgDriverVersion, 0x01020000},
        {kMsgVendorId, mixer::kVendorId},
        {kMsgProductId, mixer::kProductId},
        {kMsgUsbSpeed, kUsbSpeedHigh},
    };
    for (const Case& c : cases) {
        std::uint8_t reply[64] = {};
        ASSERT_EQ(Message(h, c.id, kModeGet, nullptr, 0, reply), 0u) << c.id;
        EXPECT_EQ(U32(reply), c.expected) << c.id;
    }
    EXPECT_EQ(mixer_->Status().hostPackets, before);  // no traffic to the mixer
}

TEST_F(IsopumpTest, MessagesExchangedWithTheMixer) {
    mixer::MixerOptions options;
    options.firmwareVersion = {1, 3, 0x01020304};
    PlugMixer(options);
    HANDLE h = Open();
    AsioInfo* info = StatusBlock(h);

    std::uint8_t reply[64] = {};
    ASSERT_EQ(Message(h, kMsgFirmwareVersion, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 6),
              (std::vector<std::uint8_t>{1, 3, 0x01, 0x02, 0x03, 0x04}));

    ASSERT_EQ(Message(h, kMsgUsbPortStatus, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[0] & 1, 0);
    mixer_->SetOtherHost(true);
    ASSERT_EQ(Message(h, kMsgUsbPortStatus, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[1] & 1, 1);

    std::uint8_t bridge[59] = {9, 8, 7};
    EXPECT_EQ(Message(h, kMsgBridgePacket, kModeSet, bridge, sizeof bridge), 0u);
    EXPECT_EQ(mixer_->Status().bridgePackets, 1u);
    std::uint8_t on = 1;
    EXPECT_EQ(Message(h, kMsgAltProductId, kModeSet, &on, 1), 0u);

    // The boot-device answer is cached, and mirrored into the status block.
    std::uint64_t packets = mixer_->Status().hostPackets;
    ASSERT_EQ(Message(h, kMsgBootDevice, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(Copy(info->bootDeviceFlagValid), 1);
    ASSERT_EQ(Message(h, kMsgBootDevice, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(mixer_->Status().hostPackets, packets + 1);
    ASSERT_EQ(Message(h, kMsgBootDevice, kModeSet), 0u);
    EXPECT_EQ(Copy(info->bootDeviceFlagValid), 0);
    EXPECT_TRUE(mixer_->Status().bootDevice);
    ASSERT_EQ(Message(h, kMsgBootDevice, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(Copy(info->bootDeviceFlag), 1);
    // The loader answers no bridge packets; the alternative identifier succeeds either way.
    EXPECT_EQ(Message(h, kMsgBridgePacket, kModeSet, bridge, sizeof bridge), DWORD(ERROR_INTERNAL_ERROR));
    EXPECT_EQ(Message(h, kMsgAltProductId, kModeSet, &on, 1), 0u);
}

TEST_F(IsopumpTest, HidiOutReachesTheMixerAsAnOutputPacket) {
    PlugMixer();
    HANDLE h = Open();
    std::uint8_t message[59] = {3, 0xB0, 22, 0x55};
    ASSERT_EQ(Message(h, kMsgHidiOut, kModeSet, message, sizeof message), 0u);
    std::vector<mixer::HostPacket> packets = mixer_->HostPackets(0, 100);
    ASSERT_FALSE(packets.empty());
    const auto& last = packets.back().bytes;
    EXPECT_EQ(last[0], kHidiKindOutput);
    EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 1, last.begin() + 5),
              (std::vector<std::uint8_t>{0x1C, 0xC5, 0x00, 0x17}));
    EXPECT_EQ(std::memcmp(last.data() + 5, message, 59), 0);
    EXPECT_EQ(mixer_->ControlValue(22).value_or(0), 0x55);
}

TEST_F(IsopumpTest, MessagesThatFail) {
    PlugMixer();
    HANDLE h = Open();
    // Mode 2 fails for every message; unknown messages fail; modes a message does not have fail.
    for (std::uint32_t id : {8u, 32u, 33u, 34u, 35u, 36u, 37u, 64u, 65u, 66u, 67u, 69u, 71u, 72u, 73u})
        EXPECT_EQ(Message(h, id, 2), DWORD(ERROR_INTERNAL_ERROR)) << id;
    for (std::uint32_t id : {0u, 9u, 38u, 68u, 70u, 74u, 1000u})
        for (std::uint32_t mode : {kModeGet, kModeSet})
            EXPECT_EQ(Message(h, id, mode), DWORD(ERROR_INTERNAL_ERROR)) << id << " " << mode;
    for (std::uint32_t id : {kMsgDriverVersion, kMsgVendorId, kMsgUsbSpeed, kMsgFirmwareVersion})
        EXPECT_EQ(Message(h, id, kModeSet), DWORD(ERROR_INTERNAL_ERROR)) << id;
    // Block sizes outside 1 to 3000 are refused and not applied.
    AsioInfo* info = StatusBlock(h);
    for (std::uint32_t frames : {0u, 3001u, 0xFFFFFFFFu})
        EXPECT_EQ(Value(h, kMsgBlockFrames, kModeSet, frames), DWORD(ERROR_INTERNAL_ERROR)) << frames;
    EXPECT_EQ(Copy(info->blockFrames), 0);
    EXPECT_EQ(Value(h, kMsgBlockFrames, kModeSet, 3000), 0u);
    EXPECT_EQ(Copy(info->blockFrames), 3000);
    // A playback delay of 3 or more succeeds and changes nothing.
    EXPECT_EQ(Value(h, kMsgPlaybackDelay, kModeSet, 5), 0u);
    // Streaming state: get needs buffers, set does not.
    EXPECT_EQ(Value(h, kMsgClientStreaming, kModeSet, 1), 0u);
    EXPECT_EQ(Message(h, kMsgClientStreaming, kModeGet), DWORD(ERROR_INTERNAL_ERROR));
    InitBuffersOutput out{};
    ASSERT_EQ(InitBuffers(h, &out), 0u);
    std::uint8_t reply[64] = {};
    EXPECT_EQ(Message(h, kMsgClientStreaming, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(Value(h, kMsgClientStreaming, kModeSet, 7), 0u);
    EXPECT_EQ(Message(h, kMsgClientStreaming, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(reply[0], 1);
    // Short buffers fail with the buffer-too-small error.
    SendDeviceMessageInput in{};
    in.messageId = kMsgDriverVersion;
    std::uint8_t small[64];
    EXPECT_EQ(Control(h, kIoCtlSendDeviceMessage, &in, 71, small, 64), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Control(h, kIoCtlSendDeviceMessage, &in, 72, small, 63), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// The flash messages: payload bytes 0 to 3 are a big-endian flash address. A write waits for
// the mixer's answer (its request again) only when byte 3 is 0xE0; the running firmware answers
// no writes, its loader answers those it takes. A read answers the address, the count and the
// bytes.
TEST_F(IsopumpTest, FlashMessages) {
    PlugMixer();
    HANDLE h = Open();
    std::vector<std::uint8_t> acknowledged(59), unacknowledged(59), read(59);
    const std::uint8_t address[] = {0x00, 0x00, 0x40, 0xE0};  // a chunk that ends its page
    std::copy(std::begin(address), std::end(address), acknowledged.begin());
    std::copy(std::begin(address), std::end(address), read.begin());
    unacknowledged[2] = 0x41;
    for (int i = 0; i < 32; ++i)
        acknowledged[4 + i] = unacknowledged[4 + i] = std::uint8_t(0xA0 + i);
    read[4] = 32;
    std::vector<std::uint8_t> readAnswer(read.begin(), read.begin() + 5);
    readAnswer.insert(readAnswer.end(), acknowledged.begin() + 4, acknowledged.begin() + 36);

    constexpr DWORD kFails = ERROR_INTERNAL_ERROR;
    struct Case {
        const char* what;
        bool loader;  // the mixer is in boot-device mode
        bool dropReply;
        std::uint32_t mode;
        const std::vector<std::uint8_t>& payload;
        DWORD error;
        std::vector<std::uint8_t> answer;  // the start of the reply
    } cases[] = {
        {"write, no answer awaited", false, false, kModeSet, unacknowledged, 0, {}},
        {"write the firmware leaves unanswered", false, false, kModeSet, acknowledged, kFails, {}},
        {"write to the loader, no answer awaited", true, false, kModeSet, unacknowledged, 0, {}},
        {"write, answer lost", true, true, kModeSet, acknowledged, kFails, {}},
        {"write, answered", true, false, kModeSet, acknowledged, 0, acknowledged},
        {"read", true, false, kModeGet, read, 0, readAnswer},
        {"read, answer lost", true, true, kModeGet, read, kFails, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loader && !mixer_->Status().bootDevice) {
            ASSERT_EQ(Message(h, kMsgBootDevice, kModeSet), 0u);
        }
        if (c.dropReply)
            mixer_->SetReplyFault(c.mode == kModeSet ? kHidiKindFlashWrite : kHidiKindFlashRead,
                                  mixer::ReplyFault::kDrop, 0, 1);
        const std::uint64_t writes = mixer_->Status().flashWrites;
        std::uint8_t reply[64] = {};
        EXPECT_EQ(Message(h, kMsgFlash, c.mode, c.payload.data(), c.payload.size(), reply),
                  c.error);
        EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + c.answer.size()), c.answer);
        if (c.mode == kModeSet) {
            EXPECT_EQ(mixer_->Status().flashWrites, writes + 1);
        }
    }
    std::uint8_t flash[32];
    mixer_->ReadFlash(0x40E0, flash);
    EXPECT_EQ(std::memcmp(flash, acknowledged.data() + 4, sizeof flash), 0);
}

TEST_F(IsopumpTest, FirmwareUpdateFinishedRestartsTheMixer) {
    PlugMixer();
    HANDLE h = Open();
    const mixer::MixerStatus before = mixer_->Status();
    ASSERT_EQ(Message(h, kMsgFirmwareUpdateFinished, kModeSet), 0u);
    for (int i = 0; i < 500 && mixer_->Status().enumerations == before.enumerations; ++i) Sleep(10);
    EXPECT_EQ(mixer_->Status().restarts, before.restarts + 1);
    EXPECT_EQ(mixer_->Status().enumerations, before.enumerations + 1);
    // The handle belonged to the instance that went; the mixer is back as a new one.
    EXPECT_EQ(Message(h, kMsgDriverVersion, kModeGet), DWORD(ERROR_INVALID_HANDLE));
    for (int i = 0; i < 500 && Interfaces().empty(); ++i) Sleep(1);
    std::uint8_t reply[64] = {};
    EXPECT_EQ(Message(Open(), kMsgDriverVersion, kModeGet, nullptr, 0, reply), 0u);
}

TEST_F(IsopumpTest, RepliesAreSoughtInTheNextFourPackets) {
    PlugMixer();
    HANDLE h = Open();
    Sleep(10);  // the mixer's answer to the host announcement has come and gone
    struct Case {
        mixer::ReplyFault fault;
        std::uint32_t param;
        bool othersMeanwhile;  // the mixer sends a packet of its own every 2 ms while the driver waits
        bool answered;
    } cases[] = {
        {mixer::ReplyFault::kLatePackets, 3, true, true},    // the reply is the fourth packet
        {mixer::ReplyFault::kLatePackets, 4, true, false},   // the fifth is not looked at
        {mixer::ReplyFault::kDrop, 0, false, false},
        {mixer::ReplyFault::kLateTime, 30, false, true},     // within 50 ms
        {mixer::ReplyFault::kLateTime, 80, false, false},
        {mixer::ReplyFault::kNoMarker, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SCOPED_TRACE(c.param);
        mixer_->SetReplyFault(kHidiKindFirmwareVersion, c.fault, c.param, 1);
        struct Mover {
            mixer::VirtualMixer* mixer;
        } mover{mixer_.get()};
        HANDLE thread = nullptr;
        if (c.othersMeanwhile)
            thread = CreateThread(
                nullptr, 0,
                [](LPVOID p) -> DWORD {
                    auto* m = static_cast<Mover*>(p);
                    for (int i = 0; i < 6; ++i) {
                        Sleep(2);
                        m->mixer->MoveControl(22, static_cast<std::uint8_t>(10 + i));
                    }
                    return 0;
                },
                &mover, 0, nullptr);
        std::uint8_t reply[64];
        EXPECT_EQ(Message(h, kMsgFirmwareVersion, kModeGet, nullptr, 0, reply) == 0, c.answered);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        mixer_->SetReplyFault(kHidiKindFirmwareVersion, mixer::ReplyFault::kNone, 0, 0);
        Sleep(200);  // any late reply arrives and is forgotten before the next case
    }
}

TEST_F(IsopumpTest, AMarkerlessReplyIsSkippedForTheNextOne) {
    PlugMixer();
    HANDLE h = Open();
    mixer_->SetReplyFault(kHidiKindUsbPortStatus, mixer::ReplyFault::kNoMarker, 0, 1);
    // Two requests in flight: the first one's markerless reply is skipped and the second's reply
    // answers it (two messages of one kind can take each other's replies).
    struct Second {
        HANDLE h;
        DWORD error;
    } second{Open(), 0};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Second*>(p);
            s->error = IsopumpTest::Message(s->h, kMsgUsbPortStatus, kModeGet);
            return 0;
        },
        &second, 0, nullptr);
    std::uint8_t reply[64];
    EXPECT_EQ(Message(h, kMsgUsbPortStatus, kModeGet, nullptr, 0, reply), 0u);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(IsopumpTest, HidiPacketsAreSortedIntoTheStatusBlock) {
    PlugMixer();
    HANDLE monitor = Open();
    AsioInfo* info = StatusBlock(monitor);
    HANDLE events[2];
    for (HANDLE& e : events) {
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        events_.push_back(e);
        std::uint64_t handle = reinterpret_cast<std::uint64_t>(e);
        ASSERT_EQ(Control(Open(), kIoCtlSetupMidiEvent, &handle, 8, nullptr, 0), 0u);
    }
    const std::uint8_t message[] = {0xB0, 22, 100};
    ASSERT_TRUE(mixer_->SendHidiInput(message));
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 100), WAIT_OBJECT_0);  // both signalled
    EXPECT_EQ(Copy(info->hidiInputCount), 1u);
    EXPECT_EQ(GetStat(info, kStatHidiPackets), 1u);
    const HidiInputRecord& record = info->hidiInputRing[0];
    EXPECT_EQ(record.data[0], 3);
    EXPECT_EQ(record.data[1], 0xB0);
    EXPECT_EQ(record.data[3], 100);
    EXPECT_LE(Copy(record.arrivalTime), GetTickCount());

    const std::uint8_t c[] = {1, 2, 3};
    ASSERT_TRUE(mixer_->SendCPacket(c));
    std::uint32_t changes = info->portStatusChangeCount;
    mixer_->SetOtherHost(true);   // the other port in use
    mixer_->SetOtherHost(false);  // and free again
    for (int i = 0; i < 20 && info->portStatusChangeCount < changes + 2; ++i) Sleep(1);
    EXPECT_EQ(Copy(info->cPacketCount), 1u);
    EXPECT_EQ(Copy(info->cPacketRing[0][0]), 1);
    EXPECT_EQ(Copy(info->portStatusChangeCount), changes + 2);
    EXPECT_EQ(Copy(info->portInUse[1]), 0);
    Sleep(100);  // the tick clock counts in 15.625-ms ticks
    mixer_->OtherPortControlActivity();
    Sleep(5);
    EXPECT_NE(Copy(info->lastOtherPortControlStatus), 0u);
}

TEST_F(IsopumpTest, FailedWritesMarkTheDeviceStaleOrCycleItsPort) {
    PlugMixer();
    HANDLE h = Open();
    AsioInfo* info = StatusBlock(h);
    mixer_->SetHidiWriteFault(mixer::HidiWriteFault::kNoSuchDevice, 1);
    std::uint8_t message[59] = {1, 0xF8};
    EXPECT_EQ(Message(h, kMsgHidiOut, kModeSet, message, sizeof message), 0u);  // always succeeds
    EXPECT_EQ(Copy(info->isStale), 1);
    // The instance is going away: every control code is refused from now on.
    EXPECT_EQ(Message(h, kMsgDriverVersion, kModeGet), DWORD(ERROR_INVALID_HANDLE));
    InitBuffersOutput out{};
    EXPECT_EQ(InitBuffers(Open(), &out), DWORD(ERROR_INVALID_HANDLE));
    Close(h);

    // STATUS_INVALID_PARAMETER: the driver cycles the port and the mixer comes back.
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    ASSERT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS);
    HANDLE again = Open();
    std::uint64_t enumerations = mixer_->Status().enumerations;
    mixer_->SetHidiWriteFault(mixer::HidiWriteFault::kInvalidParameter, 1);
    EXPECT_EQ(Message(again, kMsgHidiOut, kModeSet, message, sizeof message), 0u);
    Close(again);
    for (int i = 0; i < 500 && mixer_->Status().enumerations == enumerations; ++i) Sleep(1);
    EXPECT_EQ(mixer_->Status().enumerations, enumerations + 1);
    for (int i = 0; i < 500 && Interfaces().empty(); ++i) Sleep(1);
    EXPECT_EQ(Interfaces().size(), 1u);
}

}  // namespace
}  // namespace isopumptest
