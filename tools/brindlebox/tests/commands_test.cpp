// The brindlebox command as a user runs it, in virtual time, each run on a machine root of its
// own: the demo's report, a file streamed through the loopback and recorded, a firmware update,
// and settings that stay between runs.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"
#include "tools/brindlebox/tests/audio_file.h"
#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::NoiseSamples;
using brindleboxtest::ParseJson;
using brindleboxtest::ReadAudioFile;
using brindleboxtest::WriteAudioFile;
using TempRoot = brindleboxtest::TempFolder;

CommandResult RunBrindlebox(std::vector<std::string> args) {
    args.insert(args.begin(), BRINDLEBOX);
    return brindleboxtest::RunCommand(args);
}

TEST(BrindleboxDemo, StreamsBitExactAndReportsTheRoundTrip) {
    struct Case {
        const char* bufferMillisecs;  // nullptr: the stored default (8 ms)
        int blockSamples;
        // 3 blocks, 48 per USB frame of playback delay (the setting modulo 3 from 4 ms on),
        // the mixer's 12-frame playback lead and its 64-frame loopback.
        int roundTrip;
        // What the driver reports: the round trip but for the mixer's lead and loopback.
        int reported;
    };
    for (const Case& c :
         {Case{nullptr, 96, 460, 384}, Case{"3", 48, 220, 144}, Case{"4", 48, 268, 192}}) {
        SCOPED_TRACE(c.bufferMillisecs ? c.bufferMillisecs : "stored");
        TempRoot root;
        std::vector<std::string> args = {"--json", "--virtual-time", "--root", root.path(),
                                         "demo",   "--seconds",      "2"};
        if (c.bufferMillisecs) args.insert(args.end(), {"--buffer-ms", c.bufferMillisecs});
        const CommandResult run = RunBrindlebox(args);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        const auto report = ParseJson(run.out);
        EXPECT_TRUE(report["bit_exact"].get<bool>());
        EXPECT_EQ(report["block_frames"], c.blockSamples);
        EXPECT_GT(report["blocks"].get<int>(), 2 * 48000 / c.blockSamples * 8 / 10);
        EXPECT_EQ(report["skipped"], 0);
        EXPECT_EQ(report["timeouts"], 0);
        EXPECT_EQ(report["round_trip_frames_measured"], c.roundTrip);
        EXPECT_EQ(report["round_trip_frames_reported"], c.reported);
        EXPECT_EQ(report["samples_lost_drivers"], 0);
        EXPECT_EQ(report["samples_lost_host_late"], 0);
        EXPECT_FALSE(report["drivers_at_fault"].get<bool>());
        EXPECT_TRUE(report["ok"].get<bool>());
        EXPECT_EQ(report["hidi_controls_arrived"], 3);
        EXPECT_EQ(report["midi_controls_arrived"], 3);
        EXPECT_EQ(report["midi_output_received"], "90 3C 7F B0 16 40 F0 7E 7F 06 01 F7 80 3C 00");
        EXPECT_EQ(report["device"]["firmware"], "1.2.100");
        EXPECT_EQ(report["threads_left"], 0);
    }
}

// A 16-bit stereo file and a 24-bit file of three channels come back sample for sample, one
// round trip late, with silence before.
TEST(BrindleboxStream, TheRecordingIsThePlayedFileAfterTheRoundTrip) {
    struct Case {
        int format;
        int channels;
        int frames;
    };
    for (const Case& c : {Case{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 24000},
                          Case{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 10000}}) {
        SCOPED_TRACE(c.channels);
        TempRoot root;
        const std::string in = root.path() + "/in.wav";
        const std::string out = root.path() + "/out.wav";
        std::vector<int> samples = NoiseSamples(static_cast<std::size_t>(c.frames) * c.channels);
        ASSERT_TRUE(WriteAudioFile(in, c.format, c.channels, samples));
        int inFormat = 0, inChannels = 0;
        ASSERT_TRUE(ReadAudioFile(in, &inFormat, &inChannels, &samples));  // as the file holds them

        const CommandResult run = RunBrindlebox({"--json", "--virtual-time", "--root", root.path(),
                                                 "stream", "--play", in, "--record", out});
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        const auto report = ParseJson(run.out);
        EXPECT_TRUE(report["bit_exact"].get<bool>());
        const int lag = report["round_trip_frames_measured"].get<int>();
        EXPECT_EQ(lag, 460);

        int channels = 0, format = 0;
        std::vector<int> recorded;
        ASSERT_TRUE(ReadAudioFile(out, &format, &channels, &recorded));
        EXPECT_EQ(format, c.format);
        ASSERT_EQ(channels, c.channels);
        ASSERT_GE(recorded.size(), samples.size() + static_cast<std::size_t>(lag) * c.channels);
        for (std::size_t i = 0; i < static_cast<std::size_t>(lag) * c.channels; ++i)
            ASSERT_EQ(recorded[i], 0) << "sample " << i;
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(recorded[i + static_cast<std::size_t>(lag) * c.channels], samples[i])
                << "sample " << i;
    }
}

TEST(BrindleboxStream, RefusesAFileAtAnotherRate) {
    TempRoot root;
    const std::string in = root.path() + "/in.wav";
    ASSERT_TRUE(WriteAudioFile(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                               std::vector<int>(100, 1 << 20), 44100));
    const CommandResult run =
        RunBrindlebox({"--virtual-time", "--root", root.path(), "stream", "--play", in});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("44100 Hz"), std::string::npos) << run.err;
}

TEST(BrindleboxFirmware, UpdatesTheMixerToTheEmbeddedVersion) {
    TempRoot root;
    const CommandResult run =
        RunBrindlebox({"--json", "--virtual-time", "--root", root.path(), "firmware"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    EXPECT_EQ(report["mixer_version_before"], "1.2.100");
    EXPECT_EQ(report["mixer_version_after"], report["embedded_version"]);
    EXPECT_NE(report["embedded_version"], "1.2.100");
    EXPECT_EQ(report["last_progress_percent"], 100);
    EXPECT_GT(report["flash_writes"].get<int>(), 0);
}

// An image file of another version is installed, and the mixer restarts into it.
TEST(BrindleboxFirmware, UpdatesTheMixerFromAnImageFile) {
    TempRoot root;
    std::size_t size = 0;
    ASSERT_EQ(bbsim_build_firmware_image(1, 4, 7, 8192, nullptr, 0, &size), BBSIM_OK);
    std::string bytes(size, '\0');
    ASSERT_EQ(bbsim_build_firmware_image(
                  1, 4, 7, 8192, reinterpret_cast<std::uint8_t*>(bytes.data()), size, &size),
              BBSIM_OK);
    const std::string image = root.Write("new.bin", bytes);
    const CommandResult run = RunBrindlebox(
        {"--json", "--virtual-time", "--root", root.path(), "firmware", "--image", image});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    EXPECT_EQ(report["image"], image);
    EXPECT_EQ(report["mixer_version_after"], "1.4.7");
}

// A named file that cannot be an image is refused before the machine starts, so nothing reaches
// the mixer; an empty file is not taken for "no file" (which would flash the built-in image).
TEST(BrindleboxFirmware, AFileThatIsNoImageIsRefusedBeforeAnythingRuns) {
    TempRoot root;
    root.Write("empty.bin", "");
    root.Write("bad.bin", std::string(4096, '\x5A'));
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"empty.bin", "is empty"}, Case{"bad.bin", "not a firmware image"},
                          Case{".", "directory"}, Case{"missing.bin", "missing.bin"}}) {
        SCOPED_TRACE(c.file);
        const std::string image = root.path() + "/" + c.file;
        const CommandResult run = RunBrindlebox(
            {"--json", "--virtual-time", "--root", root.path(), "firmware", "--image", image});
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
        const std::string said = run.out + run.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("flash_writes"), std::string::npos) << "the update never ran";
    }
}

// A bad argument exits with 2, as the README says, whatever the parser's own code for it; only
// the help is a success.
TEST(BrindleboxArguments, ABadArgumentExitsWithTwo) {
    TempRoot root;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : {Case{{"--no-such-option"}, 2}, Case{{"demo", "--seconds", "many"}, 2},
                          Case{{"no-such-command"}, 2}, Case{{"firmware", "--image"}, 2},
                          Case{{"--help"}, 0}, Case{{"firmware", "--help"}, 0}}) {
        std::vector<std::string> args = {"--virtual-time", "--root", root.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult run = RunBrindlebox(args);
        EXPECT_EQ(run.exitStatus, c.status) << c.args.front() << "\n" << run.out << run.err;
    }
}

TEST(BrindleboxSettings, AChangedSettingStaysForTheNextRun) {
    TempRoot root;
    const std::vector<std::string> base = {"--json", "--virtual-time", "--root", root.path(),
                                           "settings"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return RunBrindlebox(args);
    };
    CommandResult run = with({});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    auto all = ParseJson(run.out)["settings"];
    EXPECT_EQ(all.size(), 6u);
    EXPECT_EQ(all["BufferSizeMillisecs"]["value"], 8);
    EXPECT_EQ(all["BeatClockPassThroughSend"]["value"], 0);

    struct Change {
        const char* name;
        const char* value;
        int status;  // 2: refused before anything changed
    };
    for (const Change& c :
         {Change{"BufferSizeMillisecs", "4", 0}, Change{"MidiOutChannel", "9", 0},
          Change{"BeatClockPassThroughSend", "1", 0}, Change{"BufferSizeMillisecs", "51", 2},
          Change{"MidiInChannel", "0", 2}, Change{"NoSuchSetting", "1", 2}}) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        run = with({c.name, c.value});
        EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
    }
    run = with({});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    all = ParseJson(run.out)["settings"];
    EXPECT_EQ(all["BufferSizeMillisecs"]["value"], 4);
    EXPECT_TRUE(all["BufferSizeMillisecs"]["stored"].get<bool>());
    EXPECT_EQ(all["MidiOutChannel"]["value"], 9);
    EXPECT_EQ(all["MidiInChannel"]["value"], 1);
    EXPECT_EQ(all["BeatClockPassThroughSend"]["value"], 1);

    // The demo streams at the stored buffer size.
    run = RunBrindlebox(
        {"--json", "--virtual-time", "--root", root.path(), "demo", "--seconds", "1"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(ParseJson(run.out)["block_frames"], 48);
}

TEST(BrindleboxMidi, ControlsMovedAtTheMixerArriveAndSentBytesReachIt) {
    TempRoot root;
    const CommandResult run = RunBrindlebox({"--json", "--virtual-time", "--root", root.path(),
                                             "midi", "--move", "22=100", "--send", "90 3C 7F",
                                             "--sysex", "F0 7E 7F 06 01 F7", "--listen", "200"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    EXPECT_EQ(report["midi_inputs"].size(), 1u);
    EXPECT_EQ(report["midi_outputs"][0]["name"], "Marl Brindlebox");
    EXPECT_EQ(report["mixer_received"], "90 3C 7F F0 7E 7F 06 01 F7");
    bool arrived = false;
    for (const auto& e : report["arrived"]) arrived = arrived || e["bytes"] == "B0 16 64";
    EXPECT_TRUE(arrived) << report["arrived"].dump();
}

}  // namespace
