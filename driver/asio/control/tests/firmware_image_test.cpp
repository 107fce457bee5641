// The firmware image check on images built here from small section lists, and the two CRCs.
#include "driver/asio/control/firmware_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/asio/control/tests/log_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kFailed[] = "Firmware load failed";

void PutBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void PutLittleEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

struct Section {
    std::uint32_t address;
    Bytes data;
};

// `chunks` whole 32-byte chunks of content that differs from section to section.
Bytes Content(std::size_t chunks, std::uint8_t seed) {
    Bytes data(chunks * kFirmwareChunkBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 5));
    return data;
}

// Recomputes the table's CRC in entry 0 from the table's own length.
void SealTable(Bytes& image) {
    const std::uint32_t tableLength = GetLittleEndian(image, 64 + 4);
    PutLittleEndian(image, 64 + 8, FirmwareSectionCrc(image.data() + 76, tableLength - 12));
}

// Recomputes the payload size and CRC in the header.
void SealPayload(Bytes& image) {
    PutBigEndian(image, 56, static_cast<std::uint32_t>(image.size() - 64), 4);
    PutBigEndian(image, 60, FirmwarePayloadCrc(image.data() + 64, image.size() - 64), 4);
}

// The header for a payload to follow.
Bytes Header(const char* year = "24") {
    Bytes image(64, 0);
    const std::string signature = std::string("Copyright 20") + year + " Marl Corporation";
    std::copy(signature.begin(), signature.end(), image.begin());
    image[32] = kFirmwareFileType;
    PutBigEndian(image, 33, kBrindleboxUsbIdentity.vendorId, 2);
    PutBigEndian(image, 35, kBrindleboxUsbIdentity.productId, 2);
    PutBigEndian(image, 37, kBrindleboxUsbIdentity.release, 2);
    image[39] = 1;
    image[40] = 3;
    return image;
}

// An image of the sections after its table. The table ends with an entry of address 0 and is
// filled to a whole number of chunks (and entries): 96 bytes per 8 entries.
Bytes BuildImage(const std::vector<Section>& sections, const char* year = "24") {
    Bytes image = Header(year);
    const std::size_t entries = sections.size() + 2;
    const std::size_t tableLength = (entries * 12 + 95) / 96 * 96;
    image.resize(64 + tableLength, 0);
    PutLittleEndian(image, 64, 0x4000);
    PutLittleEndian(image, 68, static_cast<std::uint32_t>(tableLength));
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Bytes& data = sections[k].data;
        const std::size_t entry = 64 + 12 * (k + 1);
        PutLittleEndian(image, entry, sections[k].address);
        PutLittleEndian(image, entry + 4, static_cast<std::uint32_t>(data.size()));
        PutLittleEndian(image, entry + 8, FirmwareSectionCrc(data.data(), data.size()));
        image.insert(image.end(), data.begin(), data.end());
    }
    SealTable(image);
    SealPayload(image);
    return image;
}

// The three-section image most cases start from: the table (96 bytes), then sections 1 to 3.
const std::vector<Section>& StandardSections() {
    static const std::vector<Section> sections = {
        {0x5000, Content(1, 1)}, {0x6000, Content(4, 2)}, {0x8000, Content(2, 3)}};
    return sections;
}
constexpr std::size_t kTableLength = 96;
constexpr std::size_t kSection1Offset = 64 + kTableLength;
constexpr std::size_t kSection2Offset = kSection1Offset + 32;
constexpr std::size_t kSection3Offset = kSection2Offset + 128;

// Entry k's byte offset in an image.
constexpr std::size_t EntryAt(std::size_t k) {
    return 64 + 12 * k;
}

std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

class FirmwareImageTest : public win32sim::fixtures::MachineRootTest {
protected:
    FirmwareImageCheck Check(const Bytes& image,
                             const FirmwareUsbIdentity& identity = kBrindleboxUsbIdentity) {
        return CheckFirmwareImage(image.data(), image.size(), identity);
    }
    int Lines(const std::string& text) const { return log_.Count("Brindlebox: " + text + "\n"); }

    controltest::LogCapture log_{root_};
};

TEST(FirmwareCrcTest, KnownVectors) {
    struct Case {
        std::string bytes;
        std::uint32_t payloadCrc;
        std::uint32_t sectionCrc;
    };
    const Case cases[] = {
        {"", 0x00000000, 0xFFFFFFFF},
        {"abc", 0x352441C2, 0xBC7DDB53},
        {"123456789", 0xCBF43926, 0x9B63D02C},
        {std::string(32, '\0'), 0x190A55AD, 0x4A55AF67},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(FirmwarePayloadCrc(bytes, c.bytes.size()), c.payloadCrc) << c.bytes;
        EXPECT_EQ(FirmwareSectionCrc(bytes, c.bytes.size()), c.sectionCrc) << c.bytes;
    }
}

TEST_F(FirmwareImageTest, AValidImageIsAcceptedWithItsSections) {
    const Bytes image = BuildImage(StandardSections());
    const FirmwareImageCheck check = Check(image);
    ASSERT_TRUE(check.accepted);
    EXPECT_EQ(check.tableOffset, 64u);
    EXPECT_EQ(check.payloadSize, image.size() - 64);
    EXPECT_EQ(check.tableLength, kTableLength);
    EXPECT_EQ(check.header.majorVersion, 1);
    EXPECT_EQ(check.header.minorVersion, 3);
    EXPECT_EQ(Lines("Firmware to be loaded major.minor version: 1.3"), 1);
    EXPECT_EQ(log_.Count(kFailed), 0);

    // The table, then the three sections; the entry that ends the table is not a section.
    ASSERT_EQ(check.sections.size(), 4u);
    EXPECT_EQ(check.sections[0].address, 0x4000u);
    EXPECT_EQ(check.sections[0].length, kTableLength);
    EXPECT_EQ(check.sections[0].offset, 64u);
    EXPECT_EQ(check.sections[0].crc, FirmwareSectionCrc(image.data() + 76, kTableLength - 12));
    const std::size_t offsets[] = {kSection1Offset, kSection2Offset, kSection3Offset};
    for (std::size_t k = 1; k < 4; ++k) {
        const Section& section = StandardSections()[k - 1];
        const FirmwareSection& parsed = check.sections[k];
        EXPECT_EQ(parsed.address, section.address) << k;
        EXPECT_EQ(parsed.length, section.data.size()) << k;
        EXPECT_EQ(parsed.offset, offsets[k - 1]) << k;
        EXPECT_EQ(parsed.crc, FirmwareSectionCrc(section.data.data(), section.data.size())) << k;
    }
}

TEST_F(FirmwareImageTest, TheSmallestImageIsTheHeaderAndEntryZero) {
    // 76 bytes: a valid header and an entry 0 whose length is below one entry (an empty table).
    Bytes image = Header();
    image.resize(76, 0);
    PutLittleEndian(image, 64, 0x4000);
    PutLittleEndian(image, 68, 11);
    SealPayload(image);
    const FirmwareImageCheck accepted = Check(image);
    EXPECT_TRUE(accepted.accepted);
    EXPECT_TRUE(accepted.sections.empty());
    EXPECT_EQ(accepted.payloadSize, 12u);

    const std::string line =
        "Firmware load failed -- obvious error, firmare image smaller than or eq to header size "
        "plus table section size";
    EXPECT_FALSE(CheckFirmwareImage(image.data(), 75, kBrindleboxUsbIdentity).accepted);
    EXPECT_EQ(Lines(line), 1);
    EXPECT_FALSE(CheckFirmwareImage(image.data(), 0, kBrindleboxUsbIdentity).accepted);
    EXPECT_FALSE(CheckFirmwareImage(nullptr, 4096, kBrindleboxUsbIdentity).accepted);
    EXPECT_EQ(Lines(line), 3);
}

TEST_F(FirmwareImageTest, AnyTwoYearDigitsAreAccepted) {
    for (const char* year : {"00", "09", "24", "99"})
        EXPECT_TRUE(Check(BuildImage(StandardSections(), year)).accepted) << year;
    EXPECT_EQ(log_.Count(kFailed), 0);
}

TEST_F(FirmwareImageTest, AnyOtherChangeInTheSignatureIsRejected) {
    // The first and last characters, the fixed century digits around the wildcards, one in
    // the maker's name and the terminating zero byte.
    for (std::size_t at : {0u, 10u, 11u, 14u, 20u, 30u, 31u}) {
        Bytes image = BuildImage(StandardSections());
        image[at] ^= 0x01;
        EXPECT_FALSE(Check(image).accepted) << at;
    }
    EXPECT_EQ(Lines("Firmware load failed -- mismatch on copyright string"), 7);
    EXPECT_EQ(log_.Count("major.minor version"), 0);
}

TEST_F(FirmwareImageTest, FileTypeAndEachUsbIdentifierByteMustMatch) {
    for (std::size_t at = 32; at <= 38; ++at) {
        Bytes image = BuildImage(StandardSections());
        image[at] ^= 0x80;
        EXPECT_FALSE(Check(image).accepted) << at;
    }
    EXPECT_EQ(Lines("Firmware load failed -- mismatch on file type or USB VID/PID/DID"), 7);

    // The identifiers compared are the caller's, not the image's.
    const FirmwareUsbIdentity other = {kBrindleboxUsbIdentity.vendorId, 0x0B0D,
                                       kBrindleboxUsbIdentity.release};
    EXPECT_FALSE(Check(BuildImage(StandardSections()), other).accepted);
    EXPECT_EQ(Lines("Firmware load failed -- mismatch on file type or USB VID/PID/DID"), 8);
}

// A defect made in a valid image, optionally followed by resealing the payload CRC (so that
// the check gets past it), and the one line it must give.
struct DefectCase {
    const char* name;
    std::function<void(Bytes&)> defect;
    bool resealPayload;
    std::string line;
};

TEST_F(FirmwareImageTest, EachDefectIsRejectedWithItsOwnLine) {
    const Bytes valid = BuildImage(StandardSections());
    const std::uint32_t section2Crc = GetLittleEndian(valid, EntryAt(2) + 8);
    Bytes corrupted2(valid.begin() + kSection2Offset, valid.begin() + kSection2Offset + 128);
    corrupted2[77] ^= 0x10;
    const std::uint32_t tableCrc = GetLittleEndian(valid, EntryAt(0) + 8);
    const std::string mismatch =
        "Firmware load failed -- sub-section checksum mismatch on section index: ";

    const DefectCase cases[] = {
        {"one byte of section 2", [](Bytes& b) { b[kSection2Offset + 77] ^= 0x10; }, true,
         mismatch + "2, static CRC " + Hex8(section2Crc) + ", calc CRC " +
             Hex8(FirmwareSectionCrc(corrupted2.data(), corrupted2.size()))},
        {"one byte of entry 0, payload CRC untouched", [](Bytes& b) { b[EntryAt(0) + 9] ^= 0x01; },
         false, "Firmware load failed -- mismatch on checksum"},
        {"the table CRC in entry 0", [](Bytes& b) { b[EntryAt(0) + 9] ^= 0x01; }, true,
         mismatch + "0, static CRC " + Hex8(tableCrc ^ 0x100) + ", calc CRC " + Hex8(tableCrc)},
        // The table's CRC covers the other entries: a changed section CRC is caught as section 0.
        {"section 3's CRC in the table", [](Bytes& b) { b[EntryAt(3) + 8] ^= 0x01; }, true,
         mismatch + "0, static CRC " + Hex8(tableCrc)},
        {"one byte of the last section", [](Bytes& b) { b.back() ^= 0xFF; }, false,
         "Firmware load failed -- mismatch on checksum"},
        {"a declared payload one byte longer",
         [](Bytes& b) { PutBigEndian(b, 56, static_cast<std::uint32_t>(b.size() - 63), 4); }, false,
         "Firmware load failed -- data payload declared size of " +
             std::to_string(valid.size() - 63) + " mismatches to discovered size of " +
             std::to_string(valid.size() - 64)},
        {"a byte appended", [](Bytes& b) { b.push_back(0); }, false,
         "Firmware load failed -- data payload declared size of " +
             std::to_string(valid.size() - 64) + " mismatches to discovered size of " +
             std::to_string(valid.size() - 63)},
        {"a table one byte longer than the payload",
         [](Bytes& b) {
             PutLittleEndian(b, EntryAt(0) + 4, static_cast<std::uint32_t>(b.size() - 63));
         },
         true, "Firmware load failed -- not enough space for table"},
        // A length whose sum with the header wraps in 32 bits must not pass.
        {"a table length near 4 GiB",
         [](Bytes& b) { PutLittleEndian(b, EntryAt(0) + 4, 0xFFFFFFF0); }, true,
         "Firmware load failed -- not enough space for table"},
        {"section 3 one chunk past the image",
         [](Bytes& b) {
             PutLittleEndian(b, EntryAt(3) + 4, 96);
             SealTable(b);
         },
         true, "Firmware load failed -- length exceeds available"},
        {"section 2 length near 4 GiB",
         [](Bytes& b) {
             PutLittleEndian(b, EntryAt(2) + 4, 0xFFFFFFE0);
             SealTable(b);
         },
         true, "Firmware load failed -- length exceeds available"},
    };
    for (const DefectCase& c : cases) {
        Bytes image = valid;
        c.defect(image);
        if (c.resealPayload) SealPayload(image);
        const std::size_t before = log_.Size();
        const FirmwareImageCheck check = Check(image);
        EXPECT_FALSE(check.accepted) << c.name;
        const std::string logged = log_.Since(before);
        EXPECT_NE(logged.find("Brindlebox: " + c.line), std::string::npos) << c.name << "\n"
                                                                           << logged;
        EXPECT_EQ(controltest::CountIn(logged, kFailed), 1) << c.name << "\n" << logged;
        // The caller gets the log line's reason.
        EXPECT_FALSE(check.reason.empty()) << c.name;
        EXPECT_NE(logged.find("Brindlebox: Firmware load failed -- " + check.reason + "\n"),
                  std::string::npos)
            << c.name << ": " << check.reason;
    }
}

TEST_F(FirmwareImageTest, SectionsOfPartialChunksAreAcceptedWhileTheyFitTheFlash) {
    // A section that ends 16 bytes into its last chunk: the updater writes that chunk padded.
    std::vector<Section> sections = StandardSections();
    sections[1].data.resize(sections[1].data.size() - 16);
    const Bytes image = BuildImage(sections);
    ASSERT_EQ(image.size() % 32, 16u);
    const FirmwareImageCheck partial = Check(image);
    ASSERT_TRUE(partial.accepted);
    EXPECT_EQ(partial.sections[2].length, 112u);
    EXPECT_EQ(partial.sections[3].offset, kSection3Offset - 16);

    // The table itself: 7 entries, 84 bytes.
    Bytes table = Header();
    table.resize(64 + 84, 0);
    PutLittleEndian(table, 64, 0x4000);
    PutLittleEndian(table, 68, 84);
    SealTable(table);
    SealPayload(table);
    EXPECT_TRUE(Check(table).accepted);
    EXPECT_EQ(log_.Count(kFailed), 0);

    // The padded chunk must still lie below 4 GiB: 33 bytes at the last chunk do not.
    struct Case {
        std::uint32_t address;
        std::size_t bytes;
        bool accepted;
    };
    for (const Case& c : {Case{0xFFFFFFE0u, 32, true}, Case{0xFFFFFFE0u, 17, true},
                          Case{0xFFFFFFE0u, 33, false}, Case{0xFFFFFFC0u, 64, true}}) {
        Bytes data = Content(2, 9);
        data.resize(c.bytes);
        const FirmwareImageCheck fits = Check(BuildImage({{c.address, data}}));
        EXPECT_EQ(fits.accepted, c.accepted) << std::hex << c.address << " " << c.bytes;
        EXPECT_EQ(
            Lines("Firmware load failed -- section index 1 at " + Hex8(c.address) +
                  " with length " + std::to_string(c.bytes) + " runs past the end of the flash"),
            c.accepted ? 0 : 1);
    }
}

TEST_F(FirmwareImageTest, AnEntryOfAddressZeroEndsTheTable) {
    // Entry 2 ends the table: sections 2 and 3 are neither checked nor returned, even when
    // section 3's CRC no longer matches.
    Bytes image = BuildImage(StandardSections());
    PutLittleEndian(image, EntryAt(2), 0);
    image[kSection3Offset] ^= 0x01;
    SealTable(image);
    SealPayload(image);
    const FirmwareImageCheck check = Check(image);
    ASSERT_TRUE(check.accepted);
    ASSERT_EQ(check.sections.size(), 2u);
    EXPECT_EQ(check.sections[1].address, 0x5000u);
    EXPECT_EQ(check.tableLength, kTableLength);

    // Entry 0 of address 0: an accepted image with no sections at all.
    PutLittleEndian(image, EntryAt(0), 0);
    SealPayload(image);
    const FirmwareImageCheck empty = Check(image);
    EXPECT_TRUE(empty.accepted);
    EXPECT_TRUE(empty.sections.empty());
    EXPECT_EQ(log_.Count(kFailed), 0);
}

}  // namespace
