#include "driver/asio/control/hidi_vocabulary.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const MX4_hidimsg_data_t& message) {
    return {message.data, message.data + message.count};
}

TEST(HidiVocabularyTest, BuildersWriteEveryStatusAndTheLowEightBits) {
    using V = std::vector<std::uint8_t>;
    EXPECT_EQ(Bytes(BuildNoteOn(5, 127)), (V{0x90, 0x05, 0x7F}));
    EXPECT_EQ(Bytes(BuildNoteOn(0x1FF, 0x180)), (V{0x90, 0xFF, 0x80}));
    EXPECT_EQ(Bytes(BuildNoteOff(0x106)), (V{0x80, 0x06, 0x00}));
    EXPECT_EQ(Bytes(BuildControlChange(46, 127)), (V{0xB0, 0x2E, 0x7F}));
    EXPECT_EQ(Bytes(BuildAllControlsRequest()), (V{0xF0, 0x17, 0x04, 0xF7}));
    MX4_hidimsg_data_t built = BuildNoteOn(1, 2);
    for (int i = built.count; i < MX4_HIDIMSG_MAX_BYTES; ++i) EXPECT_EQ(built.data[i], 0) << i;
}

TEST(HidiVocabularyTest, SystemExclusiveWrapsOneTo55Bytes) {
    std::uint8_t bytes[56];
    for (int i = 0; i < 56; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    MX4_hidimsg_data_t message;
    ASSERT_TRUE(BuildSysEx(bytes, 55, &message));
    EXPECT_EQ(message.count, 58);
    EXPECT_EQ(message.data[0], 0xF0);
    EXPECT_EQ(message.data[1], 0x17);
    EXPECT_EQ(message.data[2], 0);
    EXPECT_EQ(message.data[56], 54);
    EXPECT_EQ(message.data[57], 0xF7);
    ASSERT_TRUE(BuildSysEx(bytes + 1, 1, &message));
    EXPECT_EQ(Bytes(message), (std::vector<std::uint8_t>{0xF0, 0x17, 0x01, 0xF7}));
    EXPECT_FALSE(BuildSysEx(bytes, 56, &message));
    EXPECT_FALSE(BuildSysEx(bytes, 0, &message));
    EXPECT_FALSE(BuildSysEx(nullptr, 3, &message));
}

// Whole short channel messages and beat clock may share a packet; anything else needs its own.
TEST(HidiVocabularyTest, OnlyWholeShortMessagesAndBeatClockMayShareAPacket) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        int splice;
    };
    const Case cases[] = {
        {{0xF8, 0xF8}, 0},
        {{0xF8}, 0},
        {{0x90, 0x01, 0x02}, 0},
        {{0x83, 0x01, 0x00, 0xBF, 0x7F, 0x7F, 0xF8}, 0},
        {{0xF8, 0x90}, 1},              // a status without its data
        {{0x90, 0x01}, 1},              // cut short
        {{0x90, 0x81, 0x02}, 1},        // a status byte where data belongs
        {{0xC0, 0x05}, 1},              // program change: not a kind the mixer takes
        {{0xF0, 0x17, 0x01, 0xF7}, 1},  // system exclusive
        {{0xFA}, 1},
        {{0x90, 0x01, 0x02, 0x03}, 1},  // a stray data byte
    };
    for (const Case& c : cases) {
        MX4_hidimsg_data_t message{};
        message.count = static_cast<std::uint8_t>(c.bytes.size());
        for (std::size_t i = 0; i < c.bytes.size(); ++i) message.data[i] = c.bytes[i];
        EXPECT_EQ(SpliceFlagForMessage(message), c.splice) << "case " << (&c - cases);
    }
}

}  // namespace
