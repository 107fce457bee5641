// brindlebox stream as a user runs it, in virtual time on a fresh machine root: what it refuses
// to run with and says so before the machine starts, the recording's format by its name, and
// a report whose figures say what they count.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tools/brindlebox/tests/audio_file.h"
#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::NoiseSamples;
using brindleboxtest::ParseJson;
using brindleboxtest::ReadAudioFile;
using brindleboxtest::TempFolder;
using brindleboxtest::WriteAudioFile;
namespace fs = std::filesystem;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

CommandResult RunStream(const std::string& root, std::vector<std::string> args, bool json = false) {
    args.insert(args.begin(), "stream");
    if (json) args.insert(args.begin(), "--json");
    return brindleboxtest::RunVirtualBrindlebox(root, std::move(args));
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of the report's line with this label ("" when there is none).
std::string LineOf(const std::string& report, const std::string& label) {
    const std::regex line("(^|\n)" + label + " +([^\n]*)");
    std::smatch m;
    return std::regex_search(report, m, line) ? m[2].str() : std::string();
}

// A run that cannot go ahead: it says why and what to do (on standard error, or as the JSON
// object's error), exits with 2, starts no machine and leaves no recording behind.
TEST(BrindleboxStreamInput, IsCheckedBeforeAnythingRuns) {
    TempFolder files;
    const std::string dir = files.path();
    const std::string in = dir + "/in.wav";
    ASSERT_TRUE(WriteAudioFile(in, kWav16, 2, NoiseSamples(4800 * 2)));
    const std::string inBytes = Contents(in);
    std::vector<int> eleven = NoiseSamples(480 * 11);
    ASSERT_TRUE(WriteAudioFile(dir + "/eleven.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 11, eleven));
    ASSERT_TRUE(WriteAudioFile(dir + "/ten.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 10,
                               NoiseSamples(480 * 10)));
    ASSERT_TRUE(WriteAudioFile(dir + "/cd.wav", kWav16, 2, NoiseSamples(4410 * 2), 44100));
    ASSERT_TRUE(WriteAudioFile(dir + "/silent.wav", kWav16, 2, std::vector<int>(4800 * 2, 0)));
    files.Write("notes.wav", "not audio at all\n");
    ASSERT_EQ(symlink("in.wav", (dir + "/link.wav").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), (dir + "/hard.wav").c_str()), 0);
    fs::create_directory(dir + "/folder.wav");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;       // in the message
        const char* recordsTo;  // a path that must not exist afterwards, or nullptr
    };
    const std::string missing = dir + "/no/such/folder/out.wav";
    const Case cases[] = {
        {"nothing to play", {"--seconds", "1"}, "--play FILE", nullptr},
        {"nothing to play but a recording",
         {"--record", dir + "/out.wav"},
         "--play FILE",
         "out.wav"},
        {"a file that is not there", {"--play", dir + "/none.wav"}, "No such file", nullptr},
        {"a file that is not audio", {"--play", dir + "/notes.wav"}, "as audio", nullptr},
        {"another rate", {"--play", dir + "/cd.wav"}, "2 channels at 44100 Hz", nullptr},
        {"too many channels", {"--play", dir + "/eleven.wav"}, "11 channels at 48000 Hz", nullptr},
        {"silence", {"--play", dir + "/silent.wav"}, "silent throughout", nullptr},
        {"recording over the played file",
         {"--play", in, "--record", in},
         "is the file --play plays",
         nullptr},
        {"through another spelling",
         {"--play", in, "--record", dir + "/./folder.wav/../in.wav"},
         "is the file --play plays",
         nullptr},
        {"through a symbolic link",
         {"--play", in, "--record", dir + "/link.wav"},
         "is the file --play plays",
         nullptr},
        {"through a hard link",
         {"--play", in, "--record", dir + "/hard.wav"},
         "is the file --play plays",
         nullptr},
        {"a format that is not written",
         {"--play", in, "--record", dir + "/out.xyz"},
         "name it .wav, .w64, .rf64, .flac, .aiff, .aif, .au, .caf, .ogg, .oga, .opus, .mp3",
         "out.xyz"},
        {"no extension",
         {"--play", in, "--record", dir + "/out"},
         "it has none; name it .wav",
         "out"},
        {"a format that cannot hold the channels",
         {"--play", dir + "/ten.wav", "--record", dir + "/out.flac"},
         "cannot hold 10 channels; for 10 channels name the recording .wav, .w64, .rf64, .aiff",
         "out.flac"},
        {"a folder that is not there",
         {"--play", in, "--record", missing},
         "No such file or directory",
         nullptr},
        {"below a file", {"--play", in, "--record", in + "/out.wav"}, "Not a directory", nullptr},
        {"a folder", {"--play", in, "--record", dir + "/folder.wav"}, "it is not a file", nullptr},
        // Everything checks out, but the machine cannot start: the path was tried, and nothing
        // is left there.
        {"a machine that cannot start",
         {"--kernel-driver", dir + "/none.so", "--play", in, "--record", dir + "/out.wav"},
         "",
         "out.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool json : {false, true}) {
            SCOPED_TRACE(json ? "json" : "text");
            TempFolder root;
            const CommandResult run = RunStream(root.path(), c.args, json);
            EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
            if (json) {
                const auto report = ParseJson(run.out);
                EXPECT_TRUE(report.is_object() && report.value("ok", true) == false &&
                            report.value("error", "").find(c.says) != std::string::npos)
                    << run.out;
            } else {
                EXPECT_EQ(run.err.rfind("brindlebox stream: ", 0), 0u) << run.err;
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
                EXPECT_EQ(run.out, "");
            }
            if (c.says[0] != '\0') {
                // Refused before the machine started: nothing in its root.
                EXPECT_TRUE(fs::is_empty(root.path()));
            }
            if (c.recordsTo) {
                EXPECT_FALSE(fs::exists(dir + "/" + c.recordsTo));
            }
            EXPECT_EQ(Contents(in), inBytes);
        }
    }
}

// The extension names the container; the played samples go in unchanged where the container
// holds their encoding, else in the closest one it holds.
TEST(BrindleboxStreamRecording, TakesItsFormatFromItsName) {
    struct Case {
        const char* name;
        int played;    // the played file's format
        int recorded;  // the recording's
        bool exact;    // lossless: the samples come back as played
    };
    const Case cases[] = {
        {"out.flac", kWav16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"out.aiff", SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
        {"out.AIF", kWav16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"out.caf", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_CAF | SF_FORMAT_PCM_24, true},
        {"out.au", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
        {"out.w64", kWav16, SF_FORMAT_W64 | SF_FORMAT_PCM_16, true},
        // FLAC holds no floats: the widest integers it has.
        {"out.flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
        // A lossy source's samples are floats once decoded.
        {"out.wav", SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"out.ogg", kWav16, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"out.opus", kWav16, SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
        {"out.mp3", kWav16, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.played));
        TempFolder root;
        const std::string in = root.path() + "/in" +
                               ((c.played & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC  ? ".flac"
                                : (c.played & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? ".ogg"
                                                                                   : ".wav");
        const std::string out = root.path() + "/" + c.name;
        // Samples of 24 bits at most, which every lossless encoding here holds exactly.
        std::vector<int> samples = NoiseSamples(4800 * 2);
        for (int& s : samples) s &= ~0xFF;
        ASSERT_TRUE(WriteAudioFile(in, c.played, 2, samples));
        int format = 0, channels = 0;
        ASSERT_TRUE(ReadAudioFile(in, &format, &channels, &samples));  // as played

        const CommandResult run = RunStream(root.path(), {"--play", in, "--record", out}, true);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        const auto report = ParseJson(run.out);
        std::vector<int> recorded;
        ASSERT_TRUE(ReadAudioFile(out, &format, &channels, &recorded));
        EXPECT_EQ(format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.recorded);
        EXPECT_EQ(channels, 2);
        if (!c.exact) continue;
        const auto lag = report["round_trip_frames_measured"].get<std::size_t>();
        ASSERT_GE(recorded.size(), (lag + 4800) * 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(recorded[lag * 2 + i], samples[i]) << "sample " << i;
    }
}

// The report names frames where it counts frames and samples where it counts samples (of all
// channels), gives times beside frame counts, and says "1 channel".
TEST(BrindleboxStreamReport, CountsFramesAndSamplesAndSaysWhichItCounts) {
    struct Case {
        int channels;
        const char* bufferMillisecs;
        const char* blockSize;  // the "block size" line
        const char* roundTrip;  // how the "round trip" line begins
        const char* channelWord;
    };
    const Case cases[] = {
        {1, "8", "96 frames (2.00 ms, buffer setting 8 ms)", "460 frames (9.58 ms, ", "1 channel"},
        {3, "3", "48 frames (1.00 ms, buffer setting 3 ms)", "220 frames (4.58 ms, ", "3 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        TempFolder root;
        const std::string in = root.path() + "/in.wav";
        ASSERT_TRUE(WriteAudioFile(in, kWav16, c.channels, NoiseSamples(4800 * c.channels)));
        const std::vector<std::string> args = {"--play", in, "--buffer-ms", c.bufferMillisecs};
        const CommandResult text = RunStream(root.path(), args);
        ASSERT_EQ(text.exitStatus, 0) << text.out << text.err;
        const CommandResult json = RunStream(root.path(), args, true);
        ASSERT_EQ(json.exitStatus, 0) << json.out << json.err;
        const auto report = ParseJson(json.out);

        EXPECT_EQ(LineOf(text.out, "played"), in + ": 4800 frames (0.10 s), " + c.channelWord +
                                                  ", WAV (Microsoft), Signed 16 bit PCM");
        EXPECT_EQ(LineOf(text.out, "block size"), c.blockSize);
        EXPECT_EQ(LineOf(text.out, "round trip").rfind(c.roundTrip, 0), 0u) << text.out;
        // Every frame from the round trip on is checked, in every channel. (Two runs may
        // stop a block apart: each run's figures are compared with its own.)
        const auto frames = report["frames_checked"].get<std::uint64_t>();
        EXPECT_GE(frames, 4800u);
        EXPECT_EQ(report["samples_checked"].get<std::uint64_t>(), frames * c.channels);
        std::smatch checked;
        const std::string checkedLine = LineOf(text.out, "checked");
        ASSERT_TRUE(std::regex_match(checkedLine, checked,
                                     std::regex(std::string("([0-9]+) frames of ") + c.channelWord +
                                                ": the file and [0-9.]+ s of silence after it")))
            << text.out;
        EXPECT_EQ(LineOf(text.out, "audio"),
                  "bit for bit: " + std::to_string(std::stoull(checked[1].str()) * c.channels) +
                      " samples checked, 0 mismatches");
    }
}

// The same verdict as the demo's: the blocks the host was late for are counted, and the lost
// samples are the drivers' or the late host's.
TEST(BrindleboxStreamReport, CountsLateBlocksAndTellsWhoseTheLossesAre) {
    TempFolder root;
    const std::string in = root.path() + "/in.wav";
    ASSERT_TRUE(WriteAudioFile(in, kWav16, 2, NoiseSamples(4800 * 2)));
    const CommandResult text = RunStream(root.path(), {"--play", in});
    ASSERT_EQ(text.exitStatus, 0) << text.out << text.err;
    EXPECT_TRUE(std::regex_match(LineOf(text.out, "blocks"),
                                 std::regex("[0-9]+ delivered, 0 skipped, 0 timed out, 0 late")))
        << text.out;

    const CommandResult json = RunStream(root.path(), {"--play", in}, true);
    ASSERT_EQ(json.exitStatus, 0) << json.out << json.err;
    const auto report = ParseJson(json.out);
    EXPECT_EQ(report["late_blocks"], 0);
    EXPECT_EQ(report["skipped"], 0);
    EXPECT_EQ(report["samples_lost_drivers"], 0);
    EXPECT_EQ(report["samples_lost_host_late"], 0);
    EXPECT_EQ(report["mismatches"], 0);
    EXPECT_FALSE(report["drivers_at_fault"].get<bool>());
    EXPECT_TRUE(report["bit_exact"].get<bool>());
    EXPECT_TRUE(report["ok"].get<bool>());
}

// A file name is any bytes; the JSON report still is JSON.
TEST(BrindleboxStreamReport, NamesFilesOfAnyBytesInItsJson) {
    TempFolder root;
    const std::string in = root.path() + "/in\xff\xfe.wav";
    const std::string out = root.path() + "/out\xff.wav";
    ASSERT_TRUE(WriteAudioFile(in, kWav16, 1, NoiseSamples(4800)));
    const CommandResult run = RunStream(root.path(), {"--play", in, "--record", out}, true);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["play"], root.path() + "/in\uFFFD\uFFFD.wav");
    EXPECT_EQ(report["record"], root.path() + "/out\uFFFD.wav");
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
