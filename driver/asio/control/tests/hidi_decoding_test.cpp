// The HIDI message reader and the control panel's decoder on single records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/asio/control/hidi_reader.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/tests/log_capture.h"

namespace {

HidiInputRecord Record(std::vector<std::uint8_t> bytes, int count = -1) {
    HidiInputRecord record{};
    record.message.count = static_cast<std::uint8_t>(count < 0 ? bytes.size() : count);
    for (std::size_t i = 0; i < bytes.size() && i < MX4_HIDIMSG_MAX_BYTES; ++i)
        record.message.data[i] = bytes[i];
    return record;
}

class HidiDecodingTest : public win32sim::fixtures::MachineRootTest {
protected:
    void Decode(const HidiInputRecord& record, DWORD now = 1000) {
        DecodeControlPanelRecord(record, reader_, *state_, now);
    }
    int Control(int controller) const { return state_->controlValues[controller].load(); }
    int Note(int note) const { return state_->noteStates[note].load(); }

    controltest::LogCapture log_{root_};
    HidiMessageReader reader_;
    std::unique_ptr<ControlPanelHidiState> state_ = std::make_unique<ControlPanelHidiState>();
};

TEST_F(HidiDecodingTest, ControlChangesAreQuantisedPerController) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        int controller;
        int value;
        int separateIndex;  // -1: none
    };
    const std::vector<Case> cases = {
        {{0xB0, 0x27, 0x50}, 39, 64, -1},  {{0xB0, 0x27, 0x3F}, 39, 0, -1},
        {{0xB0, 0x28, 0x3F}, 40, 32, -1},  {{0xB0, 0x28, 0x1F}, 40, 0, -1},
        {{0xB0, 0x29, 0x40}, 41, 64, -1},  {{0xB0, 0x29, 0x7F}, 41, 96, -1},
        {{0xB0, 0x2F, 0x40}, 47, 127, -1}, {{0xB0, 0x31, 0x3F}, 49, 0, -1},
        {{0xB0, 0x2B, 0x90}, 43, 127, 5},  {{0xB0, 0x2A, 0x10}, 42, 16, 4},
        {{0xB0, 0x16, 0x55}, 22, 0x55, 0}, {{0xB0, 0x1F, 0x99}, 31, 0x99, 3},
        {{0xB0, 0x15, 0x07}, 21, 7, -1},
    };
    for (const Case& c : cases) {
        state_->allControlsRequestTime = 1234;
        Decode(Record(c.bytes));
        EXPECT_EQ(Control(c.controller), c.value) << c.controller;
        if (c.separateIndex >= 0) {
            EXPECT_EQ(state_->separateValues[c.separateIndex].load(), c.value) << c.controller;
        }
        EXPECT_EQ(state_->allControlsRequestTime.load(), 0u);
    }
}

TEST_F(HidiDecodingTest, NotesAndControlPointsAndSeveralMessagesInOneRecord) {
    Decode(Record({0x90, 0x05, 0x7F, 0x80, 0x06, 0x00}));
    EXPECT_EQ(Note(5), 1);
    EXPECT_EQ(Note(6), 0);
    Decode(Record({0x90, 0x06, 0x01}));
    EXPECT_EQ(Note(6), 1);

    EXPECT_EQ(state_->currentControlPoint.load(), kControlPointUnknown);
    Decode(Record({0xF0, 0x17, 0x52, 0x03, 0xF7}));
    EXPECT_EQ(state_->currentControlPoint.load(), 1);
    EXPECT_EQ(log_.Count("Brindlebox: Current control point: 1\n"), 1);

    // Another channel is passed over; what follows it is read.
    Decode(Record({0x91, 0x07, 0x7F, 0xB0, 0x27, 0x50}));
    EXPECT_EQ(Note(7), 0);
    EXPECT_EQ(Control(39), 64);
}

TEST_F(HidiDecodingTest, UnknownSysexIsLoggedAndChangesNothing) {
    Decode(Record({0xF0, 0x17, 0x33, 0x01, 0xF7}));
    EXPECT_EQ(log_.Count("Brindlebox: Unknown sysex cmd: 33, 01\n"), 1);
    EXPECT_FALSE(state_->repaintPending.load());
}

TEST_F(HidiDecodingTest, MalformedRecordsAreLoggedAndAbandoned) {
    struct Case {
        HidiInputRecord record;
        std::vector<std::string> lines;
    };
    std::vector<std::uint8_t> longMessage(60, 0x00);
    longMessage[56] = 0xB0;  // in the last two positions of 58 bytes read: not found
    std::vector<std::uint8_t> sysexAtEnd(58, 0x00);
    sysexAtEnd[55] = 0xF0;  // needs four bytes from the status on, three are left
    sysexAtEnd[56] = 0x17;
    sysexAtEnd[57] = 0x52;
    const std::vector<Case> cases = {
        {Record({0xF0, 0x17, 0x52}),
         {"Brindlebox: Out of space parsing sysex\n",
          "Brindlebox: Unexpected error parsing sysex\n"}},
        {Record(sysexAtEnd),
         {"Brindlebox: Out of space parsing sysex\n",
          "Brindlebox: Unexpected error parsing sysex\n"}},
        {Record(longMessage, 60), {"Brindlebox: Unexpected HIDI packet length: 60 > 58\n"}},
        {Record({}, 0), {"Brindlebox: Unexpected empty HIDI packet length\n"}},
    };
    for (const Case& c : cases) {
        const std::size_t before = log_.Size();
        Decode(c.record);
        std::string logged = log_.Since(before);
        for (const std::string& line : c.lines)
            EXPECT_NE(logged.find(line), std::string::npos) << line;
        EXPECT_FALSE(state_->repaintPending.load());
    }
}

TEST_F(HidiDecodingTest, AStatusWithoutRoomForItsDataYieldsNothingAndNoError) {
    const std::size_t before = log_.Size();
    Decode(Record({0x01, 0x02, 0x90, 0x05}));
    EXPECT_EQ(log_.Since(before), "");
    EXPECT_EQ(Note(5), 0);
    EXPECT_FALSE(state_->repaintPending.load());
}

TEST_F(HidiDecodingTest, TheFirstChangeTimeIsKeptUntilTheRepaint) {
    Decode(Record({0x90, 0x01, 0x01}), 500);
    Decode(Record({0x90, 0x02, 0x01}), 700);
    EXPECT_TRUE(state_->repaintPending.load());
    EXPECT_EQ(state_->firstChangeTime.load(), 500u);
    state_->repaintPending = false;  // the panel repainted
    Decode(Record({0x90, 0x03, 0x01}), 900);
    EXPECT_EQ(state_->firstChangeTime.load(), 900u);
}

TEST_F(HidiDecodingTest, TheCallbackIgnoresRecordsWhileThePanelIsClosed) {
    ControlPanelHidiState& shared = uControlPanelHidiState();
    const HidiInputRecord record = Record({0x90, 0x7E, 0x01});
    uSetControlPanelWindowOpen(false);
    uControlPanelHidiCallback(&record);
    EXPECT_EQ(shared.noteStates[0x7E].load(), 0);
    uSetControlPanelWindowOpen(true);
    uControlPanelHidiCallback(&record);
    EXPECT_EQ(shared.noteStates[0x7E].load(), 1);
    uSetControlPanelWindowOpen(false);
    shared.noteStates[0x7E] = 0;
}

TEST_F(HidiDecodingTest, ReaderExtractsOnlyTheExpectedStatusAndNeverReadsPastTheCount) {
    MX4_hidimsg_data_t message = Record({0x90, 0x05, 0x7F, 0x80}).message;
    reader_.Start(&message);
    std::uint8_t first = 0, second = 0;
    EXPECT_EQ(reader_.ControlChange(&first, &second), 1);
    EXPECT_EQ(log_.Count("Brindlebox: Failed to extract expected note Id and velocity at index 0.  "
                         "(isValid=1, cmd=144, req=176)  Packet: \n90,05,7f,80,"),
              1);
    EXPECT_EQ(reader_.NoteOn(&first, &second), 0);
    EXPECT_EQ(first, 0x05);
    EXPECT_EQ(second, 0x7F);
    EXPECT_EQ(reader_.CurrentStatus(), HidiMessageReader::kNoStatus);  // 0x80 has no room

    // A system-exclusive status whose argument would lie past the count.
    MX4_hidimsg_data_t sysex = Record({0x00, 0xF0, 0x17, 0x52}).message;
    reader_.Start(&sysex);
    EXPECT_EQ(reader_.Extract(0xF0, &first, &second), 1);
    EXPECT_EQ(reader_.SystemExclusive(&first, &second), 1);

    // Skip moves one byte on and forgets the status.
    MX4_hidimsg_data_t two = Record({0xB0, 0x90, 0x01, 0x02}).message;
    reader_.Start(&two);
    EXPECT_EQ(reader_.CurrentStatus(), 0xB0u);
    reader_.Skip();
    EXPECT_EQ(reader_.CurrentStatus(), 0x90u);
    EXPECT_EQ(reader_.position(), 1u);
}

}  // namespace
