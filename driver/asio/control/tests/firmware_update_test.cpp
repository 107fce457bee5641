// Firmware updates through the exported interface on the simulated machine, in virtual time:
// the virtual mixer's boot loader and flash, the real kernel driver, the built-in image.
#include "driver/asio/control/firmware_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/embedded_firmware.h"
#include "driver/asio/control/firmware_image.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/shared/hidi_packet.h"
#include "sim/mixer/firmware_image.h"

namespace controltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the progress callback received, and what it does on the way (on the updating thread).
struct ProgressJournal {
    std::vector<int> percents;
    std::function<void(int)> hook;
    void Clear() {
        percents.clear();
        hook = nullptr;
    }
};

ProgressJournal& Progress() {
    static ProgressJournal journal;
    return journal;
}

void MX4_CALLBACK OnProgress(const std::uint8_t* percent) {
    Progress().percents.push_back(*percent);
    if (const auto hook = Progress().hook) hook(*percent);
}

// The built-in image, unscrambled.
Bytes EmbeddedImage() {
    Bytes image(gEmbeddedFirmwareStore, gEmbeddedFirmwareStore + kEmbeddedFirmwareBytes);
    uApplyEmbeddedFirmwareKey(image.data(), image.size());
    return image;
}

// The built-in image's sections in table order (the table first), taken apart without logging.
const mixer::firmware::ParsedImage& EmbeddedSections() {
    static const mixer::firmware::ParsedImage parsed = [] {
        mixer::firmware::ParsedImage image;
        std::string error;
        EXPECT_TRUE(mixer::firmware::ParseImage(EmbeddedImage(), &image, &error)) << error;
        return image;
    }();
    return parsed;
}

// An image of another version laid out like the built-in one (the table, the information
// record, the same code sections), with code section `changed` (counted from 0) different.
Bytes OtherVersionImage(mixer::firmware::Version version, int changed) {
    mixer::firmware::ParsedImage parsed;
    std::string error;
    EXPECT_TRUE(mixer::firmware::ParseImage(EmbeddedImage(), &parsed, &error)) << error;
    mixer::firmware::ImageContents contents;
    contents.version = version;
    contents.sections.assign(parsed.sections.begin() + 2, parsed.sections.end());
    if (changed >= 0) contents.sections[changed].data[100] ^= 0x5A;
    Bytes image;
    EXPECT_TRUE(mixer::firmware::BuildImage(contents, &image, &error)) << error;
    return image;
}

// The number of 32-byte chunks in the given sections of the built-in image.
std::uint64_t ChunksIn(std::initializer_list<std::size_t> sections) {
    std::uint64_t chunks = 0;
    for (std::size_t k : sections) chunks += EmbeddedSections().sections[k].data.size() / 32;
    return chunks;
}

using VersionFields = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

VersionFields Fields(const MX4_version_t& version) {
    return {version.major, version.minor, version.patch, version.build};
}

// The firmware version the mixer reports.
VersionFields Version(MX4_handle_t h) {
    MX4_version_t version{99, 99, 99, 99};
    EXPECT_EQ(MX4_get_firmware_version(h, &version), MX4_SUCCESS);
    return Fields(version);
}

class FirmwareUpdateTest : public MixerMachineTest {
protected:
    void SetUp() override {
        MixerMachineTest::SetUp();
        Progress().Clear();
        storeBefore_.assign(gEmbeddedFirmwareStore,
                            gEmbeddedFirmwareStore + kEmbeddedFirmwareBytes);
    }
    void TearDown() override {
        Progress().Clear();
        // Whatever the outcome, the stored copy is scrambled again.
        EXPECT_TRUE(std::equal(storeBefore_.begin(), storeBefore_.end(), gEmbeddedFirmwareStore));
        EXPECT_FALSE(FirmwareUpdateInProgress.load());
        MixerMachineTest::TearDown();
    }

    int Lines(const std::string& text) const { return log_->Count("Brindlebox: " + text + "\n"); }

    // The packets of a kind the mixer received from this host.
    std::vector<mixer::HostPacket> Sent(std::uint8_t kind) const {
        std::vector<mixer::HostPacket> packets;
        for (const mixer::HostPacket& packet : mixer_->HostPackets(0, SIZE_MAX))
            if (packet.bytes[isopump::kHidiKindOffset] == kind) packets.push_back(packet);
        return packets;
    }
    // Flash writes the mixer received (its packet journal keeps only the latest 4096 packets).
    std::uint64_t FlashWrites() const { return mixer_->Status().flashWrites; }
    // The mixer's flash holds every section of the built-in image.
    void ExpectFlashHoldsTheImage() const {
        for (const mixer::firmware::Section& section : EmbeddedSections().sections) {
            Bytes held(section.data.size());
            mixer_->ReadFlash(section.address, held);
            EXPECT_EQ(held, section.data) << std::hex << section.address;
        }
    }
    std::uint32_t LastFirmwareUpdate() { return SharedView(Block())->lastFirmwareUpdate; }

    // A finished update: percentages rising, below 100 but for one final 100.
    static void ExpectProgressToOneHundred() {
        const std::vector<int>& p = Progress().percents;
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back(), 100);
        EXPECT_EQ(std::count(p.begin(), p.end(), 100), 1);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    }
    static void ExpectNoSuccessReported() {
        const std::vector<int>& p = Progress().percents;
        EXPECT_EQ(std::count(p.begin(), p.end(), 100), 0);
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](int percent) { return percent < 100; }));
    }

    Bytes storeBefore_;
};

TEST_F(FirmwareUpdateTest, AnOlderFirmwareGetsOnlyTheSectionsThatDiffer) {
    mixer::MixerOptions options;
    options.firmwareImage = OtherVersionImage({1, 2, 7}, 1);
    PlugMixer(options);
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitForPasses());
    EXPECT_EQ(Version(h), VersionFields(1, 2, 0, 7));

    const DWORD start = GetTickCount();
    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    EXPECT_GE(GetTickCount() - start, kBootSwitchWaitMs + kFirmwareRestartWaitMs);

    // The table always, the information record (another version) and code section 1.
    EXPECT_EQ(FlashWrites(), ChunksIn({0, 1, 3}));
    ExpectFlashHoldsTheImage();
    EXPECT_EQ(Lines("Starting firmware update; time of most recent firmware update = 0"), 1);
    EXPECT_EQ(Lines("Firmware to be loaded major.minor version: 1.3"), 1);
    EXPECT_EQ(Lines("Firmware update: successfully switched to boot device"), 1);
    EXPECT_EQ(Lines("Firmware update: device table length = 96"), 1);
    EXPECT_EQ(log_->Count("needs update == 0 because CRC"), 4);
    EXPECT_EQ(log_->Count("Firmware update: index 1 needs update == 1 because CRC"), 1);
    EXPECT_EQ(log_->Count("Firmware update: index 3 needs update == 1 because CRC"), 1);
    EXPECT_EQ(Lines("Firmware update: encountered null, so breaking out"), 1);
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    EXPECT_EQ(log_->Count("Firmware update failed"), 0);
    EXPECT_GE(Lines("(blocked by fw u-d)"), 1) << "the status monitor idles meanwhile";
    ExpectProgressToOneHundred();

    // The mixer restarted into the new firmware.
    MX4_version_t embedded{};
    ASSERT_EQ(MX4_get_firmware_embedded_version(h, &embedded), MX4_SUCCESS);
    EXPECT_EQ(Version(h), Fields(embedded));
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
    EXPECT_EQ(mixer_->Status().restarts, 1u);
    std::int32_t boot = 1;
    EXPECT_EQ(MX4_is_boot_device(h, &boot), MX4_SUCCESS);
    EXPECT_EQ(boot, 0);
    EXPECT_EQ(LastFirmwareUpdate(), 0u);
}

TEST_F(FirmwareUpdateTest, AMixerInBootModeGetsEverySection) {
    mixer::MixerOptions options;
    options.firmwareWrittenBytes = 1024;  // an update that stopped early: the loader waits
    PlugMixer(options);
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    std::int32_t boot = 0;
    ASSERT_EQ(MX4_is_boot_device(h, &boot), MX4_SUCCESS);
    ASSERT_EQ(boot, 1);

    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    EXPECT_EQ(Lines("Firmware update: already boot device; so proceeding..."), 1);
    EXPECT_EQ(log_->Count("switched to boot device"), 0);
    EXPECT_EQ(log_->Count("device table length"), 0) << "no summary table is read";
    EXPECT_EQ(FlashWrites(), ChunksIn({0, 1, 2, 3, 4, 5, 6}));
    ExpectFlashHoldsTheImage();
    EXPECT_EQ(log_->Count("needs update because first one or force update all"), 7);
    ExpectProgressToOneHundred();
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
}

// The image with its last section cut by `cut` bytes, its table, sizes and CRCs made to match:
// an image whose last section ends part of the way into a flash chunk.
Bytes WithShorterLastSection(Bytes image, std::uint32_t cut) {
    const auto little = [&](std::size_t at) {
        return std::uint32_t{image[at]} | (std::uint32_t{image[at + 1]} << 8) |
               (std::uint32_t{image[at + 2]} << 16) | (std::uint32_t{image[at + 3]} << 24);
    };
    const auto putLittle = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto putBig = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    const std::uint32_t tableLength = little(64 + 4);
    std::size_t last = 0;
    for (std::size_t k = 1; k < tableLength / 12 && little(64 + 12 * k) != 0; ++k) last = k;
    const std::size_t entry = 64 + 12 * last;
    const std::uint32_t length = little(entry + 4) - cut;
    image.resize(image.size() - cut);
    putLittle(entry + 4, length);
    putLittle(entry + 8, FirmwareSectionCrc(image.data() + image.size() - length, length));
    putLittle(64 + 8, FirmwareSectionCrc(image.data() + 76, tableLength - 12));
    putBig(56, static_cast<std::uint32_t>(image.size() - 64));
    putBig(60, FirmwarePayloadCrc(image.data() + 64, image.size() - 64));
    return image;
}

TEST_F(FirmwareUpdateTest, ASectionEndingInsideAChunkIsInstalledWhole) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitForPasses());
    Bytes image = WithShorterLastSection(OtherVersionImage({1, 4, 3}, -1), 20);
    mixer::firmware::ParsedImage parsed;
    std::string error;
    ASSERT_TRUE(mixer::firmware::ParseImage(image, &parsed, &error)) << error;
    const mixer::firmware::Section& last = parsed.sections.back();
    ASSERT_EQ(last.data.size() % 32, 12u);

    ASSERT_EQ(MX4_set_update_firmware(h, image.data(), static_cast<std::uint32_t>(image.size()),
                                      OnProgress),
              MX4_SUCCESS);
    EXPECT_EQ(log_->Count("Firmware load failed"), 0);
    EXPECT_EQ(log_->Count("Firmware update failed"), 0);
    ExpectProgressToOneHundred();
    // Every byte of the last section reached the flash, and its last chunk is padded with 0xFF.
    Bytes held(last.data.size() + 20);
    mixer_->ReadFlash(last.address, held);
    EXPECT_TRUE(std::equal(last.data.begin(), last.data.end(), held.begin()));
    EXPECT_TRUE(std::all_of(held.end() - 20, held.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(Version(h), VersionFields(1, 4, 0, 3));
}

TEST_F(FirmwareUpdateTest, AMatchingMixerGetsOnlyTheTableButFullProgress) {
    mixer::MixerOptions options;
    options.firmwareImage = EmbeddedImage();
    PlugMixer(options);
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));

    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    EXPECT_EQ(FlashWrites(), ChunksIn({0}));
    const std::vector<mixer::HostPacket> writes = Sent(isopump::kHidiKindFlashWrite);
    ASSERT_EQ(writes.size(), 3u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::uint8_t* data = &writes[i].bytes[isopump::kHidiDataOffset];
        EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 0, 0x40, static_cast<std::uint8_t>(32 * i)}));
        EXPECT_TRUE(
            std::equal(data + 4, data + 36, EmbeddedSections().sections[0].data.begin() + 32 * i));
    }
    EXPECT_EQ(log_->Count("needs update == 0 because CRC"), 6);
    // Three table chunks, then each skipped section whole, up to every section's bytes.
    std::vector<int> expected;
    std::uint32_t progress = 0;
    for (int chunk = 0; chunk < 3; ++chunk)
        expected.push_back(static_cast<int>((progress += 32) * 100ull / kEmbeddedFirmwareBytes));
    for (std::size_t k = 1; k < EmbeddedSections().sections.size(); ++k)
        expected.push_back(
            static_cast<int>((progress += EmbeddedSections().sections[k].data.size()) * 100ull /
                             kEmbeddedFirmwareBytes));
    EXPECT_EQ(progress, kEmbeddedFirmwareBytes - 64) << "every section's bytes";
    expected.push_back(100);
    EXPECT_EQ(Progress().percents, expected);
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
}

TEST_F(FirmwareUpdateTest, AShorterDeviceTableIsWrittenFromItsEndOn) {
    // The standard firmware holds two code sections: its table ends after entry 3.
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    EXPECT_EQ(log_->Count("Firmware update: encountered device summary null"), 3);
    for (int k = 4; k <= 6; ++k) {
        const std::string index = std::to_string(k);
        EXPECT_EQ(Lines("Firmware update: encountered device summary null at section idx " + index),
                  1);
        EXPECT_EQ(
            Lines("Firmware update: index " + index + " needs update because different length"), 1);
    }
    EXPECT_EQ(log_->Count("needs update == 1 because CRC"), 3);  // the record, two code sections
    EXPECT_EQ(FlashWrites(), ChunksIn({0, 1, 2, 3, 4, 5, 6}));
    ExpectFlashHoldsTheImage();
    ExpectProgressToOneHundred();
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
}

TEST_F(FirmwareUpdateTest, ASecondUpdateWithinTenSecondsIsRefused) {
    PlugMixer();
    MX4_handle_t first = Open();
    MX4_handle_t second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const Bytes image = EmbeddedImage();
    std::int32_t fromImage = -1;
    std::int32_t fromEmbedded = -1;
    Progress().hook = [&](int percent) {
        if (percent < 10 || fromImage != -1) return;
        fromImage = MX4_set_update_firmware(second, image.data(),
                                            static_cast<std::uint32_t>(image.size()), nullptr);
        fromEmbedded = MX4_set_update_firmware_from_embedded(second, nullptr);
    };
    ASSERT_EQ(MX4_set_update_firmware_from_embedded(first, OnProgress), MX4_SUCCESS);
    EXPECT_EQ(fromImage, MX4_FAILURE);
    EXPECT_EQ(fromEmbedded, MX4_FAILURE);
    const std::string refused =
        "Firmware update failed, separate update was too recently in progress";
    EXPECT_EQ(Lines(refused), 2);
    EXPECT_EQ(log_->Count("Starting firmware update"), 1);
    ExpectProgressToOneHundred();
    EXPECT_EQ(Version(first), Fields(kEmbeddedFirmwareVersion));

    // A finished update leaves no stamp: the next proceeds at once.
    const std::uint64_t writes = FlashWrites();
    ASSERT_EQ(MX4_set_update_firmware(second, image.data(),
                                      static_cast<std::uint32_t>(image.size()), nullptr),
              MX4_SUCCESS);
    EXPECT_EQ(FlashWrites(), writes + 3) << "the mixer holds the image: the table only";

    // Another process's update wrote to the flash 5 s ago.
    SharedView(Block())->lastFirmwareUpdate = GetTickCount() - 5000;
    EXPECT_EQ(MX4_set_update_firmware(second, image.data(),
                                      static_cast<std::uint32_t>(image.size()), nullptr),
              MX4_FAILURE);
    EXPECT_EQ(Lines(refused), 3);
    EXPECT_NE(LastFirmwareUpdate(), 0u) << "a refused update leaves the other's stamp alone";
    Sleep(5000);
    EXPECT_EQ(MX4_set_update_firmware(second, image.data(),
                                      static_cast<std::uint32_t>(image.size()), nullptr),
              MX4_SUCCESS);
    EXPECT_EQ(LastFirmwareUpdate(), 0u);
}

TEST_F(FirmwareUpdateTest, AFailedFlashWriteLeavesTheLoaderForTheNextUpdate) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    bool faulted = false;
    Progress().hook = [&](int percent) {
        if (faulted || percent < 50) return;
        faulted = true;
        // The loader stops acknowledging pages.
        mixer_->SetReplyFault(isopump::kHidiKindFlashWrite, mixer::ReplyFault::kDrop, 0,
                              mixer::kForever);
    };
    EXPECT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_FAILURE);
    EXPECT_TRUE(faulted);
    EXPECT_EQ(Lines("Firmware update failed; failed to write to flash"), 1);
    EXPECT_EQ(Lines("Firmware update: failed to write flash at section idx 3"), 1);
    EXPECT_EQ(Lines("Firmware update: evaluating section idx 4"), 0);
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    ExpectNoSuccessReported();
    EXPECT_EQ(LastFirmwareUpdate(), 0u);

    // The update was marked finished, but the half-written flash keeps the mixer in its loader
    // after the restart.
    EXPECT_EQ(mixer_->Status().restarts, 1u);
    std::int32_t boot = 0;
    ASSERT_EQ(MX4_is_boot_device(h, &boot), MX4_SUCCESS);
    EXPECT_EQ(boot, 1);
    EXPECT_EQ(Version(h), VersionFields(0, 0, 0, 0));

    // The next update writes everything and the mixer starts the new firmware.
    mixer_->SetReplyFault(isopump::kHidiKindFlashWrite, mixer::ReplyFault::kNone, 0, 0);
    Progress().Clear();
    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    EXPECT_EQ(Lines("Firmware update: already boot device; so proceeding..."), 1);
    ExpectProgressToOneHundred();
    ExpectFlashHoldsTheImage();
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
}

TEST_F(FirmwareUpdateTest, UnpluggingDuringTheUpdateFailsIt) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    bool unplugged = false;
    Progress().hook = [&](int percent) {
        if (unplugged || percent < 30) return;
        unplugged = true;
        Unplug();
    };
    EXPECT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_FAILURE);
    EXPECT_TRUE(unplugged);
    ExpectNoSuccessReported();
    EXPECT_EQ(Lines("Firmware update failed; failed to write to flash"), 1);
    EXPECT_EQ(Lines("Firmware update failed while marking as finished"), 1);
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 0);

    // The mixer kept its power and waits in its loader; plugged in again, it is updated.
    Replug();
    std::int32_t boot = 0;
    ASSERT_EQ(MX4_is_boot_device(h, &boot), MX4_SUCCESS);
    EXPECT_EQ(boot, 1);
    Progress().Clear();
    ASSERT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_SUCCESS);
    ExpectProgressToOneHundred();
    EXPECT_EQ(Version(h), Fields(kEmbeddedFirmwareVersion));
}

TEST_F(FirmwareUpdateTest, AFailedSummaryReadStillFinishesTheUpdate) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    mixer_->SetReplyFault(isopump::kHidiKindFlashRead, mixer::ReplyFault::kDrop, 0,
                          mixer::kForever);
    EXPECT_EQ(MX4_set_update_firmware_from_embedded(h, OnProgress), MX4_FAILURE);
    EXPECT_EQ(Lines("Firmware update failed due to error reading summary table."), 1);
    EXPECT_EQ(log_->Count("Firmware update: evaluating section idx"), 0);
    EXPECT_EQ(Sent(isopump::kHidiKindFirmwareUpdateFinished).size(), 1u);
    EXPECT_EQ(FlashWrites(), 0u);
    EXPECT_TRUE(Progress().percents.empty());
    // Nothing was written: the mixer restarts into the firmware it had.
    EXPECT_EQ(Version(h), VersionFields(1, 2, 0, 100));
}

TEST_F(FirmwareUpdateTest, NothingReachesTheMixerBeforeTheImageAndTheLoaderCheckOut) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    Bytes damaged = EmbeddedImage();
    damaged[200000] ^= 0x01;
    const Bytes tiny(16, 0);
    struct Case {
        const char* name;
        std::function<std::int32_t()> update;
        std::string line;
    };
    const Case cases[] = {
        {"a 16-byte image", [&] { return MX4_set_update_firmware(h, tiny.data(), 16, OnProgress); },
         "Firmware load failed -- obvious error, firmare image smaller than or eq to header size "
         "plus table section size"},
        {"no image", [&] { return MX4_set_update_firmware(h, nullptr, 4096, OnProgress); },
         "Firmware load failed -- obvious error, firmare image smaller than or eq to header size "
         "plus table section size"},
        {"a damaged image",
         [&] {
             return MX4_set_update_firmware(h, damaged.data(),
                                            static_cast<std::uint32_t>(damaged.size()), OnProgress);
         },
         "Firmware load failed -- mismatch on checksum"},
        {"no handle", [&] { return MX4_set_update_firmware(nullptr, tiny.data(), 16, OnProgress); },
         "Firmware update failed, can't retrieve ASIO info ptr"},
        {"no handle, built-in image",
         [&] { return MX4_set_update_firmware_from_embedded(nullptr, OnProgress); },
         "Firmware update failed, can't retrieve ASIO info ptr"},
    };
    for (const Case& c : cases) {
        const std::size_t before = log_->Size();
        const DWORD start = GetTickCount();
        EXPECT_EQ(c.update(), MX4_FAILURE) << c.name;
        const std::string logged = log_->Since(before);
        EXPECT_NE(logged.find("Brindlebox: " + c.line + "\n"), std::string::npos) << c.name << "\n"
                                                                                  << logged;
        // No restart wait, and the guard is left open.
        EXPECT_LT(GetTickCount() - start, kBootSwitchWaitMs) << c.name;
        EXPECT_EQ(LastFirmwareUpdate(), 0u) << c.name;
        EXPECT_FALSE(FirmwareUpdateInProgress.load()) << c.name;
    }
    EXPECT_TRUE(Progress().percents.empty());
    EXPECT_EQ(Sent(isopump::kHidiKindEnterBootDevice).size(), 0u);
    EXPECT_EQ(Sent(isopump::kHidiKindFirmwareUpdateFinished).size(), 0u);
    EXPECT_EQ(FlashWrites(), 0u);
    EXPECT_EQ(Version(h), VersionFields(1, 2, 0, 100));
}

}  // namespace
}  // namespace controltest
