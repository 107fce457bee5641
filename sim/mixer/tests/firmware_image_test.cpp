/*
 * Builds firmware images, parses them back and spoils them to see what the parser refuses. An
 * image is a header followed by a payload, whose summary table leads to the information record and
 * the code sections. BuildImage adds the table and the record to the caller's sections, pads them
 * and fills in the checksums; ParseImage checks these and hands the sections out in order.
 * Corruption tests start from a good image, so a refusal comes from the one change made.
 */
#include "sim/mixer/firmware_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace mixer::firmware {
namespace {

std::vector<std::uint8_t> Build(const ImageContents& contents) {
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_TRUE(BuildImage(contents, &image, &error)) << error;
    return image;
}

// The two lengths cover both padding cases: 100 bytes have to grow to 128, while 64 bytes are two
// whole chunks already.
ImageContents TwoSections() {
    ImageContents contents;
    contents.version = {2, 5, 77};
    contents.sections = {{kCodeAddress, std::vector<std::uint8_t>(100, 0x11)},
                         {0x8000, std::vector<std::uint8_t>(64, 0x22)}};
    return contents;
}

TEST(BuildImage, MakesAnImageTheCheckAccepts) {
    const std::vector<std::uint8_t> image = Build(TwoSections());
    // The text has 31 characters, so comparing 32 bytes takes in its terminating zero as well.
    EXPECT_EQ(std::memcmp(image.data(), "Copyright 2024 Marl Corporation", 32), 0);
    EXPECT_EQ(image[31], 0);
    EXPECT_EQ(image[32], 0x02);
    // Two-byte header fields are stored with the high byte first.
    EXPECT_EQ((image[33] << 8) | image[34], kVendorId);
    EXPECT_EQ((image[35] << 8) | image[36], kProductId);
    EXPECT_EQ((image[37] << 8) | image[38], kDeviceRelease);
    EXPECT_EQ(image[39], 2);
    EXPECT_EQ(image[40], 5);

    ParsedImage parsed;
    std::string error;
    ASSERT_TRUE(ParseImage(image, &parsed, &error)) << error;
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(parsed.version, (Version{2, 5, 77}));
    // The table (padded to whole chunks with entries that end it), the information record and
    // the two code sections, each padded to whole chunks with 0xFF.
    ASSERT_EQ(parsed.sections.size(), 4u);
    EXPECT_EQ(parsed.sections[0].address, kSummaryTableAddress);
    // The table describes four sections, itself included, in 12-byte entries: 48 bytes. 96 is the
    // smallest size that is a whole number of both 12-byte entries and 32-byte chunks.
    EXPECT_EQ(parsed.sections[0].data.size(), 96u);
    EXPECT_EQ(parsed.sections[1].address, kInfoRecordAddress);
    Version record;
    EXPECT_TRUE(ReadInfoRecord(parsed.sections[1].data, &record));
    EXPECT_EQ(record, (Version{2, 5, 77}));
    EXPECT_EQ(parsed.sections[2].data.size(), 128u);
    EXPECT_EQ(parsed.sections[2].data[99], 0x11);
    EXPECT_EQ(parsed.sections[2].data[100], 0xFF);
    EXPECT_EQ(parsed.sections[3].address, 0x8000u);
    const TableEntry self = ReadEntry(parsed.sections[0].data);
    // The table's checksum is stored in its own first entry, so it is taken over what follows
    // those 12 bytes; otherwise storing it would change its own input.
    EXPECT_EQ(self.crc, SectionCrc(std::span(parsed.sections[0].data).subspan(12)));
}

TEST(BuildImage, RefusesSpecsThatMakeNoImage) {
    struct Case {
        const char* what;
        std::vector<Section> sections;
        unsigned year;
    };
    // Two address cases sit on the edge: 33 bytes placed 32 before the end are one too many, and
    // 0xFFFFFFE0 plus one chunk wraps to 0 in 32 bits, so a plain comparison of the sum would let
    // it through.
    const std::vector<Case> cases = {
        {"below the code area", {{kInfoRecordAddress, {1}}}, 24},
        {"not chunk-aligned", {{kCodeAddress + 4, {1}}}, 24},
        {"empty", {{kCodeAddress, {}}}, 24},
        {"past the flash", {{kFlashBytes - 32, std::vector<std::uint8_t>(33)}}, 24},
        {"beyond the flash", {{0xFFFFFFE0u, {1}}}, 24},
        {"overlapping",
         {{kCodeAddress, std::vector<std::uint8_t>(64)}, {kCodeAddress + 32, {1}}},
         24},
        {"three-digit year", {{kCodeAddress, {1}}}, 100},
    };
    for (const Case& c : cases) {
        ImageContents contents;
        contents.sections = c.sections;
        contents.year = c.year;
        std::vector<std::uint8_t> image;
        std::string error;
        EXPECT_FALSE(BuildImage(contents, &image, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    ImageContents many;
    // One-byte sections 32 bytes apart adjoin once padded, so only their number can be refused.
    // With the entries for the table and the record, 94 sections make 96 entries, or 1152 bytes,
    // which is exactly 36 chunks; 95 are too many.
    for (std::uint32_t i = 0; i < 95; ++i) many.sections.push_back({kCodeAddress + 32 * i, {1}});
    std::vector<std::uint8_t> image;
    EXPECT_FALSE(BuildImage(many, &image, nullptr));
    many.sections.pop_back();
    EXPECT_TRUE(BuildImage(many, &image, nullptr));
}

TEST(ParseImage, RejectsEveryCorruption) {
    const std::vector<std::uint8_t> good = Build(TwoSections());
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        bool fixPayloadCrc;
    };
    // Recomputes the payload checksum, stored high byte first in bytes 60 to 63. Without this a
    // spoilt payload would be stopped by that checksum and the checks on the table and the
    // sections would never be reached.
    auto fixCrc = [](std::vector<std::uint8_t>& image) {
        const std::uint32_t crc = PayloadCrc(std::span(image).subspan(kHeaderBytes));
        for (int i = 0; i < 4; ++i) image[60 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    };
    const std::vector<Case> cases = {
        {"signature", [](auto& i) { i[5] = 'X'; }, false},
        {"file type", [](auto& i) { i[32] = 3; }, false},
        {"vendor", [](auto& i) { i[34] ^= 1; }, false},
        {"release", [](auto& i) { i[38] ^= 1; }, false},
        {"payload size", [](auto& i) { i.push_back(0); }, false},
        {"payload byte", [](auto& i) { i.back() ^= 0x40; }, false},
        {"section byte", [](auto& i) { i.back() ^= 0x40; }, true},
        {"table entry", [](auto& i) { i[64 + 12 + 4] ^= 1; }, true},
        {"table length",
         [](auto& i) {
             // The length in a table entry is stored low byte first, so this claims at least 65535
             // bytes from a payload of 320.
             i[64 + 4] = 0xFF;
             i[64 + 5] = 0xFF;
         },
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image = good;
        c.spoil(image);
        if (c.fixPayloadCrc) fixCrc(image);
        ParsedImage parsed;
        EXPECT_FALSE(ParseImage(image, &parsed, nullptr)) << c.what;
    }
    std::vector<std::uint8_t> anyYear = good;
    // Bytes 12 and 13 are the last two digits of the year. No checksum is redone here, so the test
    // also shows that the payload checksum does not cover this text.
    anyYear[12] = '9';
    anyYear[13] = '7';
    ParsedImage parsed;
    EXPECT_TRUE(ParseImage(anyYear, &parsed, nullptr));
    // 70 bytes hold the 64-byte header and just 6 bytes of payload.
    EXPECT_FALSE(ParseImage(std::span(good).first(70), &parsed, nullptr));

    // A table shorter than one entry describes no section: accepted, as the updater does.
    std::vector<std::uint8_t> empty = good;
    // This is the low byte of the table's own length: 96 becomes 4, less than one 12-byte entry.
    empty[64 + 4] = 4;
    fixCrc(empty);
    ASSERT_TRUE(ParseImage(empty, &parsed, nullptr));
    EXPECT_TRUE(parsed.sections.empty());
}

TEST(StandardSections, DifferByVersionAndFillTheRequestedBytes) {
    const auto a = StandardSections({1, 2, 3}, 10000);
    const auto b = StandardSections({1, 3, 0}, 10000);
    ASSERT_EQ(a.size(), 2u);
    // The requested size is the sum over both sections, before BuildImage adds any padding.
    EXPECT_EQ(a[0].data.size() + a[1].data.size(), 10000u);
    EXPECT_EQ(a[1].address % 0x1000, 0u);
    EXPECT_NE(a[0].data, b[0].data);
    EXPECT_NE(a[1].data, b[1].data);
}

}  // namespace
}  // namespace mixer::firmware
