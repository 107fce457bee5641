// brindlebox status as a user runs it, in virtual time on a fresh machine root: the mixer as it
// reports itself and its controls, the drivers with the settings stored by earlier runs, and a
// kernel that streamed nothing; and the same look with the mixer unplugged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"
#include "sim/mixer/control_surface.h"
#include "sim/mixer/identity.h"
#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;

CommandResult RunBrindlebox(const brindleboxtest::TempFolder& root, std::vector<std::string> args) {
    return brindleboxtest::RunVirtualBrindlebox(root.path(), std::move(args));
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

TEST(BrindleboxStatus, ShowsTheMixerAndTheDriversAsTheyAreWithoutStreaming) {
    brindleboxtest::TempFolder root;
    // Settings stored by earlier runs, one through the drivers, one in the registry.
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"settings", "BufferSizeMillisecs", "4"},
          std::vector<std::string>{"settings", "MidiOutChannel", "9"}}) {
        const CommandResult run = RunBrindlebox(root, change);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    }
    const CommandResult run = RunBrindlebox(root, {"--json", "status"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_TRUE(report["ok"].get<bool>());
    EXPECT_EQ(report["threads_left"], 0);

    // The mixer as the simulator made it.
    bbsim_mixer_config mixer;
    bbsim_mixer_config_init(&mixer);
    const auto& device = report["device"];
    EXPECT_TRUE(device["available"].get<bool>());
    EXPECT_EQ(device["vendor_id"], Hex4(mixer::kVendorId));
    EXPECT_EQ(device["product_id"], Hex4(mixer::kProductId));
    EXPECT_EQ(device["firmware"], std::to_string(mixer.firmware_major) + "." +
                                      std::to_string(mixer.firmware_minor) + "." +
                                      std::to_string(mixer.firmware_build));
    EXPECT_FALSE(device["boot_loader"].get<bool>());
    // Every control of the mixer with the value it leaves the factory with, once each.
    const auto& controls = report["controls"];
    ASSERT_EQ(controls.size(), mixer::kControls.size()) << controls.dump();
    for (const mixer::ControlInfo& c : mixer::kControls) {
        SCOPED_TRACE(c.controller);
        int found = 0;
        for (const auto& entry : controls) {
            if (entry["controller"] != c.controller) continue;
            ++found;
            EXPECT_EQ(entry["value"], c.initial);
        }
        EXPECT_EQ(found, 1);
    }

    const auto& drivers = report["drivers"];
    ASSERT_EQ(drivers["asio"].size(), 1u) << drivers.dump();
    EXPECT_EQ(drivers["asio"][0]["driver_name"], "Marl Brindlebox");
    EXPECT_EQ(drivers["asio"][0]["version"], 1);
    EXPECT_EQ(drivers["midi"]["inputs"], 1);
    EXPECT_EQ(drivers["midi"]["outputs"], 1);
    EXPECT_FALSE(drivers["midi"]["version"].get<std::string>().empty());
    EXPECT_EQ(drivers["buffer_millisecs"], 4);

    // The kernel streams at the stored buffer size (4 ms: 48-sample blocks) but never streamed.
    const auto& kernel = report["kernel"];
    EXPECT_FALSE(kernel["streaming"].get<bool>());
    EXPECT_EQ(kernel["streaming_clients"], 0);
    EXPECT_EQ(kernel["blocks"], 0);
    EXPECT_EQ(kernel["block_frames"], 48);
    EXPECT_EQ(kernel["midi_out_channel"], 9);
    EXPECT_EQ(kernel["midi_in_channel"], 1);
    for (const char* counted : {"reads", "writes"})
        for (const auto& count : kernel["statistics"][counted]) EXPECT_EQ(count, 0) << counted;
    EXPECT_EQ(kernel["statistics"]["user_slips"], 0);

    const auto& settings = report["settings"];
    EXPECT_EQ(settings["BufferSizeMillisecs"]["value"], 4);
    EXPECT_TRUE(settings["BufferSizeMillisecs"]["stored"].get<bool>());
    EXPECT_EQ(settings["MidiOutChannel"]["value"], 9);
    EXPECT_TRUE(settings["MidiOutChannel"]["stored"].get<bool>());
    EXPECT_FALSE(settings["MidiInChannel"]["stored"].get<bool>());
}

// The text says so in words, with its counts in the right number.
TEST(BrindleboxStatus, TheTextCountsInWords) {
    brindleboxtest::TempFolder root;
    const CommandResult run = RunBrindlebox(root, {"status"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    for (const char* says : {"25 controls reported by the mixer", "1 input port and 1 output port",
                             "not streaming, 0 streaming clients, 0 blocks",
                             "Deck 3 phono sensitivity", "result               ok"})
        EXPECT_NE(run.out.find(says), std::string::npos) << says << "\n" << run.out;
}

TEST(BrindleboxStatus, WithoutAMixerSaysSoAndShowsTheDrivers) {
    brindleboxtest::TempFolder root;
    CommandResult run = RunBrindlebox(root, {"--json", "status", "--no-mixer"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_FALSE(report["device"]["available"].get<bool>());
    EXPECT_TRUE(report["controls"].is_null());
    EXPECT_TRUE(report["kernel"].is_null());
    EXPECT_EQ(report["drivers"]["asio"][0]["version"], 1);
    EXPECT_EQ(report["settings"]["BufferSizeMillisecs"]["value"], 8);
    EXPECT_EQ(report["threads_left"], 0);

    run = RunBrindlebox(root, {"status", "--no-mixer"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("no mixer"), std::string::npos) << run.out;
}

}  // namespace
