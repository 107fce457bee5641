// The HIDI output queue with a recording sender in place of the device: ordering, packet
// sharing, a full ring, failures and the missing lock.
#include "driver/asio/control/hidi_output_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/tests/log_capture.h"
#include "platform/clock/clock.h"
#include "platform/win32/errors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Recorder {
    std::vector<Bytes> packets;
    int failAt = -1;  // the send with this number (from 0) fails
    int sends = 0;
    DWORD thread = 0;

    static std::int32_t Send(void* context, DeviceWrapper*, const MX4_hidimsg_data_t& message) {
        auto* self = static_cast<Recorder*>(context);
        self->thread = GetCurrentThreadId();
        if (self->sends++ == self->failAt) return kHidiResultSendFailed;
        self->packets.emplace_back(message.data, message.data + message.count);
        return kHidiResultSuccess;
    }
};

MX4_hidimsg_data_t Message(const Bytes& bytes) {
    MX4_hidimsg_data_t message{};
    message.count = static_cast<std::uint8_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size() && i < MX4_HIDIMSG_MAX_BYTES; ++i)
        message.data[i] = bytes[i];
    return message;
}

MX4_hidimsg_data_t SysEx(std::uint8_t command) {
    MX4_hidimsg_data_t message;
    BuildSysEx(&command, 1, &message);
    return message;
}

class HidiOutputQueueTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
        queue_.CreateLock();
    }
    void TearDown() override { EXPECT_EQ(machine::StopClock(), 0); }

    std::int32_t Enqueue(const MX4_hidimsg_data_t& message, int splice) {
        return queue_.Enqueue(nullptr, &message, splice);
    }

    controltest::LogCapture log_{root_};
    Recorder recorder_;
    HidiOutputQueue queue_{Recorder::Send, &recorder_};
};

TEST_F(HidiOutputQueueTest, RefusesMessagesWithoutMeaningfulBytes) {
    MX4_hidimsg_data_t empty = Message({});
    MX4_hidimsg_data_t tooLong = Message(Bytes(58, 0x01));
    tooLong.count = 59;
    EXPECT_EQ(queue_.Enqueue(nullptr, nullptr, kSpliceOwnPacket), kHidiResultInvalidParameter);
    EXPECT_EQ(Enqueue(empty, kSpliceOwnPacket), kHidiResultInvalidParameter);
    EXPECT_EQ(Enqueue(tooLong, kSpliceAllowed), kHidiResultInvalidParameter);
    EXPECT_EQ(log_.Count("Brindlebox: Invalid parameter to uEnqueueHidiPacketToDevice\n"), 3);
    EXPECT_EQ(queue_.writeCount(), 0u);
    EXPECT_EQ(queue_.slotCount(), 0);
    EXPECT_EQ(queue_.event(), nullptr);
}

TEST_F(HidiOutputQueueTest, WithoutItsLockAQueueRefusesAndAFlushGivesUpAfterTwoSeconds) {
    HidiOutputQueue unlocked(Recorder::Send, &recorder_);
    EXPECT_EQ(unlocked.Enqueue(nullptr, nullptr, 1), kHidiResultInvalidParameter);
    MX4_hidimsg_data_t note = BuildNoteOn(1, 2);
    EXPECT_EQ(unlocked.Enqueue(nullptr, &note, kSpliceAllowed), kHidiResultNoLock);
    EXPECT_EQ(log_.Count("Brindlebox: Bad state in uEnqueueHidiPacketToDevice (no crit section)\n"),
              1);
    const DWORD start = GetTickCount();
    EXPECT_EQ(unlocked.Flush(nullptr), kHidiResultNoLock);
    EXPECT_EQ(GetTickCount() - start, 2000u);
}

TEST_F(HidiOutputQueueTest, MessagesLeaveInTheOrderTheyWereQueued) {
    struct Step {
        Bytes bytes;
        int splice;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> packets;
    };
    const std::vector<Case> cases = {
        {"note, then sysex: each in its own packet, the note first",
         {{{0x90, 0x05, 0x7F}, 0}, {{0xF0, 0x17, 0x33, 0xF7}, 1}},
         {{0x90, 0x05, 0x7F}, {0xF0, 0x17, 0x33, 0xF7}}},
        {"sysex, then control change: the command in the ring, the change in the slot",
         {{{0xF0, 0x17, 0x33, 0xF7}, 1}, {{0xB0, 0x2E, 0x7F}, 0}},
         {{0xF0, 0x17, 0x33, 0xF7}, {0xB0, 0x2E, 0x7F}}},
        {"small messages share one packet",
         {{{0xB0, 0x2E, 0x7F}, 0}, {{0xF8}, 0}, {{0x80, 0x06, 0x00}, 0}},
         {{0xB0, 0x2E, 0x7F, 0xF8, 0x80, 0x06, 0x00}}},
        {"a message that does not fit the slot starts the next packet",
         {{Bytes(57, 0xF8), 0}, {{0x90, 0x01, 0x02}, 0}},
         {Bytes(57, 0xF8), {0x90, 0x01, 0x02}}},
    };
    for (const Case& c : cases) {
        recorder_.packets.clear();
        for (const Step& step : c.steps)
            ASSERT_EQ(Enqueue(Message(step.bytes), step.splice), kHidiResultSuccess) << c.name;
        ASSERT_EQ(queue_.Flush(nullptr), kHidiResultSuccess) << c.name;
        EXPECT_EQ(recorder_.packets, c.packets) << c.name;
        EXPECT_EQ(queue_.readCount(), queue_.writeCount()) << c.name;
        EXPECT_EQ(queue_.slotCount(), 0) << c.name;
    }
}

TEST_F(HidiOutputQueueTest, EveryStepIsLogged) {
    ASSERT_EQ(Enqueue(SysEx(0x21), kSpliceOwnPacket), kHidiResultSuccess);
    ASSERT_EQ(Enqueue(BuildNoteOn(1, 2), kSpliceAllowed), kHidiResultSuccess);
    ASSERT_EQ(Enqueue(SysEx(0x22), kSpliceOwnPacket), kHidiResultSuccess);
    ASSERT_EQ(queue_.Flush(nullptr), kHidiResultSuccess);
    EXPECT_EQ(log_.Text(),
              "Brindlebox: uEnqueueHidiPacketToDevice: Creating event\n"
              "Brindlebox: uEnqueueHidiPacketToDevice: added new entry at 0\n"
              "Brindlebox: uEnqueueHidiPacketToDevice: appended on partial\n"
              "Brindlebox: uEnqueueHidiPacketToDevice: flushed partial to 1, since splice "
              "disallowed or too big to combine\n"
              "Brindlebox: uEnqueueHidiPacketToDevice: added new entry at 2\n"
              "Brindlebox: Begin flushing HIDI output queue\n"
              "Brindlebox: Send packet 0; length: 4\n"
              "Brindlebox: Send packet 1; length: 3\n"
              "Brindlebox: Send packet 2; length: 4\n"
              "Brindlebox: End flushing HIDI output queue\n");
}

TEST_F(HidiOutputQueueTest, ThreeHundredCommandsWithNobodyFlushing) {
    const DWORD self = GetCurrentThreadId();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Enqueue(SysEx(static_cast<std::uint8_t>(i & 0x7F)), 1), kHidiResultSuccess);
    EXPECT_TRUE(recorder_.packets.empty());
    // The 257th finds the ring full: the first 256 go out on this thread, then it is queued.
    ASSERT_EQ(Enqueue(SysEx(0x7E), 1), kHidiResultSuccess);
    ASSERT_EQ(recorder_.packets.size(), 256u);
    EXPECT_EQ(recorder_.thread, self);
    EXPECT_EQ(queue_.writeCount() - queue_.readCount(), 1u);
    for (int i = 257; i < 300; ++i)
        ASSERT_EQ(Enqueue(SysEx(static_cast<std::uint8_t>(i & 0x7F)), 1), kHidiResultSuccess);
    ASSERT_EQ(queue_.Flush(nullptr), kHidiResultSuccess);
    ASSERT_EQ(recorder_.packets.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const std::uint8_t command = i == 256 ? 0x7E : static_cast<std::uint8_t>(i & 0x7F);
        EXPECT_EQ(recorder_.packets[i], (Bytes{0xF0, 0x17, command, 0xF7})) << i;
    }
}

TEST_F(HidiOutputQueueTest, AFailedSendDropsTheWaitingEntriesAndKeepsTheSlot) {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Enqueue(SysEx(static_cast<std::uint8_t>(i)), 1), 0);
    ASSERT_EQ(Enqueue(BuildControlChange(7, 8), kSpliceAllowed), 0);
    recorder_.failAt = 3;
    EXPECT_EQ(queue_.Flush(nullptr), kHidiResultSendFailed);
    EXPECT_EQ(recorder_.packets.size(), 3u);
    EXPECT_EQ(queue_.readCount(), queue_.writeCount());
    EXPECT_EQ(queue_.slotCount(), 3);
    // The slot goes out with the next flush.
    EXPECT_EQ(queue_.Flush(nullptr), kHidiResultSuccess);
    EXPECT_EQ(recorder_.packets.back(), (Bytes{0xB0, 0x07, 0x08}));
    EXPECT_EQ(queue_.slotCount(), 0);
}

TEST_F(HidiOutputQueueTest, AFlushThatFailsWhileMakingRoomLeavesTheMessageOut) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Enqueue(SysEx(1), 1), 0);
    ResetEvent(queue_.event());
    recorder_.failAt = 0;
    EXPECT_EQ(Enqueue(SysEx(2), 1), kHidiResultSendFailed);
    EXPECT_EQ(queue_.readCount(), queue_.writeCount());
    EXPECT_EQ(queue_.writeCount(), 256u);  // the new message was not queued
    EXPECT_EQ(WaitForSingleObject(queue_.event(), 0), WAIT_OBJECT_0);
}

TEST_F(HidiOutputQueueTest, AnyMixOfMessagesArrivesAsTheSameByteStream) {
    std::mt19937 random(7);
    Bytes sent;
    for (int round = 0; round < 2000; ++round) {
        const int length = 1 + static_cast<int>(random() % 58);
        const int splice = static_cast<int>(random() % 2);
        Bytes bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        ASSERT_EQ(Enqueue(Message(bytes), splice), kHidiResultSuccess);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        if (random() % 50 == 0) {
            ASSERT_EQ(queue_.Flush(nullptr), kHidiResultSuccess);
        }
    }
    ASSERT_EQ(queue_.Flush(nullptr), kHidiResultSuccess);
    Bytes received;
    for (const Bytes& packet : recorder_.packets) {
        EXPECT_LE(packet.size(), 58u);
        received.insert(received.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(received, sent);
}

}  // namespace
