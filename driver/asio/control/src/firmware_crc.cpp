// The two checksums of firmware images. Kept apart from the image check (no logging, zlib
// only), so that the build-time image builder computes them with the same code.
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "driver/asio/control/firmware_image.h"

namespace {

std::uint32_t ReverseBits(std::uint32_t value) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

}  // namespace

std::uint32_t FirmwarePayloadCrc(const std::uint8_t* bytes, std::size_t count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt of bytes per call.
    constexpr std::size_t kMostPerCall = std::numeric_limits<uInt>::max();
    while (count > 0) {
        const std::size_t piece = std::min(count, kMostPerCall);
        crc = crc32(crc, bytes, static_cast<uInt>(piece));
        bytes += piece;
        count -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t FirmwareSectionCrc(const std::uint8_t* bytes, std::size_t count) {
    return ReverseBits(FirmwarePayloadCrc(bytes, count) ^ 0xFFFFFFFFu);
}
