// The layout of the mixer's firmware images, as every image builder of the tree makes them: the
// virtual mixer's tests and the simulator lay out images with it, and so does the build step that
// makes the library's built-in image.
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
// The mixer's flash is written in 32-byte chunks. The builder pads every section with 0xFF
// (erased flash) to a whole number of chunks (the updater would pad a last partial chunk the
// same way), and the table with entries that end it to a
// whole number of entries and chunks at once (8 entries, 96 bytes, at a time). Sections follow
// the table in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace firmware_layout {

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kSignatureBytes = 32;
// The signature (31 characters and the zero byte); the builder puts the year digits in place of
// the two "?", which a reader takes as any byte.
inline constexpr char kSignature[kSignatureBytes] = "Copyright 20?? Marl Corporation";
inline constexpr std::uint8_t kFileType = 0x02;
inline constexpr std::size_t kEntryBytes = 12;
inline constexpr std::size_t kChunkBytes = 32;
// The table grows by this many entries at a time: whole entries in whole chunks.
inline constexpr std::size_t kEntriesPerGroup = 8;
// The mixer keeps its copy of the section table from this flash address.
inline constexpr std::uint32_t kSummaryTableAddress = 0x4000;

struct Section {
    std::uint32_t address = 0;       // flash address: a non-zero multiple of 32
    std::vector<std::uint8_t> data;  // before padding; never empty
};

struct TableEntry {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

// What an image holds.
struct ImageLayout {
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::uint32_t build = 0;
    unsigned year = 0;  // the two year digits of the signature, 0 to 99
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0;
    std::uint32_t tableAddress = kSummaryTableAddress;
    // The sections after the table, in image order; in flash they may lie in any order but must
    // not overlap each other or the table.
    std::vector<Section> sections;
};

// The standard CRC-32 (zip, Ethernet).
std::uint32_t PayloadCrc(std::span<const std::uint8_t> bytes);
// The section CRC: the register after the last byte, before output reflection and final XOR.
// "abc" gives 0xBC7DDB53.
std::uint32_t SectionCrc(std::span<const std::uint8_t> bytes);

// The length of a section of `bytes` bytes once padded to whole chunks.
std::size_t PaddedBytes(std::size_t bytes);
// The length of the table of an image with `sections` sections besides the table.
std::size_t TableBytes(std::size_t sections);

// Reads a table entry from 12 bytes.
TableEntry ReadEntry(std::span<const std::uint8_t> bytes);

// Lays out an image; false with the reason when the layout cannot be made into one (a year of
// more than two digits, an empty section, an address that is not a non-zero multiple of 32, a
// section or the table running past the 32-bit address space, overlapping sections, a payload
// too large for its 32-bit size).
bool BuildImage(const ImageLayout& layout, std::vector<std::uint8_t>* image, std::string* error);

}  // namespace firmware_layout
