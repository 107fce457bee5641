// The firmware image check: everything the updater needs to know about an image before it
// touches the mixer.
//
// An image is a 64-byte header followed by its payload, the sections end to end. Header numbers
// are big-endian:
//   0   32  "Copyright 20?? Marl Corporation" and a zero byte; each "?" matches any byte
//   32  1   file type 0x02
//   33  2   USB vendor identifier   35  2  product identifier   37  2  device release
//   39  1   major version           40  1  minor version        41  15 not examined
//   56  4   payload size (the bytes after the header)
//   60  4   CRC-32 of the payload
// Section 0 of the payload is the section table, 12-byte little-endian entries (flash address,
// length, CRC). Entry 0 describes the table itself: its length is the table's, its CRC covers
// the table without entry 0. Section k starts where section k - 1 ends; an entry with flash
// address 0 ends the table early.
//
// The mixer's flash is written in 32-byte chunks. A section whose length is not a whole number
// of chunks is accepted: the updater writes its last chunk padded with 0xFF (erased flash). Its
// chunks, the padded one included, must lie inside the flash's 32-bit address space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/shared/firmware_layout.h"

inline constexpr std::size_t kFirmwareHeaderBytes = firmware_layout::kHeaderBytes;
inline constexpr std::size_t kFirmwareEntryBytes = firmware_layout::kEntryBytes;
// The smallest image the check looks into: the header and entry 0.
inline constexpr std::size_t kFirmwareMinimumImageBytes =
    kFirmwareHeaderBytes + kFirmwareEntryBytes;
inline constexpr std::size_t kFirmwareSignatureBytes = firmware_layout::kSignatureBytes;
// The signature (31 characters and the zero byte); "?" matches any byte.
inline constexpr const char (&kFirmwareSignature)[kFirmwareSignatureBytes] =
    firmware_layout::kSignature;
inline constexpr std::uint8_t kFirmwareFileType = firmware_layout::kFileType;
// The updater writes a section as flash chunks of this many bytes.
inline constexpr std::size_t kFirmwareChunkBytes = firmware_layout::kChunkBytes;

// The USB identifiers an image names and the check compares with the mixer's.
struct FirmwareUsbIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0;
};

// Our mixer: its device descriptor's vendor, product and release (bcdDevice) identifiers.
inline constexpr FirmwareUsbIdentity kBrindleboxUsbIdentity = {0xFB1D, 0x0B0C, 0x0100};

// The 64-byte header, decoded.
struct FirmwareImageHeader {
    std::uint8_t fileType = 0;
    FirmwareUsbIdentity identity;
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t payloadCrc = 0;
};

// A section table entry, decoded (12 bytes, little-endian).
struct FirmwareSectionEntry {
    std::uint32_t address = 0;  // flash address; 0 ends the table
    std::uint32_t length = 0;   // bytes
    std::uint32_t crc = 0;      // section CRC
};

// A checked section: its entry and where its data starts in the image.
struct FirmwareSection {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    std::size_t offset = 0;
};

struct FirmwareImageCheck {
    bool accepted = false;
    // On rejection, why: the words of the check's log line after "Firmware load failed -- ",
    // for a caller that shows them (an update's caller learns only that it failed).
    std::string reason;
    FirmwareImageHeader header;  // decoded whenever the image holds a header
    // On acceptance:
    std::size_t tableOffset = 0;  // kFirmwareHeaderBytes
    std::uint32_t payloadSize = 0;
    std::uint32_t tableLength = 0;  // entry 0's length; the table has tableLength / 12 entries
    // The sections in table order, section 0 (the table) first, up to the entry that ends the
    // table (which is not included) or the table's last entry. Fewer than tableLength / 12
    // sections means the table was ended by an entry with flash address 0.
    std::vector<FirmwareSection> sections;
};

// The standard CRC-32 (zip, Ethernet) of the payload.
inline std::uint32_t FirmwarePayloadCrc(const std::uint8_t* bytes, std::size_t count) {
    return firmware_layout::PayloadCrc(std::span<const std::uint8_t>(bytes, count));
}
// The section CRC: the CRC-32 shift register after the last byte, before the output reflection
// and the final XOR, i.e. the bit-reversal of (CRC-32 XOR 0xFFFFFFFF). "abc" gives 0xBC7DDB53.
inline std::uint32_t FirmwareSectionCrc(const std::uint8_t* bytes, std::size_t count) {
    return firmware_layout::SectionCrc(std::span<const std::uint8_t>(bytes, count));
}

// Decodes a header from 64 bytes.
FirmwareImageHeader ReadFirmwareImageHeader(const std::uint8_t* bytes);
// Decodes a table entry from 12 bytes.
FirmwareSectionEntry ReadFirmwareSectionEntry(const std::uint8_t* bytes);

// Checks an image of `length` bytes for the mixer with the given identifiers, logging each
// finding (level 1); a rejection's reason is also kept in the result. A null image is treated as an
// empty one. Nothing outside the image's `length` bytes is read, whatever the header and table
// declare.
FirmwareImageCheck CheckFirmwareImage(const std::uint8_t* image, std::size_t length,
                                      const FirmwareUsbIdentity& identity);
