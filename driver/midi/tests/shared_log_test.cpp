// The log file of a host process that has both libraries loaded: the device-control layer's
// diagnostic log and the MIDI driver's log write the same file, each through its own code and
// its own open of it, as two libraries of one process do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/asio/control/diag_log.h"
#include "driver/midi/midi_log.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

constexpr DWORD kProcessId = 0x2A7;
constexpr char kLogFile[] = "c/temp/MarlAsioLog/MarlAsioLogDLL_0002a7.log";

class SharedLogTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        root_.Write("c/temp/MarlEnableDebugLog.flag", "");
        root_.MakeFolder("c/temp/MarlAsioLog");
        root_.Write(kLogFile, "left over from an earlier process\n");
        root_.Age(kLogFile, std::chrono::hours(1));
    }
    std::string LogText() const { return root_.Read(kLogFile); }

    std::unique_ptr<ADiagnosticLog> control_ = std::make_unique<ADiagnosticLog>(kProcessId);
    std::unique_ptr<marlmidi::MidiLog> midi_ = std::make_unique<marlmidi::MidiLog>(kProcessId);
};

// Whichever library writes first starts the file afresh; the other one's lines join it and
// nothing either wrote is lost or written over.
TEST_F(SharedLogTest, BothLibrariesLinesArriveInTheOrderWritten) {
    for (bool midiFirst : {false, true}) {
        SCOPED_TRACE(midiFirst ? "MIDI driver first" : "device-control layer first");
        SetUp();
        control_ = std::make_unique<ADiagnosticLog>(kProcessId);
        midi_ = std::make_unique<marlmidi::MidiLog>(kProcessId);
        if (midiFirst) midi_->Line(2, "MarlMidi DllMain: attach");
        control_->Line(1, "Creating critical section");
        if (!midiFirst) midi_->Line(2, "MarlMidi DllMain: attach");
        control_->Bare(2, "(h)");
        midi_->Bare(2, "%02x ", 0x90);
        control_->Line(2, "uMarlAudioOpen()");
        midi_->Line(2, "MarlMidi DriverProc: DRV_????");
        const std::string attach = "Brindlebox: MarlMidi DllMain: attach\n";
        const std::string create = "Brindlebox: Creating critical section\n";
        EXPECT_EQ(LogText(), (midiFirst ? attach + create : create + attach) +
                                 "(h)90 "
                                 "Brindlebox: uMarlAudioOpen()\n"
                                 "Brindlebox: MarlMidi DriverProc: DRV_????\n");
    }
}

// The MIDI driver can leave the process and come back while the device-control layer stays:
// its new log joins the file again instead of starting it afresh.
TEST_F(SharedLogTest, AReloadedLibraryJoinsTheFileItLeft) {
    control_->Line(1, "Creating critical section");
    midi_->Line(2, "MarlMidi DllMain: detach");
    midi_.reset();
    marlmidi::MidiLog reloaded(kProcessId);
    reloaded.Line(2, "MarlMidi DllMain: attach");
    control_->Line(2, "MX_open");
    EXPECT_EQ(LogText(),
              "Brindlebox: Creating critical section\n"
              "Brindlebox: MarlMidi DllMain: detach\n"
              "Brindlebox: MarlMidi DllMain: attach\n"
              "Brindlebox: MX_open\n");
}

// Both libraries can leave the process, and either come back: its new log (first of the
// process again, the ready event gone with the others) joins what the process wrote.
TEST_F(SharedLogTest, ALibraryLoadedAgainAfterBothLeftJoinsTheFile) {
    for (bool midiBack : {false, true}) {
        SCOPED_TRACE(midiBack ? "MIDI driver back" : "device-control layer back");
        SetUp();
        control_ = std::make_unique<ADiagnosticLog>(kProcessId);
        midi_ = std::make_unique<marlmidi::MidiLog>(kProcessId);
        control_->Line(1, "Creating critical section");
        midi_->Line(2, "MarlMidi DllMain: detach");
        control_.reset();
        midi_.reset();
        if (midiBack) {
            marlmidi::MidiLog(kProcessId).Line(2, "MarlMidi DllMain: attach");
        } else {
            ADiagnosticLog(kProcessId).Line(1, "Creating critical section");
        }
        EXPECT_EQ(LogText(), std::string("Brindlebox: Creating critical section\n"
                                         "Brindlebox: MarlMidi DllMain: detach\n") +
                                 (midiBack ? "Brindlebox: MarlMidi DllMain: attach\n"
                                           : "Brindlebox: Creating critical section\n"));
    }
}

// Several threads in each library: every line arrives whole, each thread's lines in the order
// it wrote them, long lines too.
TEST_F(SharedLogTest, LinesFromBothLibrariesAndSeveralThreadsArriveWholeAndInOrder) {
    constexpr int kWritersPerLibrary = 3;
    constexpr int kLines = 200;
    const std::string tail(1500, 'x');  // longer than a line usually is
    std::vector<std::thread> threads;
    for (int t = 0; t < kWritersPerLibrary; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                control_->Line(1, "control %d line %d%s", t, n, n % 40 == 0 ? tail.c_str() : "");
        });
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                midi_->Line(1, "midi %d line %d%s", t, n, n % 40 == 0 ? tail.c_str() : "");
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::string text = LogText();
    const std::string prefix = "Brindlebox: ";
    std::map<std::string, int> next;  // "control 0" -> its next line number
    std::size_t at = 0;
    while (at < text.size()) {
        ASSERT_EQ(text.compare(at, prefix.size(), prefix), 0) << "at " << at;
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at + prefix.size(), end - at - prefix.size());
        char library[16] = {};
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%15s %d line %d", library, &t, &n), 3) << line;
        const std::string writer = std::string(library) + " " + std::to_string(t);
        EXPECT_EQ(n, next[writer]) << line;
        EXPECT_EQ(line, writer + " line " + std::to_string(n) + (n % 40 == 0 ? tail : ""));
        next[writer] = n + 1;
        at = end + 1;
    }
    ASSERT_EQ(next.size(), std::size_t{2 * kWritersPerLibrary});
    for (const auto& [writer, count] : next) EXPECT_EQ(count, kLines) << writer;
}

}  // namespace
