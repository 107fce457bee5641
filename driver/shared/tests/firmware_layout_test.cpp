#include "driver/shared/firmware_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_layout {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Big32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(FirmwareLayoutCrc, PayloadAndSectionCrcOfKnownBytes) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(PayloadCrc(abc), 0x352441C2u);
    EXPECT_EQ(SectionCrc(abc), 0xBC7DDB53u);
    EXPECT_EQ(PayloadCrc({}), 0u);
}

// Two sections given out of flash order: the image keeps the order given.
ImageLayout TwoSections() {
    ImageLayout layout;
    layout.majorVersion = 4;
    layout.minorVersion = 9;
    layout.build = 0x01020304;
    layout.year = 7;
    layout.vendorId = 0xFB1D;
    layout.productId = 0x0B0C;
    layout.release = 0x0100;
    layout.tableAddress = 0x4000;
    layout.sections = {{0x9000, {0xA1, 0xA2, 0xA3}}, {0x6000, Bytes(33, 0x5A)}};
    return layout;
}

TEST(FirmwareLayout, LaysOutHeaderTableAndPaddedSections) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(BuildImage(TwoSections(), &image, &error)) << error;
    // Header, a table of 8 entries (96 bytes), 32 and 64 bytes of sections.
    ASSERT_EQ(image.size(), 64u + 96 + 32 + 64);

    EXPECT_EQ(std::string(image.begin(), image.begin() + 32),
              std::string("Copyright 2007 Marl Corporation") + '\0');
    const Bytes fields(image.begin() + 32, image.begin() + 56);
    const Bytes expected = {0x02, 0xFB, 0x1D, 0x0B, 0x0C, 0x01, 0x00, 4, 9, 1, 2, 3,
                            4,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0};
    EXPECT_EQ(fields, expected);
    const Bytes payload(image.begin() + 64, image.end());
    EXPECT_EQ(Big32(image, 56), payload.size());
    EXPECT_EQ(Big32(image, 60), PayloadCrc(payload));

    const Bytes table(payload.begin(), payload.begin() + 96);
    const Bytes first(payload.begin() + 96, payload.begin() + 128);
    const Bytes second(payload.begin() + 128, payload.end());
    Bytes firstWanted = {0xA1, 0xA2, 0xA3};
    firstWanted.resize(32, 0xFF);
    Bytes secondWanted(33, 0x5A);
    secondWanted.resize(64, 0xFF);
    EXPECT_EQ(first, firstWanted);
    EXPECT_EQ(second, secondWanted);

    struct Entry {
        std::uint32_t address, length, crc;
    };
    const Entry entries[] = {
        {0x4000, 96, SectionCrc(std::span(table).subspan(kEntryBytes))},
        {0x9000, 32, SectionCrc(first)},
        {0x6000, 64, SectionCrc(second)},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        const TableEntry e = ReadEntry(std::span(table).subspan(k * kEntryBytes));
        EXPECT_EQ(e.address, entries[k].address) << k;
        EXPECT_EQ(e.length, entries[k].length) << k;
        EXPECT_EQ(e.crc, entries[k].crc) << k;
    }
    // The entries that fill the table out end it.
    for (std::size_t i = 3 * kEntryBytes; i < table.size(); ++i) EXPECT_EQ(table[i], 0) << i;
}

TEST(FirmwareLayout, TableGrowsByWholeEntriesAndChunks) {
    struct Case {
        std::size_t sections;
        std::size_t tableBytes;
    };
    for (const Case& c : {Case{0, 96}, Case{7, 96}, Case{8, 192}, Case{15, 192}, Case{16, 288}}) {
        EXPECT_EQ(TableBytes(c.sections), c.tableBytes) << c.sections;
        EXPECT_EQ(c.tableBytes % kChunkBytes, 0u);
    }
}

TEST(FirmwareLayout, TheLastChunkOfTheAddressSpaceIsUsable) {
    ImageLayout layout = TwoSections();
    layout.sections = {{0xFFFFFFE0u, Bytes(32, 1)}};
    Bytes image;
    std::string error;
    EXPECT_TRUE(BuildImage(layout, &image, &error)) << error;
    layout.tableAddress = 0xFFFFFFA0u;  // 96 bytes: the table ends where the section starts
    layout.sections = {{0x6000, Bytes(1, 1)}};
    EXPECT_TRUE(BuildImage(layout, &image, &error)) << error;
}

TEST(FirmwareLayout, RefusesLayoutsThatMakeNoImage) {
    struct Case {
        const char* what;
        std::uint32_t tableAddress;
        std::vector<Section> sections;
        unsigned year;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"year", 0x4000, {{0x6000, {1}}}, 100, "the year must have two digits"},
        {"empty", 0x4000, {{0x6000, {}}}, 24, "empty section at 0x6000"},
        {"unaligned",
         0x4000,
         {{0x6010, {1}}},
         24,
         "address 0x6010 is not a non-zero multiple of 32"},
        {"zero", 0x4000, {{0, {1}}}, 24, "address 0x0 is not a non-zero multiple of 32"},
        {"table at zero", 0, {}, 24, "address 0x0 is not a non-zero multiple of 32"},
        {"overlap",
         0x4000,
         {{0x6000, Bytes(33)}, {0x6040, {1}}, {0x6020, {1}}},
         24,
         "sections at 0x6000 and 0x6020 overlap"},
        {"over the table", 0x4000, {{0x4040, {1}}}, 24, "sections at 0x4000 and 0x4040 overlap"},
        {"past the address space",
         0x4000,
         {{0xFFFFFFE0u, Bytes(33)}},
         24,
         "section at 0xFFFFFFE0 runs past the address space"},
        {"table past the address space",
         0xFFFFFFC0u,
         {},
         24,
         "section at 0xFFFFFFC0 runs past the address space"},
    };
    for (const Case& c : cases) {
        ImageLayout layout = TwoSections();
        layout.tableAddress = c.tableAddress;
        layout.sections = c.sections;
        layout.year = c.year;
        Bytes image = {7};
        std::string error;
        EXPECT_FALSE(BuildImage(layout, &image, &error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        EXPECT_EQ(image, Bytes{7}) << c.what;  // untouched
    }
}

}  // namespace
}  // namespace firmware_layout
