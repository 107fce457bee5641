// Fuzzes the firmware image check with arbitrary bytes. The input is copied into an allocation
// of exactly its size, so a read past the image is caught. Inputs of 64 bytes and more get a
// valid signature, file type and identifiers, and half of them a payload size and CRC that
// match (and half of those a right table CRC), so the fuzzer reaches the sections quickly. Every
// accepted image must describe sections that lie inside it, end to end from the table on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/asio/control/firmware_image.h"
#include "platform/win32/machine_root.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string gRoot;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
}

void PutBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A machine root of its own without the log's flag file: nothing is written anywhere.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brindlebox-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        gRoot = pattern;
        win32sim::SetMachineRoot(gRoot);
        std::atexit(RemoveRoot);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    if (size >= kFirmwareHeaderBytes) {
        const bool sealPayload = (data[41] & 1) != 0;
        std::memcpy(image.data(), kFirmwareSignature, kFirmwareSignatureBytes);
        image[32] = kFirmwareFileType;
        image[33] = kBrindleboxUsbIdentity.vendorId >> 8;
        image[34] = kBrindleboxUsbIdentity.vendorId & 0xFF;
        image[35] = kBrindleboxUsbIdentity.productId >> 8;
        image[36] = kBrindleboxUsbIdentity.productId & 0xFF;
        image[37] = kBrindleboxUsbIdentity.release >> 8;
        image[38] = kBrindleboxUsbIdentity.release & 0xFF;
        // Half of the inputs with a table inside the image get its CRC right too.
        if (size >= kFirmwareMinimumImageBytes && (data[42] & 1) != 0) {
            const std::uint32_t table = std::uint32_t{image[68]} | (std::uint32_t{image[69]} << 8) |
                                        (std::uint32_t{image[70]} << 16) |
                                        (std::uint32_t{image[71]} << 24);
            if (table >= kFirmwareEntryBytes && table <= size - kFirmwareHeaderBytes) {
                const std::uint32_t crc = FirmwareSectionCrc(
                    image.data() + kFirmwareMinimumImageBytes, table - kFirmwareEntryBytes);
                for (int i = 0; i < 4; ++i)
                    image[72 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
            }
        }
        if (sealPayload) {
            const std::size_t payload = size - kFirmwareHeaderBytes;
            PutBigEndian(image, 56, static_cast<std::uint32_t>(payload));
            PutBigEndian(image, 60,
                         FirmwarePayloadCrc(image.data() + kFirmwareHeaderBytes, payload));
        }
    }
    // An exact-size copy: the vector may hold spare capacity.
    const std::size_t length = image.size();
    std::uint8_t* exact = length ? static_cast<std::uint8_t*>(std::malloc(length)) : nullptr;
    if (length) std::memcpy(exact, image.data(), length);

    const FirmwareImageCheck check = CheckFirmwareImage(exact, length, kBrindleboxUsbIdentity);
    if (check.accepted) {
        Check(check.tableOffset == kFirmwareHeaderBytes);
        Check(check.payloadSize == length - kFirmwareHeaderBytes);
        std::size_t next = kFirmwareHeaderBytes;
        for (const FirmwareSection& section : check.sections) {
            Check(section.address != 0);
            Check(section.offset == next);
            // Every chunk written, the padded last one included, lies below 4 GiB.
            Check(std::uint64_t{section.address} +
                      (std::uint64_t{section.length} + kFirmwareChunkBytes - 1) /
                          kFirmwareChunkBytes * kFirmwareChunkBytes <=
                  (std::uint64_t{1} << 32));
            Check(section.offset + section.length <= length);
            next += section.length;
        }
        if (!check.sections.empty()) Check(check.sections[0].length == check.tableLength);
    }
    std::free(exact);
    return 0;
}
