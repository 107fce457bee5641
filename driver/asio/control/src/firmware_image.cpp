#include "driver/asio/control/firmware_image.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "driver/asio/control/diag_log.h"

namespace {

// Flash addresses are 32-bit: the last chunk of a section ends at 4 GiB at the latest.
constexpr std::uint64_t kFlashAddressSpace = std::uint64_t{1} << 32;

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

bool SignatureMatches(const std::uint8_t* bytes) {
    for (std::size_t i = 0; i < kFirmwareSignatureBytes; ++i) {
        const char expected = kFirmwareSignature[i];
        if (expected != '?' && bytes[i] != static_cast<std::uint8_t>(expected)) return false;
    }
    return true;
}

bool IdentityMatches(const std::uint8_t* bytes, const FirmwareUsbIdentity& identity) {
    const std::uint8_t expected[7] = {
        kFirmwareFileType,
        static_cast<std::uint8_t>(identity.vendorId >> 8),
        static_cast<std::uint8_t>(identity.vendorId & 0xFF),
        static_cast<std::uint8_t>(identity.productId >> 8),
        static_cast<std::uint8_t>(identity.productId & 0xFF),
        static_cast<std::uint8_t>(identity.release >> 8),
        static_cast<std::uint8_t>(identity.release & 0xFF),
    };
    return std::equal(expected, expected + 7, bytes + 32);
}

// Rejects the image: keeps the reason in the check and logs it.
void Reject(FirmwareImageCheck& check, const char* format, ...) MARL_PRINTF_FORMAT(2, 3);
void Reject(FirmwareImageCheck& check, const char* format, ...) {
    char reason[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    check.reason = reason;
    uDebugLog(1, "Firmware load failed -- %s", reason);
}

}  // namespace

FirmwareImageHeader ReadFirmwareImageHeader(const std::uint8_t* bytes) {
    FirmwareImageHeader header;
    header.fileType = bytes[32];
    header.identity.vendorId = BigEndian16(bytes + 33);
    header.identity.productId = BigEndian16(bytes + 35);
    header.identity.release = BigEndian16(bytes + 37);
    header.majorVersion = bytes[39];
    header.minorVersion = bytes[40];
    header.payloadSize = BigEndian32(bytes + 56);
    header.payloadCrc = BigEndian32(bytes + 60);
    return header;
}

FirmwareSectionEntry ReadFirmwareSectionEntry(const std::uint8_t* bytes) {
    FirmwareSectionEntry entry;
    entry.address = LittleEndian32(bytes);
    entry.length = LittleEndian32(bytes + 4);
    entry.crc = LittleEndian32(bytes + 8);
    return entry;
}

FirmwareImageCheck CheckFirmwareImage(const std::uint8_t* image, std::size_t length,
                                      const FirmwareUsbIdentity& identity) {
    FirmwareImageCheck check;
    if (image == nullptr) length = 0;
    if (length < kFirmwareMinimumImageBytes) {
        Reject(check,
               "obvious error, firmare image smaller than or eq to "
               "header size plus table section size");
        return check;
    }
    check.header = ReadFirmwareImageHeader(image);
    const FirmwareImageHeader& header = check.header;

    if (!SignatureMatches(image)) {
        Reject(check, "mismatch on copyright string");
        return check;
    }
    if (!IdentityMatches(image, identity)) {
        Reject(check, "mismatch on file type or USB VID/PID/DID");
        return check;
    }
    uDebugLog(1, "Firmware to be loaded major.minor version: %d.%d", header.majorVersion,
              header.minorVersion);

    // Sizes are compared in 64 bits: a declared size near 4 GiB must not wrap into a match.
    const std::uint64_t payloadBytes = std::uint64_t{length} - kFirmwareHeaderBytes;
    if (std::uint64_t{header.payloadSize} != payloadBytes) {
        Reject(check,
               "data payload declared size of %d mismatches to "
               "discovered size of %d",
               static_cast<int>(header.payloadSize), static_cast<int>(payloadBytes));
        return check;
    }
    const std::uint8_t* const payload = image + kFirmwareHeaderBytes;
    if (FirmwarePayloadCrc(payload, header.payloadSize) != header.payloadCrc) {
        Reject(check, "mismatch on checksum");
        return check;
    }

    const std::uint32_t tableLength = ReadFirmwareSectionEntry(payload).length;
    if (std::uint64_t{tableLength} > payloadBytes) {
        Reject(check, "not enough space for table");
        return check;
    }

    // Every entry read lies inside the table, which lies inside the image (checked above).
    std::vector<FirmwareSection> sections;
    std::uint64_t offset = 0;  // from the start of the payload
    const std::uint32_t entryCount = tableLength / kFirmwareEntryBytes;
    for (std::uint32_t k = 0; k < entryCount; ++k) {
        const FirmwareSectionEntry entry =
            ReadFirmwareSectionEntry(payload + std::size_t{k} * kFirmwareEntryBytes);
        if (entry.address == 0) break;
        if (offset + entry.length > payloadBytes) {
            Reject(check, "length exceeds available");
            return check;
        }
        // Section 0's CRC leaves out entry 0, which holds that CRC.
        const std::uint32_t crc = k == 0 ? FirmwareSectionCrc(payload + kFirmwareEntryBytes,
                                                              tableLength - kFirmwareEntryBytes)
                                         : FirmwareSectionCrc(payload + offset, entry.length);
        if (crc != entry.crc) {
            Reject(check,
                   "sub-section checksum mismatch on section index: "
                   "%d, static CRC %08x, calc CRC %08x",
                   static_cast<int>(k), entry.crc, crc);
            return check;
        }
        // The last part of a chunk is written padded to a whole chunk: that chunk too must lie
        // inside the flash's 32-bit address space.
        const std::uint64_t chunks =
            (std::uint64_t{entry.length} + kFirmwareChunkBytes - 1) / kFirmwareChunkBytes;
        if (std::uint64_t{entry.address} + chunks * kFirmwareChunkBytes > kFlashAddressSpace) {
            Reject(check,
                   "section index %d at %08x with length %u runs "
                   "past the end of the flash",
                   static_cast<int>(k), entry.address, entry.length);
            return check;
        }
        sections.push_back({entry.address, entry.length, entry.crc,
                            kFirmwareHeaderBytes + static_cast<std::size_t>(offset)});
        offset += entry.length;
    }

    check.accepted = true;
    check.tableOffset = kFirmwareHeaderBytes;
    check.payloadSize = header.payloadSize;
    check.tableLength = tableLength;
    check.sections = std::move(sections);
    return check;
}
