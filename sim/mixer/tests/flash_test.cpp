/*
 * Checks the simulated flash at two levels. Chunks of 32 bytes gather in a buffer for one 256-byte
 * page and become readable only when that page is programmed: by its last chunk, by a chunk for
 * another page or by a flush. Above that, Install puts a parsed image into the flash, whole or in
 * part, and Check decides whether what is there could be started.
 */
#include "sim/mixer/flash.h"

#include <gtest/gtest.h>

namespace mixer {
namespace {

using namespace firmware;

// Goes through building and parsing, so that Install gets the table and the information record
// with matching checksums, not just the code.
ParsedImage MakeImage(Version version) {
    ImageContents contents;
    contents.version = version;
    contents.sections = StandardSections(version, 4096);
    std::vector<std::uint8_t> bytes;
    ParsedImage parsed;
    EXPECT_TRUE(BuildImage(contents, &bytes, nullptr));
    EXPECT_TRUE(ParseImage(bytes, &parsed, nullptr));
    return parsed;
}

std::vector<std::uint8_t> ReadBytes(const Flash& flash, std::uint32_t address, std::size_t n) {
    // The buffer starts as zeros, so a 0xFF seen by a test was really delivered by Read.
    std::vector<std::uint8_t> out(n);
    flash.Read(address, out);
    return out;
}

TEST(Flash, ProgramsAPageWhenItsLastChunkArrives) {
    Flash flash;
    const std::vector<std::uint8_t> chunk(32, 0xA5);
    // Seven chunks, at offsets 0 to 0xC0, leave the page one short; the eighth, at 0xE0, completes
    // it.
    for (std::uint32_t offset = 0; offset < 0xE0; offset += 32) {
        const ChunkWriteResult r = flash.WriteChunk(0x10000 + offset, chunk);
        EXPECT_TRUE(r.accepted);
        EXPECT_FALSE(r.pageComplete);
    }
    EXPECT_EQ(ReadBytes(flash, 0x10000, 1)[0], 0xFF) << "visible only once programmed";
    const ChunkWriteResult last = flash.WriteChunk(0x100E0, chunk);
    EXPECT_TRUE(last.pageComplete);
    EXPECT_EQ(ReadBytes(flash, 0x10000, 256), std::vector<std::uint8_t>(256, 0xA5));
    EXPECT_FALSE(flash.HasBufferedPage());
}

TEST(Flash, KeepsAPartPageUntilAnotherPageOrTheEndAndLosesItWithThePower) {
    const std::vector<std::uint8_t> chunk(32, 0x3C);
    Flash flash;
    flash.WriteChunk(0x20000, chunk);
    flash.WriteChunk(0x20100, chunk);  // another page: the first is programmed
    EXPECT_EQ(ReadBytes(flash, 0x20000, 1)[0], 0x3C);
    EXPECT_EQ(ReadBytes(flash, 0x20100, 1)[0], 0xFF);
    flash.Flush();
    EXPECT_EQ(ReadBytes(flash, 0x20100, 1)[0], 0x3C);

    flash.WriteChunk(0x30000, chunk);
    flash.DropBuffer();
    // The flush comes after the drop to show that nothing was left to program.
    flash.Flush();
    EXPECT_EQ(ReadBytes(flash, 0x30000, 1)[0], 0xFF);
}

TEST(Flash, RefusesChunksOutsideTheWritableFlash) {
    Flash flash;
    const std::vector<std::uint8_t> before = ReadBytes(flash, 0x3FE0, 32);
    const std::vector<std::uint8_t> chunk(32, 0);
    // The addresses cover the start, the last chunk below 0x4000, a chunk crossing 0x4000, one
    // running past the end, and one whose end wraps to 0x10 in 32 bits.
    for (std::uint32_t address : {0x0u, 0x3FE0u, 0x3FF0u, kFlashBytes - 16, 0xFFFFFFF0u})
        EXPECT_FALSE(flash.WriteChunk(address, chunk).accepted) << std::hex << address;
    flash.Flush();
    EXPECT_EQ(ReadBytes(flash, 0x3FE0, 32), before);
    // Two of these bytes lie beyond the end of the flash, where reads give 0xFF.
    EXPECT_EQ(ReadBytes(flash, kFlashBytes - 2, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST(Flash, BootCheckFollowsWhatTheFlashHolds) {
    const ParsedImage image = MakeImage({3, 1, 9});
    std::size_t total = 0;
    for (const Section& s : image.sections) total += s.data.size();

    Flash erased;
    EXPECT_FALSE(erased.Check().valid);

    struct Case {
        std::size_t written;
        bool valid;
    };
    // A count of 0 installs the whole image. The others stop one chunk early, 256 bytes into the
    // code after the 96-byte table and the 32-byte record, and right after the table.
    for (const Case& c : {Case{0, true}, Case{total, true}, Case{total - 32, false},
                          Case{96 + 32 + 256, false}, Case{96, false}}) {
        Flash flash;
        flash.Install(image, c.written);
        const BootCheck check = flash.Check();
        EXPECT_EQ(check.valid, c.valid) << c.written;
        // The version comes from the record in bytes 96 to 127, so it is known from 128 bytes on,
        // even where the check fails.
        if (c.written == 0 || c.written >= 128) {
            EXPECT_EQ(check.version, (Version{3, 1, 9})) << c.written;
        }
    }

    // A new table over an old firmware's sections does not check either (the table's page is
    // programmed when the next chunk goes to another page).
    Flash mixed;
    mixed.Install(MakeImage({1, 0, 0}), 0);
    // Only the new table and record go in; the old code stays and does not match the new
    // checksums.
    mixed.Install(MakeImage({1, 1, 0}), 96 + 32);
    EXPECT_FALSE(mixed.Check().valid);
}

}  // namespace
}  // namespace mixer
