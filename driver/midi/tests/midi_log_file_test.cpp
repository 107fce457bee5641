// The log file of a host process with both libraries loaded, as the multimedia service loads
// them: the device-control library and the MIDI driver each write it with their own code.
// This program holds one test only: the device-control library's log belongs to the process,
// which opens it once, under the machine root of the first test that logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/midi/install/midi_install.h"
#include "driver/midi/tests/midi_machine.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/module.h"
#include "platform/win32/system.h"

namespace miditest {
namespace {

class MidiLogFileTest : public MidiMachineTest {};

// Several threads in each library log at once: every line arrives whole and none is lost,
// including the device-control library's lines from before the MIDI driver was loaded.
TEST_F(MidiLogFileTest, BothLibrariesLogToOneFileFromSeveralThreads) {
    ASSERT_EQ(midiOutGetNumDevs(), 1u);  // loads the driver
    HMODULE midi = GetModuleHandleA(marlmidi::kInstalledMidiLibrary);
    HMODULE asio = GetModuleHandleA(marlmidi::kInstalledAsioLibrary);
    ASSERT_NE(midi, nullptr);
    ASSERT_NE(asio, nullptr);
    auto* driverProc = reinterpret_cast<DRIVERPROC*>(
        reinterpret_cast<void*>(GetProcAddress(midi, "DriverProc")));
    // With no mixer plugged in, every probe logs that the device list ran out.
    auto* probe = reinterpret_cast<std::int32_t (*)()>(
        reinterpret_cast<void*>(GetProcAddress(asio, "uMarlAudioIsDeviceAvailable")));
    ASSERT_NE(driverProc, nullptr);
    ASSERT_NE(probe, nullptr);

    constexpr int kThreadsPerLibrary = 3;
    constexpr int kCalls = 150;
    constexpr UINT kUnknownMessage = 0x0FF0;  // logged as an unknown driver message
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerLibrary; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < kCalls; ++n) driverProc(0, nullptr, kUnknownMessage, 0, 0);
        });
        threads.emplace_back([&] {
            for (int n = 0; n < kCalls; ++n) EXPECT_EQ(probe(), 0);  // no mixer
        });
    }
    for (std::thread& thread : threads) thread.join();

    char name[64];
    std::snprintf(name, sizeof name, "c/temp/MarlAsioLog/MarlAsioLogDLL_%06x.log",
                  static_cast<unsigned>(GetCurrentProcessId()));
    const std::string text = root_.Read(name);
    const std::string prefix = "Brindlebox: ";
    int unknown = 0, probes = 0, created = 0, attached = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "unfinished line at " << at;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        ASSERT_EQ(line.find(prefix, prefix.size()), std::string::npos) << line;
        const std::string body = line.substr(prefix.size());
        unknown += body == "MarlMidi DriverProc: DRV_????";
        probes += body == "OpenUsbDevice -- no more items";
        created += body == "Creating critical section";
        attached += body == "MarlMidi DllMain: attach";
    }
    EXPECT_EQ(unknown, kThreadsPerLibrary * kCalls);
    EXPECT_EQ(probes, kThreadsPerLibrary * kCalls);
    EXPECT_EQ(created, 1);  // written when the device-control library came, before the driver
    EXPECT_EQ(attached, 1);
}

}  // namespace
}  // namespace miditest
