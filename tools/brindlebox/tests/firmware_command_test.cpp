// brindlebox firmware as a user runs it, in virtual time on a machine root of its own: the
// reason a refused image is refused, the versions shown before an update and what happens on
// the way back to an older one, and the mixer's flash kept in the root between runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "driver/shared/firmware_layout.h"
#include "sim/include/brindlebox_sim.h"
#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;
using TempRoot = brindleboxtest::TempFolder;
using Bytes = std::vector<std::uint8_t>;

CommandResult Firmware(const TempRoot& root, std::vector<std::string> args, bool json = true) {
    args.insert(args.begin(), "firmware");
    if (json) args.insert(args.begin(), "--json");
    return brindleboxtest::RunVirtualBrindlebox(root.path(), std::move(args));
}

Bytes StandardImage(std::uint8_t major, std::uint8_t minor, std::uint32_t build) {
    std::size_t size = 0;
    EXPECT_EQ(bbsim_build_firmware_image(major, minor, build, 8192, nullptr, 0, &size), BBSIM_OK);
    Bytes image(size);
    EXPECT_EQ(bbsim_build_firmware_image(major, minor, build, 8192, image.data(), size, &size),
              BBSIM_OK);
    return image;
}

std::string AsText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

void PutLittle32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Seals the table's own CRC (entry 0) and the payload CRC again after a change to the table.
void Reseal(Bytes& b) {
    constexpr std::size_t kTable = 64;
    const std::uint32_t tableLength =
        firmware_layout::ReadEntry(std::span(b).subspan(kTable)).length;
    PutLittle32(b, kTable + 8,
                firmware_layout::SectionCrc(std::span(b).subspan(kTable + 12, tableLength - 12)));
    const std::uint32_t crc = firmware_layout::PayloadCrc(std::span(b).subspan(kTable));
    for (int i = 0; i < 4; ++i) b.at(60 + i) = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

std::string Said(const CommandResult& run) {
    return run.out + run.err;
}

// An image the updater's check refuses is refused before the machine starts, with the check's
// own reason in the message and in the JSON report's error, and nothing reaches the mixer. The
// last case's image passed the simulator's reading of images but not the updater's check, so it
// used to reach the updater and fail there with no reason at all.
TEST(BrindleboxFirmware, ARefusedImageSaysWhy) {
    TempRoot root;
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        const char* reason;
    };
    const Case cases[] = {
        {"another signature", [](Bytes& b) { b[0] = 'c'; }, "mismatch on copyright string"},
        {"another product", [](Bytes& b) { b[36] ^= 0x01; },
         "mismatch on file type or USB VID/PID/DID"},
        {"a payload CRC that does not match", [](Bytes& b) { b.back() ^= 0xFF; },
         "mismatch on checksum"},
        {"a section past the end of the flash",
         [](Bytes& b) {
             PutLittle32(b, 64 + 3 * 12, 0xFFFFFFE0u);  // the second code section's address
             Reseal(b);
         },
         "section index 3 at ffffffe0 with length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = StandardImage(1, 4, 7);
        c.damage(image);
        const std::string file = root.Write("image.bin", AsText(image));
        for (const bool json : {true, false}) {
            const CommandResult run = Firmware(root, {"--image", file}, json);
            EXPECT_EQ(run.exitStatus, 2) << Said(run);
            EXPECT_NE(Said(run).find(c.reason), std::string::npos) << Said(run);
            EXPECT_EQ(Said(run).find("flash write"), std::string::npos) << "the update never ran";
            if (json) {
                const auto report = ParseJson(run.out);
                ASSERT_TRUE(report.is_object()) << run.out;
                EXPECT_NE(report.value("error", std::string()).find(c.reason), std::string::npos);
            }
        }
    }
}

// Both versions are in the report before the update's outcome; the same version is written
// again with a note; an older one is refused, the mixer untouched, unless --allow-older.
TEST(BrindleboxFirmware, ShowsTheVersionsAndGoesBackOnlyWhenAllowed) {
    struct Case {
        const char* mixer;  // --mixer-version
        std::vector<std::string> more;
        int exitStatus;
        const char* change;  // version_change; nullptr: refused
        const char* says;    // in the text report (or the refusal)
        const char* after;   // the mixer's version in the next run
    };
    const Case cases[] = {
        {"1.2.100", {}, 0, "newer", "image                embedded, 1.3.0", "1.3.0"},
        {"1.3.0", {}, 0, "same", "the mixer already runs 1.3.0; writing it again", "1.3.0"},
        {"1.4.2",
         {},
         2,
         nullptr,
         "the image holds 1.3.0, older than the 1.4.2 the mixer runs; nothing was written",
         "1.4.2"},
        {"1.4.2", {"--allow-older"}, 0, "older", "this goes back from 1.4.2 to 1.3.0", "1.3.0"},
        {"1.2.100", {"--image", "@1.2.99"}, 2, nullptr, "older than the 1.2.100", "1.2.100"},
        {"1.2.100", {"--image", "@1.2.101"}, 0, "newer", ", 1.2.101 (", "1.2.101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mixer) + (c.more.empty() ? "" : " " + c.more.back()));
        TempRoot root;
        std::vector<std::string> args = {"--mixer-version", c.mixer};
        for (std::string arg : c.more) {
            if (arg[0] == '@') {
                unsigned major = 0, minor = 0, build = 0;
                ASSERT_EQ(std::sscanf(arg.c_str() + 1, "%u.%u.%u", &major, &minor, &build), 3);
                arg = root.Write("image.bin",
                                 AsText(StandardImage(static_cast<std::uint8_t>(major),
                                                      static_cast<std::uint8_t>(minor), build)));
            }
            args.push_back(arg);
        }
        const CommandResult text = Firmware(root, args, false);
        EXPECT_EQ(text.exitStatus, c.exitStatus) << Said(text);
        EXPECT_NE(Said(text).find(c.says), std::string::npos) << Said(text);
        if (c.change) {
            // The versions come first, then what the update did.
            const std::size_t before =
                text.out.find("mixer firmware       " + std::string(c.mixer));
            const std::size_t image = text.out.find("\nimage ");
            const std::size_t update = text.out.find("\nupdate ");
            EXPECT_LT(before, image) << text.out;
            EXPECT_LT(image, update) << text.out;
            EXPECT_NE(update, std::string::npos) << text.out;
        }
        // The next run finds the mixer as this one left it; in JSON, the same again.
        args.erase(args.begin(), args.begin() + 2);
        const CommandResult json = Firmware(root, args);
        const auto report = ParseJson(json.out);
        ASSERT_TRUE(report.is_object()) << json.out << json.err;
        if (c.change) {
            EXPECT_EQ(report["mixer_version_before"], c.after);
        } else {
            EXPECT_EQ(json.exitStatus, 2);
            EXPECT_NE(report.value("error", std::string()).find(c.says), std::string::npos);
        }
        const auto shown = ParseJson(Firmware(root, {"--show"}).out);
        EXPECT_EQ(shown["mixer_version_before"], c.after) << shown.dump();
    }
}

// The flash stays in the machine root: an update in one run is what the next run's mixer runs,
// --mixer-version replaces it, a damaged firmware starts the boot loader (which an update
// mends), and a file that is no flash at all ends in a message that names it and the way out.
TEST(BrindleboxFirmware, TheMixerKeepsItsFlashBetweenRuns) {
    TempRoot root;
    auto version = [&] {
        const auto report = ParseJson(Firmware(root, {"--show"}).out);
        return report["mixer_version_before"];
    };
    EXPECT_EQ(version(), "1.2.100");
    CommandResult run = Firmware(root, {});
    ASSERT_EQ(run.exitStatus, 0) << Said(run);
    EXPECT_EQ(version(), "1.3.0");
    ASSERT_EQ(Firmware(root, {"--mixer-version", "1.2.5", "--show"}).exitStatus, 0);
    EXPECT_EQ(version(), "1.2.5");

    // One bit of the firmware's code flipped in the stored flash.
    const std::string flash = root.path() + "/mixer-flash.bin";
    {
        std::fstream file(flash, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file);
        file.seekg(0x6005);
        const char byte = static_cast<char>(file.get() ^ 0x01);
        file.seekp(0x6005);
        file.put(byte);
    }
    run = Firmware(root, {"--show"}, false);
    EXPECT_EQ(run.exitStatus, 0) << Said(run);
    EXPECT_NE(run.out.find("none: the boot loader runs"), std::string::npos) << run.out;
    auto report = ParseJson(Firmware(root, {"--show"}).out);
    EXPECT_TRUE(report["mixer_version_before"].is_null()) << report.dump();
    EXPECT_EQ(report["boot_loader_before"], true);
    report = ParseJson(Firmware(root, {}).out);
    EXPECT_EQ(report["ok"], true) << report.dump();
    EXPECT_EQ(version(), "1.3.0");

    root.Write("mixer-flash.bin", std::string(1000, '\xFF'));
    run = Firmware(root, {"--show"}, false);
    EXPECT_EQ(run.exitStatus, 2) << Said(run);
    EXPECT_NE(run.err.find(flash), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("holds 1000 bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--mixer-version"), std::string::npos) << run.err;
    ASSERT_EQ(Firmware(root, {"--mixer-version", "1.2.7", "--show"}).exitStatus, 0);
    EXPECT_EQ(version(), "1.2.7");
}

// Counts read as words do, and the progress says its unit, in the text and in the JSON key.
TEST(BrindleboxFirmware, SaysCountsAndProgressInWords) {
    TempRoot root;
    const std::string file = root.Write("image.bin", AsText(StandardImage(1, 4, 7)));
    const CommandResult run = Firmware(root, {"--image", file}, false);
    ASSERT_EQ(run.exitStatus, 0) << Said(run);
    const std::size_t size = StandardImage(1, 4, 7).size();
    EXPECT_NE(run.out.find(", 1.4.7 (" + std::to_string(size) + " bytes)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" flash writes, progress reached 100%"), std::string::npos) << run.out;
    // The same image once more, in JSON.
    const auto again = ParseJson(Firmware(root, {"--image", file}).out);
    EXPECT_EQ(again["last_progress_percent"], 100) << again.dump();
    EXPECT_FALSE(again.contains("last_progress"));
}

}  // namespace
