// The section list of the built-in firmware image: reads it and lays the image out.
//
// A section list is text, one statement a line; "#" starts a comment. Numbers are decimal or
// hexadecimal with 0x; byte lists are two hex digits a byte.
//   image <major>.<minor>               the firmware version in the header
//   year <yy>                           the two year digits of the signature
//   identity <vendor> <product> <release>   the mixer's USB identifiers, hexadecimal
//   table <address>                     the flash address of the section table
//   section <address> bytes <b> <b> ... a section of the given bytes
//   section <address> code <length> <seed>   a section of generated code bytes
//   size <bytes>                        the size the laid-out image must have (optional)
// The image is laid out as every image of the tree is (driver/shared/firmware_layout.h): the
// sections in the order listed, each padded with 0xFF to a whole number of 32-byte flash chunks,
// after the table, which is section 0: its own entry, one entry per section, then entries of
// address 0 up to a whole number of entries and chunks (8 entries, 96 bytes, at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/asio/control/firmware_image.h"
#include "driver/shared/firmware_layout.h"

// A section: its flash address and its bytes before padding.
using FirmwareSectionSource = firmware_layout::Section;

struct FirmwareImageSource {
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    unsigned year = 0;  // 0 to 99
    FirmwareUsbIdentity identity;
    std::uint32_t tableAddress = 0;
    std::vector<FirmwareSectionSource> sections;
    std::size_t expectedSize = 0;  // 0: any
};

// Reads a section list; false with the line and the reason when it is not one.
bool ParseFirmwareSectionList(std::string_view text, FirmwareImageSource* source,
                              std::string* error);

// Lays the image out; false with the reason when the source cannot be made into an image
// (sections not chunk-aligned, overlapping, a size other than the expected one, ...).
bool BuildFirmwareImage(const FirmwareImageSource& source, std::vector<std::uint8_t>* image,
                        std::string* error);

// The generated code bytes of a "code" section.
std::vector<std::uint8_t> GenerateFirmwareCode(std::size_t length, std::uint32_t seed);
