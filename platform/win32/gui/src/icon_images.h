// The images of an icon: one RT_ICON resource decoded into pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gui {

// Premultiplied ARGB pixels (Cairo's ARGB32, one 32-bit value per pixel), rows top down and
// without padding: row y starts at argb[y * width].
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// Icon images are at most this many pixels wide and high (an icon file's images are at most
// 256).
inline constexpr int kMaxIconImageSide = 1024;

// Decodes an icon image as the system stores it: a PNG file, or a bitmap without its file
// header (a BITMAPINFOHEADER whose height counts the colour rows and the mask rows, 32-bit
// uncompressed colour rows bottom up as blue, green, red, alpha, then 1-bit mask rows, each
// row padded to 4 bytes). A bitmap whose alpha is zero throughout takes its transparency from
// the mask (a set bit is transparent), as older icons do. False for other formats (palette
// bitmaps, 24-bit ones) and for malformed data.
bool DecodeIconImage(const std::uint8_t* data, std::size_t size, IconImage* image);

}  // namespace gui
