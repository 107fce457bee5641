// Firmware images of the mixer and the layout of its flash memory.
//
// The image format and its builder live in driver/shared/firmware_layout.h, which the library's
// built-in image is laid out with too; this file adds what the virtual mixer knows of its flash.
//
// Flash map (1 MiB, erased bytes read 0xFF):
//   0x00000  boot loader; the loader never programs its own region
//   0x04000  section summary table: the image's section 0 (entry 0 names this address)
//   0x05000  firmware information record (32 bytes): "MBFW", major, minor, two zero bytes,
//            build (big-endian), then 0xFF; the mixer reports the version it holds
//   0x06000  firmware code, up to the end of the flash
// The builder adds the information record from the image's version and puts the image's build
// number in the header bytes the updater leaves unexamined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/shared/firmware_layout.h"
#include "sim/mixer/identity.h"

namespace mixer::firmware {

inline constexpr std::size_t kHeaderBytes = firmware_layout::kHeaderBytes;
inline constexpr std::size_t kEntryBytes = firmware_layout::kEntryBytes;
inline constexpr std::uint8_t kFileType = firmware_layout::kFileType;

inline constexpr std::uint32_t kFlashBytes = 0x100000;
inline constexpr std::uint32_t kLoaderEnd = 0x4000;
inline constexpr std::uint32_t kSummaryTableAddress = firmware_layout::kSummaryTableAddress;
// The updater reads the mixer's table into 1200 bytes: 100 entries at most.
inline constexpr std::size_t kMaxTableBytes = 1200;
inline constexpr std::uint32_t kInfoRecordAddress = 0x5000;
inline constexpr std::size_t kInfoRecordBytes = 32;
inline constexpr std::uint32_t kCodeAddress = 0x6000;
inline constexpr std::size_t kChunkBytes = firmware_layout::kChunkBytes;
inline constexpr std::size_t kPageBytes = 256;

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint32_t build = 0;
    friend bool operator==(const Version&, const Version&) = default;
};

using Section = firmware_layout::Section;

struct ImageContents {
    Version version;
    unsigned year = 24;  // the two year digits of the signature, 0 to 99
    std::uint16_t vendorId = kVendorId;
    std::uint16_t productId = kProductId;
    std::uint16_t release = kDeviceRelease;
    // Code sections: flash addresses from kCodeAddress on, multiples of 32, not overlapping.
    std::vector<Section> sections;
};

using firmware_layout::PayloadCrc;
using firmware_layout::ReadEntry;
using firmware_layout::SectionCrc;
using firmware_layout::TableEntry;

std::vector<std::uint8_t> MakeInfoRecord(const Version& version);
// False when the bytes hold no information record.
bool ReadInfoRecord(std::span<const std::uint8_t> bytes, Version* version);

// Builds an image; false with the reason when the contents cannot be made into one (beyond the
// layout's own checks: too many sections for the mixer's table, a section outside the code area).
bool BuildImage(const ImageContents& contents, std::vector<std::uint8_t>* image,
                std::string* error);

// An image taken apart: its version and its sections in table order, section 0 (the table)
// first, each with the flash address it is written to.
struct ParsedImage {
    Version version;
    std::vector<Section> sections;
};
// Checks an image as the updater does (signature, file type and identifiers, payload size and
// CRC, table bounds and every section CRC); false with the reason when it is not one of ours.
bool ParseImage(std::span<const std::uint8_t> image, ParsedImage* parsed, std::string* error);

// Code sections of a plausible firmware: `codeBytes` bytes in two sections from kCodeAddress,
// with content derived from the version (so two versions differ in every section).
std::vector<Section> StandardSections(const Version& version, std::size_t codeBytes);

}  // namespace mixer::firmware
