// HIDI packets as the mixer's side of the pipe may send them, beyond what the virtual mixer
// itself sends: reads of the wrong length, and port packets with more than the port bit set.
#include <array>
#include <vector>

#include "driver/isopump/stream_logic.h"
#include "driver/isopump/tests/isopump_fixture.h"
#include "driver/isopump/tests/raw_mixer.h"

namespace isopumptest {
namespace {

using namespace isopump;

// A packet of `length` bytes: the kind, the marker (or byte 4 alone for the port kinds, whose
// bytes 1 to 3 are zero), then the data.
std::vector<std::uint8_t> Packet(std::uint8_t kind, std::size_t length,
                                 std::vector<std::uint8_t> data = {}) {
    std::vector<std::uint8_t> packet(length);
    packet[kHidiKindOffset] = kind;
    std::memcpy(&packet[kHidiMarkerOffset], &kHidiMarker, sizeof kHidiMarker);
    std::copy(data.begin(), data.end(), packet.begin() + kHidiDataOffset);
    return packet;
}
std::vector<std::uint8_t> PortPacket(std::uint8_t kind, std::uint8_t byte4,
                                     std::size_t length = kHidiPacketBytes) {
    std::vector<std::uint8_t> packet(length);
    packet[kHidiKindOffset] = kind;
    packet[kHidiPortByteOffset] = byte4;
    return packet;
}

// Waits, on the machine's clock and with a bound, until the condition holds.
template <typename Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        Sleep(1);
    }
    return condition();
}

class HidiPacketsTest : public IsopumpTest {
public:
    // Plugs the mixer behind a raw pipe and opens a connection with the status block; returns
    // once the mixer has answered the host announcement (its port in use).
    void PlugRawMixer() {
        std::string error;
        mixer_ = mixer::VirtualMixer::Create({}, &error);
        ASSERT_TRUE(mixer_) << error;
        raw_ = std::make_shared<RawMixer>(mixer_);
        ASSERT_EQ(machine_->Plug(raw_, 0), STATUS_SUCCESS);
        handle_ = Open();
        info_ = StatusBlock(handle_);
        ASSERT_NE(info_, nullptr);
        ASSERT_TRUE(Eventually([&] { return info_->portStatusChangeCount >= 1; }));
    }

    std::shared_ptr<RawMixer> raw_;
    HANDLE handle_ = nullptr;
    AsioInfo* info_ = nullptr;
};

TEST_F(HidiPacketsTest, ReadsOfTheWrongLengthChangeNothing) {
    PlugRawMixer();
    const std::uint32_t inputs = info_->hidiInputCount;
    const std::uint32_t cPackets = info_->cPacketCount;
    const std::uint32_t changes = info_->portStatusChangeCount;
    const std::uint32_t hidiStat = GetStat(info_, kStatHidiPackets);
    ASSERT_EQ(Copy(info_->portInUse[0]), 1);
    ASSERT_EQ(Copy(info_->portInUse[1]), 0);

    // 63 bytes of every sorted kind, each of which would change the block if it were taken.
    ASSERT_TRUE(raw_->Send(Packet(kHidiKindInput, 63, {3, 0xB0, 22, 11})));
    ASSERT_TRUE(raw_->Send(Packet(kHidiKindCPacket, 63, {1, 2, 3})));
    ASSERT_TRUE(raw_->Send(PortPacket(kHidiKindPortInUse, 1, 63)));
    ASSERT_TRUE(raw_->Send(PortPacket(kHidiKindPortFree, 0, 63)));
    // A full packet behind them: once it is sorted, they have been read.
    ASSERT_TRUE(raw_->Send(Packet(kHidiKindInput, kHidiPacketBytes, {3, 0xB0, 22, 99})));
    ASSERT_TRUE(Eventually([&] { return info_->hidiInputCount != inputs; }));

    EXPECT_EQ(Copy(info_->hidiInputCount), inputs + 1);
    EXPECT_EQ(GetStat(info_, kStatHidiPackets), hidiStat + 1);
    EXPECT_EQ(info_->hidiInputRing[inputs % kHidiInputRingEntries].data[3], 99);
    EXPECT_EQ(Copy(info_->cPacketCount), cPackets);
    EXPECT_EQ(Copy(info_->portStatusChangeCount), changes);
    EXPECT_EQ(Copy(info_->portInUse[0]), 1);
    EXPECT_EQ(Copy(info_->portInUse[1]), 0);
}

// A short read does not count as a packet: the reply search after a request passes over it
// without using up one of its four candidates.
TEST_F(HidiPacketsTest, AShortReadIsNoReplyCandidate) {
    PlugRawMixer();
    mixer_->SetReplyFault(kHidiKindFirmwareVersion, mixer::ReplyFault::kDrop, 0, 1);
    RawMixer* raw = raw_.get();
    raw_->SetHostPacketHook([raw](std::span<const std::uint8_t> packet) {
        if (packet.empty() || packet[kHidiKindOffset] != kHidiKindFirmwareVersion) return;
        raw->Send(Packet(kHidiKindFirmwareVersion, 63, {9, 9, 9, 9, 9, 9}));
        for (int i = 0; i < 3; ++i) raw->Send(Packet(0x7E, kHidiPacketBytes));
        raw->Send(Packet(kHidiKindFirmwareVersion, kHidiPacketBytes, {7, 1, 0, 0, 0, 5}));
    });
    std::uint8_t reply[64] = {};
    ASSERT_EQ(Message(handle_, kMsgFirmwareVersion, kModeGet, nullptr, 0, reply), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 6),
              (std::vector<std::uint8_t>{7, 1, 0, 0, 0, 5}));
    raw_->SetHostPacketHook(nullptr);
}

// The port kinds take the port from bit 0 of byte 4 and ignore its other bits.
TEST_F(HidiPacketsTest, PortPacketsNameThePortByBitZero) {
    PlugRawMixer();
    struct Case {
        std::uint8_t kind;
        std::uint8_t byte4;
        std::array<std::uint8_t, 2> inUse;  // portInUse afterwards
    } cases[] = {
        {kHidiKindPortInUse, 3, {1, 1}},
        {kHidiKindPortFree, 2, {0, 1}},
        {kHidiKindPortFree, 0xFF, {0, 0}},
        {kHidiKindPortInUse, 0xFE, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " byte 4 " << int(c.byte4));
        const std::uint32_t changes = info_->portStatusChangeCount;
        ASSERT_TRUE(raw_->Send(PortPacket(c.kind, c.byte4)));
        ASSERT_TRUE(Eventually([&] { return info_->portStatusChangeCount != changes; }));
        EXPECT_EQ(Copy(info_->portStatusChangeCount), changes + 1);
        EXPECT_EQ(Copy(info_->portInUse[0]), c.inUse[0]);
        EXPECT_EQ(Copy(info_->portInUse[1]), c.inUse[1]);
    }
}

}  // namespace
}  // namespace isopumptest
