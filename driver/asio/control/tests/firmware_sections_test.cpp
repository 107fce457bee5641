// The section plan on a flash of the test's own: the summary read, the write decisions with the
// summary gap, progress, and the update guard's window.
#include "driver/asio/control/firmware_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/asio/control/embedded/firmware_builder.h"
#include "driver/asio/control/tests/log_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A flash of 1 MiB that journals every request and fails the one chosen.
class FakeFlash final : public FirmwareFlashAccess {
public:
    Bytes bytes = Bytes(0x100000, 0xFF);
    std::vector<std::pair<std::uint32_t, std::size_t>> reads;
    std::vector<std::uint32_t> writes;
    int activity = 0;
    int failReadAt = -1;   // index of the read that fails
    int failWriteAt = -1;  // index of the write that fails

    bool ReadFlash(std::uint32_t address, std::size_t count, std::uint8_t* data) override {
        reads.emplace_back(address, count);
        if (static_cast<int>(reads.size()) - 1 == failReadAt) return false;
        std::copy_n(bytes.begin() + address, count, data);
        return true;
    }
    bool WriteFlashChunk(std::uint32_t address, const std::uint8_t* chunk) override {
        writes.push_back(address);
        if (static_cast<int>(writes.size()) - 1 == failWriteAt) return false;
        std::copy_n(chunk, kFirmwareChunkBytes, bytes.begin() + address);
        return true;
    }
    void NoteActivity() override { ++activity; }
};

std::vector<int>& Percents() {
    static std::vector<int> percents;
    return percents;
}

void MX4_CALLBACK OnProgress(const std::uint8_t* percent) {
    Percents().push_back(*percent);
}

void PutLittleEndian(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An image of the given sections (address, bytes), laid out by our image builder.
Bytes MakeImage(const std::vector<std::pair<std::uint32_t, std::size_t>>& sections) {
    FirmwareImageSource source;
    source.majorVersion = 1;
    source.minorVersion = 3;
    source.year = 24;
    source.identity = kBrindleboxUsbIdentity;
    source.tableAddress = 0x4000;
    for (std::size_t i = 0; i < sections.size(); ++i)
        source.sections.push_back(
            {sections[i].first,
             GenerateFirmwareCode(sections[i].second, static_cast<std::uint32_t>(i + 7))});
    Bytes image;
    std::string error;
    EXPECT_TRUE(BuildFirmwareImage(source, &image, &error)) << error;
    return image;
}

// Chunk addresses of a section.
std::vector<std::uint32_t> Chunks(const FirmwareSection& section) {
    std::vector<std::uint32_t> chunks;
    for (std::uint32_t o = 0; o < section.length; o += 32) chunks.push_back(section.address + o);
    return chunks;
}

class FirmwareSectionsTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override { Percents().clear(); }

    int Lines(const std::string& text) const { return log_.Count("Brindlebox: " + text + "\n"); }

    // Runs the section loop over an image against a summary buffer of `summaryBytes`.
    bool Run(const Bytes& image, const Bytes& summary, bool forceAll) {
        check_ = CheckFirmwareImage(image.data(), image.size(), kBrindleboxUsbIdentity);
        EXPECT_TRUE(check_.accepted);
        FirmwareProgress progress;
        progress.imageLength = image.size();
        progress.callback = OnProgress;
        const bool ok = WriteFirmwareSections(flash_, image.data(), check_, summary.data(),
                                              summary.size(), forceAll, progress);
        bytes_ = progress.bytes;
        return ok;
    }

    // The image's own table in a summary buffer of `size` bytes, cut after `entries` entries.
    static Bytes SummaryOf(const Bytes& image, std::size_t entries,
                           std::size_t size = kDeviceSummaryTableBytes) {
        Bytes summary(size, 0);
        const std::size_t table = ReadFirmwareSectionEntry(image.data() + 64).length;
        const std::size_t n = std::min({entries * kFirmwareEntryBytes, table, size});
        std::copy_n(image.begin() + 64, n, summary.begin());
        return summary;
    }

    FakeFlash flash_;
    FirmwareImageCheck check_;
    std::uint32_t bytes_ = 0;
    controltest::LogCapture log_{root_};
};

TEST(FirmwareGuardTest, TenSecondsAfterTheLatestActivity) {
    struct Case {
        std::uint32_t now;
        std::uint32_t last;
        bool tooRecent;
    };
    const Case cases[] = {
        {5000, 0, false},  // no activity recorded, however early the tick count
        {20000, 20000, true},
        {20000, 10001, true},
        {20000, 10000, false},            // exactly 10 s
        {0x00000100, 0xFFFFFF00, true},   // 512 ms before, across the tick count's wrap
        {0x00000100, 0x00004E20, false},  // "in the future": a stamp from before the wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareUpdateTooRecent(c.now, c.last), c.tooRecent) << c.now << " " << c.last;
}

TEST(FirmwareProgressTest, PercentagesStayBelowOneHundredForEveryImageByte) {
    struct Case {
        std::uint64_t progress;
        std::uint64_t length;
        int percent;
    };
    const Case cases[] = {
        {0, 324672, 0},
        {32, 324672, 0},
        {3246, 324672, 0},
        {3247, 324672, 1},
        {324608, 324672, 99},  // every section of the built-in image
        {12, 76, 15},          // the smallest image: its table of one entry
        // Past 42 MB a 32-bit product would wrap; the percentage must not.
        {0xFFFFFFBFull, 0xFFFFFFFFull, 99},
        {50000000, 100000000, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareProgressPercent(c.progress, c.length), c.percent)
            << c.progress << "/" << c.length;
    // The payload is at most the image less its header: never 100.
    for (std::uint64_t length : {76ull, 77ull, 6400ull, 324672ull, 0xFFFFFFFFull})
        EXPECT_LT(FirmwareProgressPercent(length - kFirmwareHeaderBytes, length), 100) << length;
}

TEST(FirmwareSummaryEntryTest, EntriesPastTheBufferAreMissing) {
    // An exact-size buffer: a read past it is caught by the sanitizers.
    Bytes summary(kDeviceSummaryTableBytes, 0xAB);
    EXPECT_EQ(DeviceSummaryEntry(summary.data(), summary.size(), 99).address, 0xABABABABu);
    EXPECT_EQ(DeviceSummaryEntry(summary.data(), summary.size(), 100).address, 0u);
    EXPECT_EQ(DeviceSummaryEntry(summary.data(), summary.size(), 100000).crc, 0u);
    EXPECT_EQ(DeviceSummaryEntry(summary.data(), 23, 1).address, 0u);  // a partial entry
}

TEST_F(FirmwareSectionsTest, SummaryReadTakesTheTableIn54ByteRequests) {
    struct Case {
        std::uint32_t tableLength;
        std::vector<std::size_t> counts;  // of the reads, from 0x4000 on
        bool ok;
    };
    const Case cases[] = {
        {96, {54, 42}, true},
        {54, {54}, true},
        {12, {54}, true},  // a short table is complete after the first read
        {108, {54, 54}, true},
        {1200,
         {54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 54,
          54, 54, 54, 54, 54, 54, 54, 54, 54, 54, 12},
         true},
        {1201, {54}, false},
        {0xFFFFFFFF, {54}, false},
    };
    for (const Case& c : cases) {
        flash_ = FakeFlash();
        for (std::size_t i = 0; i < 1300; ++i)
            flash_.bytes[0x4000 + i] = static_cast<std::uint8_t>(i * 13 + 1);
        PutLittleEndian(&flash_.bytes[0x4004], c.tableLength);
        Bytes buffer(kDeviceSummaryTableBytes, 0);  // exact size: an overrun is caught
        std::uint32_t length = 0;
        const std::size_t before = log_.Size();
        EXPECT_EQ(ReadDeviceSummaryTable(flash_, buffer.data(), buffer.size(), &length), c.ok)
            << c.tableLength;
        std::vector<std::size_t> counts;
        std::uint32_t next = 0x4000;
        for (const auto& [address, count] : flash_.reads) {
            EXPECT_EQ(address, next) << c.tableLength;
            next += static_cast<std::uint32_t>(count);
            counts.push_back(count);
        }
        EXPECT_EQ(counts, c.counts) << c.tableLength;
        const std::string logged = log_.Since(before);
        char line[80];
        std::snprintf(line, sizeof line, "Brindlebox: Firmware update: device table length = %d\n",
                      static_cast<int>(c.tableLength));
        EXPECT_EQ(controltest::CountIn(logged, line), 1) << logged;
        if (!c.ok) {
            EXPECT_EQ(
                controltest::CountIn(logged,
                                     "Brindlebox: Firmware update failed due to bad summary table "
                                     "length\n"),
                1);
            continue;
        }
        EXPECT_EQ(length, c.tableLength);
        const std::size_t read = std::max<std::size_t>(c.tableLength, 54);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + read, flash_.bytes.begin() + 0x4000))
            << c.tableLength;
        // The table's bytes follow the heading line, bare.
        std::string hex;
        for (std::size_t i = 0; i < c.tableLength; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", buffer[i]);
            hex += pair;
        }
        EXPECT_NE(logged.find("Brindlebox: Firmware update, device summary table: \n" + hex),
                  std::string::npos)
            << c.tableLength;
    }
}

TEST_F(FirmwareSectionsTest, AFailedSummaryReadIsReported) {
    PutLittleEndian(&flash_.bytes[0x4004], 96);
    flash_.failReadAt = 1;
    Bytes buffer(kDeviceSummaryTableBytes, 0);
    std::uint32_t length = 0;
    EXPECT_FALSE(ReadDeviceSummaryTable(flash_, buffer.data(), buffer.size(), &length));
    EXPECT_EQ(Lines("Firmware update failed due to error reading summary table."), 1);
    EXPECT_EQ(log_.Count("device summary table"), 0);
}

// The table (96 bytes), then sections 1 to 3; entries 4 to 7 have address 0.
const std::vector<std::pair<std::uint32_t, std::size_t>> kSections = {
    {0x5000, 32}, {0x6000, 128}, {0x8000, 64}};

TEST_F(FirmwareSectionsTest, ForceAllWritesEverySectionInOrder) {
    const Bytes image = MakeImage(kSections);
    ASSERT_TRUE(Run(image, Bytes(kDeviceSummaryTableBytes, 0), true));
    std::vector<std::uint32_t> expected;
    for (const FirmwareSection& section : check_.sections) {
        const auto chunks = Chunks(section);
        expected.insert(expected.end(), chunks.begin(), chunks.end());
    }
    EXPECT_EQ(flash_.writes, expected);
    for (const FirmwareSection& section : check_.sections)
        EXPECT_TRUE(std::equal(image.begin() + section.offset,
                               image.begin() + section.offset + section.length,
                               flash_.bytes.begin() + section.address));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Lines("Firmware update: index " + std::to_string(k) +
                        " needs update because first one or force update all"),
                  1);
        // The zeroed buffer of a forced update has no entries at all.
        EXPECT_EQ(Lines("Firmware update: encountered device summary null at section idx " +
                        std::to_string(k)),
                  1);
    }
    EXPECT_EQ(Lines("Firmware update: evaluating section idx 4"), 1);
    EXPECT_EQ(Lines("Firmware update: encountered null, so breaking out"), 1);
    EXPECT_EQ(Lines("Firmware update: evaluating section idx 5"), 0);
    EXPECT_EQ(Lines("Firmware update: WriteFlashIfNecessary: sectionIdx = 2, offset = 00006000, "
                    "length = 00000080, CRC = " +
                    [&] {
                        char crc[9];
                        std::snprintf(crc, sizeof crc, "%08x", check_.sections[2].crc);
                        return std::string(crc);
                    }()),
              1);
    // One percentage a chunk, rising, below 100, ending at the whole payload.
    ASSERT_EQ(Percents().size(), flash_.writes.size());
    EXPECT_EQ(bytes_, image.size() - 64);
    for (std::size_t i = 0; i < Percents().size(); ++i)
        EXPECT_EQ(Percents()[i], (i + 1) * 32 * 100 / image.size()) << i;
    EXPECT_LT(Percents().back(), 100);
    EXPECT_EQ(flash_.activity, 4 + static_cast<int>(flash_.writes.size()));
}

TEST_F(FirmwareSectionsTest, SectionsTheMixerHoldsAreSkipped) {
    const Bytes image = MakeImage(kSections);
    Bytes summary = SummaryOf(image, 8);
    // The mixer holds a different section 2.
    summary[2 * 12 + 8] ^= 0x01;
    ASSERT_TRUE(Run(image, summary, false));
    std::vector<std::uint32_t> expected = Chunks(check_.sections[0]);
    const auto two = Chunks(check_.sections[2]);
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(flash_.writes, expected);
    EXPECT_EQ(log_.Count("needs update == 0 because CRC"), 2);
    char line[120];
    std::snprintf(line, sizeof line,
                  "Firmware update: index 2 needs update == 1 because CRC of %08x =? %08x",
                  check_.sections[2].crc ^ 0x01, check_.sections[2].crc);
    EXPECT_EQ(Lines(line), 1);
    EXPECT_EQ(log_.Count("device summary null"), 0);
    // A skipped section counts whole: 3 table chunks, section 1, 4 chunks of 2, section 3.
    const std::size_t n = image.size();
    const std::vector<int> expectedPercents = {
        int(32 * 100 / n),  int(64 * 100 / n),  int(96 * 100 / n),
        int(128 * 100 / n), int(160 * 100 / n), int(192 * 100 / n),
        int(224 * 100 / n), int(256 * 100 / n), int(320 * 100 / n)};
    EXPECT_EQ(Percents(), expectedPercents);
    EXPECT_EQ(bytes_, image.size() - 64);
}

TEST_F(FirmwareSectionsTest, AShorterSummaryWritesFromItsFirstMissingEntryOn) {
    const Bytes image = MakeImage(kSections);
    // The mixer's table knows the table and section 1 only.
    ASSERT_TRUE(Run(image, SummaryOf(image, 2), false));
    std::vector<std::uint32_t> expected = Chunks(check_.sections[0]);
    for (int k : {2, 3}) {
        const auto chunks = Chunks(check_.sections[k]);
        expected.insert(expected.end(), chunks.begin(), chunks.end());
    }
    EXPECT_EQ(flash_.writes, expected);
    EXPECT_EQ(Lines("Firmware update: encountered device summary null at section idx 2"), 1);
    EXPECT_EQ(Lines("Firmware update: encountered device summary null at section idx 3"), 1);
    EXPECT_EQ(Lines("Firmware update: index 2 needs update because different length"), 1);
    EXPECT_EQ(Lines("Firmware update: index 3 needs update because different length"), 1);
    EXPECT_EQ(log_.Count("index 1 needs update == 0 because CRC"), 1);
}

TEST_F(FirmwareSectionsTest, EntriesPastTheSummaryBufferCountAsMissing) {
    // 104 sections: the image's table has 105 entries (112 with the ending ones), more than the
    // 100 the summary buffer holds. The mixer holds all of them, but entries 100 on cannot be
    // compared: they are written as missing.
    std::vector<std::pair<std::uint32_t, std::size_t>> sections;
    for (std::uint32_t i = 0; i < 104; ++i) sections.emplace_back(0x10000 + i * 0x100, 32);
    const Bytes image = MakeImage(sections);
    ASSERT_TRUE(Run(image, SummaryOf(image, 112), false));
    std::vector<std::uint32_t> expected = Chunks(check_.sections[0]);
    for (int k = 100; k <= 104; ++k) expected.push_back(check_.sections[k].address);
    EXPECT_EQ(flash_.writes, expected);
    EXPECT_EQ(Lines("Firmware update: encountered device summary null at section idx 100"), 1);
    EXPECT_EQ(Lines("Firmware update: index 100 needs update because different length"), 1);
    EXPECT_EQ(log_.Count("needs update == 0 because CRC"), 99);
    EXPECT_EQ(bytes_, image.size() - 64);
}

TEST_F(FirmwareSectionsTest, AFailedWriteEndsTheLoop) {
    const Bytes image = MakeImage(kSections);
    flash_.failWriteAt = 5;  // the second chunk of section 2
    EXPECT_FALSE(Run(image, Bytes(kDeviceSummaryTableBytes, 0), true));
    EXPECT_EQ(flash_.writes.size(), 6u);
    EXPECT_EQ(Lines("Firmware update failed; failed to write to flash"), 1);
    EXPECT_EQ(Lines("Firmware update: failed to write flash at section idx 2"), 1);
    EXPECT_EQ(Lines("Firmware update: evaluating section idx 3"), 0);
    EXPECT_EQ(Percents().size(), 5u);
}

// An image whose table and sections are not whole chunks, as an image builder that does not pad
// makes them: a table of exactly one entry per section plus entry 0, then the sections' bytes.
Bytes UnpaddedImage(const std::vector<std::pair<std::uint32_t, Bytes>>& sections) {
    Bytes image = MakeImage({});
    image.resize(64);
    const std::size_t tableLength = (sections.size() + 1) * kFirmwareEntryBytes;
    image.resize(64 + tableLength, 0);
    PutLittleEndian(&image[64], 0x4000);
    PutLittleEndian(&image[68], static_cast<std::uint32_t>(tableLength));
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Bytes& data = sections[k].second;
        std::uint8_t* entry = &image[64 + kFirmwareEntryBytes * (k + 1)];
        PutLittleEndian(entry, sections[k].first);
        PutLittleEndian(entry + 4, static_cast<std::uint32_t>(data.size()));
        PutLittleEndian(entry + 8, FirmwareSectionCrc(data.data(), data.size()));
        image.insert(image.end(), data.begin(), data.end());
    }
    PutLittleEndian(&image[72], FirmwareSectionCrc(&image[76], tableLength - 12));
    const std::uint32_t payload = static_cast<std::uint32_t>(image.size() - 64);
    const std::uint32_t crc = FirmwarePayloadCrc(&image[64], payload);
    for (int i = 0; i < 4; ++i) {
        image[56 + i] = static_cast<std::uint8_t>(payload >> (24 - 8 * i));
        image[60 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    return image;
}

TEST_F(FirmwareSectionsTest, ALastPartialChunkIsWrittenPaddedWithErasedFlash) {
    // A table of 7 entries (84 bytes) and sections of 1, 31, 33, 64, 100 and 17 bytes.
    std::vector<std::pair<std::uint32_t, Bytes>> sections;
    std::uint32_t address = 0x5000;
    for (std::size_t length : {1u, 31u, 33u, 64u, 100u, 17u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(length * 3 + i);  // never 0xFF at the end
        sections.emplace_back(address, std::move(data));
        address += 0x1000;
    }
    const Bytes image = UnpaddedImage(sections);
    // The flash starts from a pattern, so the padding shows as written 0xFF.
    std::fill(flash_.bytes.begin(), flash_.bytes.end(), 0x00);
    ASSERT_TRUE(Run(image, Bytes(kDeviceSummaryTableBytes, 0), true));
    ASSERT_EQ(check_.sections.size(), 7u);
    EXPECT_EQ(check_.sections[0].length, 84u);

    std::vector<std::uint32_t> expected;
    for (const FirmwareSection& section : check_.sections) {
        const auto chunks = Chunks(section);
        expected.insert(expected.end(), chunks.begin(), chunks.end());
        const std::uint32_t padded = (section.length + 31) / 32 * 32;
        EXPECT_TRUE(std::equal(image.begin() + section.offset,
                               image.begin() + section.offset + section.length,
                               flash_.bytes.begin() + section.address))
            << std::hex << section.address;
        EXPECT_TRUE(std::all_of(flash_.bytes.begin() + section.address + section.length,
                                flash_.bytes.begin() + section.address + padded,
                                [](std::uint8_t b) { return b == 0xFF; }))
            << std::hex << section.address;
        EXPECT_EQ(flash_.bytes[section.address + padded], 0x00) << "nothing past the chunk";
    }
    EXPECT_EQ(flash_.writes, expected);
    // Progress counts the section bytes, not the padding: the whole payload, below 100.
    EXPECT_EQ(bytes_, image.size() - 64);
    ASSERT_EQ(Percents().size(), flash_.writes.size());
    EXPECT_EQ(Percents().back(), (image.size() - 64) * 100 / image.size());
}

}  // namespace
