// A loopback machine for one test (virtual time unless a test asks otherwise), hosts made on
// it, and the round trip the design predicts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/faults.h"
#include "platform/win32/tests/machine_root_fixture.h"
#include "sim/include/brindlebox_sim.h"
#include "sim/mixer/virtual_mixer.h"
#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/loopback_machine.h"

namespace asiohosttest {

using asiohost::AsioHost;
using asiohost::HostOptions;
using asiohost::HostReport;

// The playback delay in USB frames that the library sends with a buffer-size setting of
// `millisecs`: the setting's remainder modulo 3, none below 4.
inline std::uint32_t PlaybackDelayFrames(std::int32_t millisecs) {
    return millisecs < 4 ? 0 : static_cast<std::uint32_t>(millisecs % 3);
}

// The round trip a host measures through the mixer's loopback: from the output frame it
// writes in a buffer switch to the input frame in which it reads that frame back, both counted
// in the host's frames (every switch hands over one block of B input frames and takes B output
// frames).
//
// The buffer switch for kernel block b gives the host the capture half holding block b and
// takes the host's output, which the driver copies into ring block (b + 3) mod ringBlockCount:
// the input frame i = (b - 1)B + j and the output frame o = (b - 1)B + j of that switch stand
// for the same instant. From there the kernel's own arithmetic applies (see the streaming test
// of the kernel driver): the playback transfer that answers the capture of frame a starts at ring
// frame a + B + L (L the kernel's playback latency), so ring frame (b + 3)B + j leaves with the
// capture of frame o + 3B - L, L + 48 x delay frames later (delay: the playback delay in USB
// frames, 1 ms = 48 frames each); the mixer plays it kPlaybackLeadFrames after it arrives and
// its loopback captures it D frames after it played. L cancels:
//   round trip = 3B + 48 x delay + kPlaybackLeadFrames + D.
inline std::int64_t ExpectedRoundTrip(std::int32_t blockSamples, std::uint32_t delayUsbFrames,
                                      std::uint32_t loopbackDelay) {
    return 3 * std::int64_t{blockSamples} + 48 * std::int64_t{delayUsbFrames} +
           mixer::kPlaybackLeadFrames + loopbackDelay;
}

// The mixer's loopback delay when none is asked for.
inline std::uint32_t DefaultLoopbackDelay() {
    return asiohost::DefaultMixerConfig().loopback_delay_frames;
}

// Samples per block for a buffer-size setting of a multiple of 3 milliseconds: 16 per ms.
inline std::int32_t BlockSamplesFor(std::int32_t millisecs) {
    return 16 * millisecs;
}

// One machine root for the test program: the ASIO library, once installed and loaded, stays
// loaded until the program ends (driver_install.h), and its file lives in this root.
inline const win32sim::fixtures::TempMachineRoot& ProgramRoot() {
    static const win32sim::fixtures::TempMachineRoot root;
    return root;
}

class HostMachineTest : public ::testing::Test {
protected:
    void SetUp() override { StartMachine(); }
    void TearDown() override { StopMachine(); }

    // A fresh machine (kernel driver, mixer). Every stream on the kernel driver shares its
    // status block, so a case that needs a stream of its own from the start gets a machine of
    // its own.
    void StartMachine(int clock = BBSIM_CLOCK_VIRTUAL,
                      std::uint32_t loopbackDelay = DefaultLoopbackDelay()) {
        kernel::ResetFaults();
        machine_ = std::make_unique<asiohost::LoopbackMachine>();
        asiohost::LoopbackMachineOptions options;
        options.clock = clock;
        options.root = ProgramRoot().path();
        options.kernelDriverLibrary = ISOPUMP_LIBRARY;
        options.asioLibrary = ASIO_LIBRARY;
        options.controlPanelProgram = CONTROL_PANEL_PROGRAM;
        options.loopbackDelayFrames = loopbackDelay;
        std::string error;
        ASSERT_TRUE(machine_->Start(options, &error)) << error;
    }
    void StopMachine() {
        hosts_.clear();
        if (machine_) {
            EXPECT_EQ(machine_->Shutdown(), 0);
        }
        EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
        machine_.reset();
    }

    // A started host, kept until the machine stops.
    AsioHost* StartHost(HostOptions options = HostOptions::Loopback()) {
        hosts_.push_back(std::make_unique<AsioHost>(std::move(options)));
        AsioHost* host = hosts_.back().get();
        EXPECT_EQ(host->Start(), ASE_OK) << host->Report().error;
        return host;
    }
    // Closes a host and forgets it.
    HostReport CloseHost(AsioHost* host) {
        host->Close();
        HostReport report = host->Report();
        for (auto it = hosts_.begin(); it != hosts_.end(); ++it)
            if (it->get() == host) {
                hosts_.erase(it);
                break;
            }
        return report;
    }

    std::unique_ptr<asiohost::LoopbackMachine> machine_;
    std::vector<std::unique_ptr<AsioHost>> hosts_;
};

// A host test whose libraries write their log file: the flag file and the log folder exist
// below the program's machine root before the library logs its first line in this process.
class LoggingHostMachineTest : public HostMachineTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(LogFolder());
        ASSERT_TRUE(std::ofstream(Root() + "/c/temp/MarlEnableDebugLog.flag").good());
        HostMachineTest::SetUp();
    }

    static std::string Root() { return ProgramRoot().path(); }
    static std::string LogFolder() { return Root() + "/c/temp/MarlAsioLog"; }
    // The log file of the process with this identifier.
    static std::string LogOf(DWORD processId) {
        char name[64];
        std::snprintf(name, sizeof name, "/MarlAsioLogDLL_%06x.log",
                      static_cast<unsigned>(processId));
        return LogFolder() + name;
    }
    // This process's log as it stands.
    static std::string OwnLog() {
        std::ifstream in(LogOf(GetCurrentProcessId()), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A report's loopback and timing in one line, for failure messages.
inline std::string Describe(const HostReport& r) {
    return "blocks " + std::to_string(r.blocks) + ", late " + std::to_string(r.lateBlocks) +
           ", time-outs " + std::to_string(r.timeouts) + ", position errors " +
           std::to_string(r.positionErrors) + ", resets " + std::to_string(r.resets) + "/" +
           std::to_string(r.resetRequests) + ", checked " +
           std::to_string(r.loopback.framesChecked) + ", mismatches " +
           std::to_string(r.loopback.mismatches) + " (" + r.loopback.firstMismatch +
           "), round trip " + std::to_string(r.loopback.roundTripFrames) + ", error: " + r.error;
}

}  // namespace asiohosttest
