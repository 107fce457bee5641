// Decoding icon images: PNG through Cairo, 32-bit bitmaps by hand.
#include "platform/win32/gui/src/icon_images.h"

#include <cairo.h>

#include <cstring>

#include "platform/win32/gui/src/cairo_ptr.h"

namespace gui {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kBitmapHeaderSize = 40;

std::uint32_t Little32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Little16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Big32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

bool IsPng(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof kPngSignature &&
           std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

struct PngReader {
    const std::uint8_t* next;
    std::size_t left;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (length > reader->left) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->next, length);
    reader->next += length;
    reader->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, IconImage* image) {
    // The header chunk comes first; its size is checked before Cairo allocates for it.
    constexpr std::size_t kHeaderEnd = 8 + 8 + 8;
    if (size < kHeaderEnd || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    const std::uint32_t width = Big32(data + 16);
    const std::uint32_t height = Big32(data + 20);
    if (width == 0 || height == 0 || width > kMaxIconImageSide || height > kMaxIconImageSide)
        return false;

    PngReader reader{data, size};
    CairoSurface png(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
    if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) return false;
    const int w = cairo_image_surface_get_width(png.get());
    const int h = cairo_image_surface_get_height(png.get());
    if (w != static_cast<int>(width) || h != static_cast<int>(height)) return false;

    // Whatever format Cairo chose (with or without alpha), painted into premultiplied ARGB.
    CairoSurface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    CairoContext cr(cairo_create(argb.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), png.get(), 0, 0);
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    cr.reset();
    cairo_surface_flush(argb.get());

    const unsigned char* pixels = cairo_image_surface_get_data(argb.get());
    const int stride = cairo_image_surface_get_stride(argb.get());
    image->width = w;
    image->height = h;
    image->argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&image->argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                    pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    return true;
}

std::uint32_t Premultiply(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

bool DecodeBitmap(const std::uint8_t* data, std::size_t size, IconImage* image) {
    if (size < kBitmapHeaderSize) return false;
    const std::uint32_t headerSize = Little32(data);
    const auto width = static_cast<std::int32_t>(Little32(data + 4));
    const auto doubledHeight = static_cast<std::int32_t>(Little32(data + 8));
    const std::uint16_t planes = Little16(data + 12);
    const std::uint16_t bitsPerPixel = Little16(data + 14);
    const std::uint32_t compression = Little32(data + 16);
    if (headerSize < kBitmapHeaderSize || headerSize > size) return false;
    if (width <= 0 || width > kMaxIconImageSide || doubledHeight <= 0 || doubledHeight % 2 != 0 ||
        doubledHeight / 2 > kMaxIconImageSide)
        return false;
    if (planes != 1 || bitsPerPixel != 32 || compression != 0) return false;

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(doubledHeight / 2);
    const std::size_t colourBytes = w * h * 4;
    const std::size_t maskStride = (w + 31) / 32 * 4;
    const std::size_t maskBytes = maskStride * h;
    const std::size_t available = size - headerSize;
    if (available < colourBytes) return false;
    const std::uint8_t* colour = data + headerSize;
    const std::uint8_t* mask =
        available >= colourBytes + maskBytes ? colour + colourBytes : nullptr;

    bool anyAlpha = false;
    for (std::size_t i = 0; i < w * h && !anyAlpha; ++i) anyAlpha = colour[i * 4 + 3] != 0;

    image->width = width;
    image->height = doubledHeight / 2;
    image->argb.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t stored = h - 1 - y;  // rows are stored bottom up
        const std::uint8_t* row = colour + stored * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint32_t alpha = p[3];
            if (!anyAlpha) {
                const bool transparent =
                    mask && (mask[stored * maskStride + x / 8] & (0x80u >> (x % 8))) != 0;
                alpha = transparent ? 0 : 255;
            }
            image->argb[y * w + x] = Premultiply(alpha, p[2], p[1], p[0]);
        }
    }
    return true;
}

}  // namespace

bool DecodeIconImage(const std::uint8_t* data, std::size_t size, IconImage* image) {
    if (!data) return false;
    return IsPng(data, size) ? DecodePng(data, size, image) : DecodeBitmap(data, size, image);
}

}  // namespace gui
