// The built-in firmware image as stored in the library, and our image builder that lays it out
// from its section list.
#include "driver/asio/control/embedded_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/embedded/firmware_builder.h"
#include "driver/asio/control/embedded/firmware_key.h"
#include "driver/asio/control/firmware_image.h"
#include "driver/asio/control/tests/log_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes PlainImage() {
    Bytes image(gEmbeddedFirmwareStore, gEmbeddedFirmwareStore + kEmbeddedFirmwareBytes);
    uApplyEmbeddedFirmwareKey(image.data(), image.size());
    return image;
}

bool Contains(const std::uint8_t* bytes, std::size_t count, const std::string& text) {
    return std::search(bytes, bytes + count, text.begin(), text.end()) != bytes + count;
}

class EmbeddedFirmwareTest : public win32sim::fixtures::MachineRootTest {
protected:
    controltest::LogCapture log_{root_};
};

TEST_F(EmbeddedFirmwareTest, TheStoredImageIsFirmware13ForOurMixer) {
    const Bytes image = PlainImage();
    const FirmwareImageCheck check =
        CheckFirmwareImage(image.data(), image.size(), kBrindleboxUsbIdentity);
    ASSERT_TRUE(check.accepted);
    EXPECT_EQ(image.size(), 324672u);
    EXPECT_EQ(check.header.majorVersion, kEmbeddedFirmwareVersion.major);
    EXPECT_EQ(check.header.minorVersion, kEmbeddedFirmwareVersion.minor);
    MX4_version_t reported{};
    ASSERT_EQ(MX4_get_firmware_embedded_version(nullptr, &reported), MX4_SUCCESS);
    EXPECT_EQ(reported.major, 1u);
    EXPECT_EQ(reported.minor, 3u);
    EXPECT_EQ(MX4_get_firmware_embedded_version(nullptr, nullptr), MX4_FAILURE);
    // The table, the information record and five code sections.
    ASSERT_EQ(check.sections.size(), 7u);
    EXPECT_EQ(check.sections[0].address, 0x4000u);
    EXPECT_EQ(check.sections[1].address, 0x5000u);
    EXPECT_EQ(check.tableLength, 96u);
}

TEST_F(EmbeddedFirmwareTest, TheStoredCopyDoesNotReadAsFirmware) {
    EXPECT_FALSE(Contains(gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes, "Marl Corporation"));
    EXPECT_FALSE(Contains(gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes, "MBFW"));
    EXPECT_FALSE(
        CheckFirmwareImage(gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes, kBrindleboxUsbIdentity)
            .accepted);
    // Every key byte changes the bytes it covers.
    const EmbeddedFirmwareKey key = MakeEmbeddedFirmwareKey();
    EXPECT_EQ(std::count(key.begin(), key.end(), 0), 0);
    EXPECT_GT(std::set<std::uint8_t>(key.begin(), key.end()).size(), 128u);
}

TEST_F(EmbeddedFirmwareTest, TheStoredCopyIsScrambledAgainAfterAFailedUpdate) {
    const Bytes before(gEmbeddedFirmwareStore, gEmbeddedFirmwareStore + kEmbeddedFirmwareBytes);
    EXPECT_EQ(MX4_set_update_firmware_from_embedded(nullptr, nullptr), MX4_FAILURE);
    EXPECT_EQ(log_.Count("Brindlebox: Firmware update failed, can't retrieve ASIO info ptr\n"), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), gEmbeddedFirmwareStore));
}

TEST_F(EmbeddedFirmwareTest, TheSectionListBuildsTheStoredImage) {
    std::ifstream file(EMBEDDED_FIRMWARE_LIST, std::ios::binary);
    ASSERT_TRUE(file) << EMBEDDED_FIRMWARE_LIST;
    const std::string list((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    FirmwareImageSource source;
    std::string error;
    ASSERT_TRUE(ParseFirmwareSectionList(list, &source, &error)) << error;
    EXPECT_EQ(source.identity.vendorId, kBrindleboxUsbIdentity.vendorId);
    EXPECT_EQ(source.identity.productId, kBrindleboxUsbIdentity.productId);
    EXPECT_EQ(source.identity.release, kBrindleboxUsbIdentity.release);
    Bytes image;
    ASSERT_TRUE(BuildFirmwareImage(source, &image, &error)) << error;
    EXPECT_EQ(image, PlainImage());
}

constexpr char kListHead[] = "image 2.1\nyear 07\nidentity FB1D 0B0C 0100\ntable 0x4000\n";

TEST_F(EmbeddedFirmwareTest, TheBuilderPadsSectionsAndTheTableToWholeChunks) {
    FirmwareImageSource source;
    std::string error;
    ASSERT_TRUE(ParseFirmwareSectionList(std::string(kListHead) +
                                             "section 0x5000 bytes 01 02 03  # three bytes\n"
                                             "section 0x6000 code 33 9\n",
                                         &source, &error))
        << error;
    Bytes image;
    ASSERT_TRUE(BuildFirmwareImage(source, &image, &error)) << error;
    const FirmwareImageCheck check =
        CheckFirmwareImage(image.data(), image.size(), kBrindleboxUsbIdentity);
    ASSERT_TRUE(check.accepted);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 31), "Copyright 2007 Marl Corporation");
    EXPECT_EQ(check.header.majorVersion, 2);
    EXPECT_EQ(check.header.minorVersion, 1);
    ASSERT_EQ(check.sections.size(), 3u);
    EXPECT_EQ(check.tableLength, 96u);  // 3 entries, filled to 8
    EXPECT_EQ(check.sections[1].length, 32u);
    EXPECT_EQ(check.sections[2].length, 64u);
    const std::size_t record = check.sections[1].offset;
    EXPECT_EQ(image[record + 2], 0x03);
    EXPECT_TRUE(std::all_of(image.begin() + record + 3, image.begin() + record + 32,
                            [](std::uint8_t b) { return b == 0xFF; }));

    // Seven sections fill the table's first 8 entries; an eighth needs 16.
    struct Case {
        std::size_t sections;
        std::uint32_t tableLength;
    };
    for (const Case& c : {Case{7, 96}, Case{8, 192}}) {
        FirmwareImageSource many = source;
        many.sections.clear();
        for (std::size_t i = 0; i < c.sections; ++i)
            many.sections.push_back({static_cast<std::uint32_t>(0x10000 + 0x100 * i), {1}});
        ASSERT_TRUE(BuildFirmwareImage(many, &image, &error)) << error;
        const FirmwareImageCheck manyCheck =
            CheckFirmwareImage(image.data(), image.size(), kBrindleboxUsbIdentity);
        ASSERT_TRUE(manyCheck.accepted) << c.sections;
        EXPECT_EQ(manyCheck.tableLength, c.tableLength) << c.sections;
        EXPECT_EQ(manyCheck.sections.size(), c.sections + 1);
    }
}

TEST_F(EmbeddedFirmwareTest, TheBuilderRefusesWhatCannotBeAnImage) {
    struct Case {
        std::string lines;  // after the head
        const char* reason;
    };
    const Case cases[] = {
        {"section 0x5000 bytes 01 2\n", "line 5: not a byte of two hex digits: 2"},
        {"section 0x5000 bytes 01 GG\n", "line 5: not a byte of two hex digits: GG"},
        {"section 0x5000 bytes\n", "line 5: empty section"},
        {"section 0x5000 code 0 1\n", "line 5: empty section"},
        {"section 0x5000 code -4 1\n", "line 5: expected: section <address> code <length> <seed>"},
        {"section 0x5000 data 01\n", "line 5: a section is made of bytes or code, not data"},
        {"flash 0x5000\n", "line 5: unknown statement flash"},
        {"year 2024\n", "line 5: expected: year <two digits>"},
        {"section 0x5010 bytes 01\n", "address 0x5010 is not a non-zero multiple of 32"},
        {"section 0 bytes 01\n", "address 0x0 is not a non-zero multiple of 32"},
        {"section 0x5000 code 64 1\nsection 0x5020 bytes 01\n",
         "sections at 0x5000 and 0x5020 overlap"},
        {"section 0x4040 bytes 01\n", "sections at 0x4000 and 0x4040 overlap"},
        {"section 0xFFFFFFE0 code 64 1\n", "section at 0xFFFFFFE0 runs past the address space"},
        {"section 0x5000 bytes 01\nsize 300\n", "the image has 192 bytes, not 300"},
    };
    for (const Case& c : cases) {
        FirmwareImageSource source;
        std::string error;
        Bytes image;
        const bool built = ParseFirmwareSectionList(kListHead + c.lines, &source, &error) &&
                           BuildFirmwareImage(source, &image, &error);
        EXPECT_FALSE(built) << c.lines;
        EXPECT_EQ(error, c.reason) << c.lines;
    }
    FirmwareImageSource source;
    std::string error;
    EXPECT_FALSE(ParseFirmwareSectionList("image 1.3\nyear 24\ntable 0x4000\n", &source, &error));
    EXPECT_EQ(error, "the list needs an image, year, identity and table statement");
}

}  // namespace
