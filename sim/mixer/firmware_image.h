// Firmware images of the mixer and the layout of its flash memory.
//
// An image is a 64-byte header followed by its payload, the sections end to end. Header numbers
// are big-endian, the section table little-endian:
//   0   32  "Copyright 20yy Marl Corporation" and a zero byte (yy: two year digits)
//   32  1   file type 0x02
//   33  2   USB vendor identifier        35  2  product identifier    37  2  device release
//   39  1   major version                40  1  minor version
//   41  4   build number (our own use of the bytes the updater leaves unexamined), then zeros
//   56  4   payload size                 60  4  CRC-32 of the payload
// Section 0 of the payload is the section table: 12-byte entries (flash address, length, CRC),
// entry 0 describing the table itself with its CRC over the table without entry 0; an entry
// with flash address 0 ends the table. The section CRC is zlib's CRC-32 taken before the final
// XOR and the output reflection: the bit-reversal of (CRC-32 XOR 0xFFFFFFFF).
//
// Flash map (1 MiB, erased bytes read 0xFF):
//   0x00000  boot loader; the loader never programs its own region
//   0x04000  section summary table: the image's section 0 (entry 0 names this address)
//   0x05000  firmware information record (32 bytes): "MBFW", major, minor, two zero bytes,
//            build (big-endian), then 0xFF; the mixer reports the version it holds
//   0x06000  firmware code, up to the end of the flash
// The builder adds the information record from the image's version, pads every section to a
// whole number of 32-byte flash chunks (with 0xFF; the updater writes whole chunks only) and the
// table to a whole number of chunks (with entries that end it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/mixer/identity.h"

namespace mixer::firmware {

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kEntryBytes = 12;
inline constexpr std::uint8_t kFileType = 0x02;

inline constexpr std::uint32_t kFlashBytes = 0x100000;
inline constexpr std::uint32_t kLoaderEnd = 0x4000;
inline constexpr std::uint32_t kSummaryTableAddress = 0x4000;
// The updater reads the mixer's table into 1200 bytes: 100 entries at most.
inline constexpr std::size_t kMaxTableBytes = 1200;
inline constexpr std::uint32_t kInfoRecordAddress = 0x5000;
inline constexpr std::size_t kInfoRecordBytes = 32;
inline constexpr std::uint32_t kCodeAddress = 0x6000;
inline constexpr std::size_t kChunkBytes = 32;
inline constexpr std::size_t kPageBytes = 256;

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint32_t build = 0;
    friend bool operator==(const Version&, const Version&) = default;
};

struct Section {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct ImageContents {
    Version version;
    unsigned year = 24;  // the two year digits of the signature, 0 to 99
    std::uint16_t vendorId = kVendorId;
    std::uint16_t productId = kProductId;
    std::uint16_t release = kDeviceRelease;
    // Code sections: flash addresses from kCodeAddress on, multiples of 32, not overlapping.
    std::vector<Section> sections;
};

struct TableEntry {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

// The standard CRC-32 (zip, Ethernet).
std::uint32_t PayloadCrc(std::span<const std::uint8_t> bytes);
// The section CRC: the register after the last byte, before output reflection and final XOR.
std::uint32_t SectionCrc(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> MakeInfoRecord(const Version& version);
// False when the bytes hold no information record.
bool ReadInfoRecord(std::span<const std::uint8_t> bytes, Version* version);

// Builds an image; false with the reason when the contents cannot be made into one.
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

// Reads a table entry (little-endian) from 12 bytes.
TableEntry ReadEntry(std::span<const std::uint8_t> bytes);

}  // namespace mixer::firmware
