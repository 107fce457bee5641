// Writes the images of the resource tests into one folder, so that no image is kept in the
// source tree:
//   pattern.png  3 x 2: red, green, blue / white, black at half opacity, transparent
//   other.png    2 x 2 grey (the test program's own image)
//   app.ico      a 16 x 16 32-bit bitmap entry (blue, its top row green, pixel (1, 1) blue at
//                half opacity) and a 32 x 32 PNG entry (red, its top-left pixel transparent)
//   masked.ico   a 32 x 32 32-bit bitmap entry without alpha whose mask makes its left half
//                transparent (the right half yellow)
// Usage: make_test_images <folder>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Straight (not premultiplied) ARGB.
using PixelAt = std::uint32_t (*)(int x, int y);

std::uint32_t Premultiplied(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    auto channel = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (channel((argb >> 16) & 0xFF) << 16) | (channel((argb >> 8) & 0xFF) << 8) |
           channel(argb & 0xFF);
}

cairo_surface_t* Surface(int width, int height, PixelAt pixel) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) row[x] = Premultiplied(pixel(x, y));
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

Bytes Png(int width, int height, PixelAt pixel) {
    cairo_surface_t* surface = Surface(width, height, pixel);
    Bytes png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, Append, &png);
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? png : Bytes();
}

void Put16(Bytes* out, unsigned v) {
    out->push_back(static_cast<std::uint8_t>(v));
    out->push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes* out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// An icon image in the bitmap form: the bitmap header (height doubled for the mask), the
// colour rows bottom up as blue, green, red, alpha, then the mask rows (a set bit is
// transparent), each padded to four bytes.
Bytes IconBitmap(int size, PixelAt pixel, bool withAlpha, bool (*transparent)(int x, int y)) {
    Bytes out;
    const int maskStride = (size + 31) / 32 * 4;
    Put32(&out, 40);
    Put32(&out, static_cast<std::uint32_t>(size));
    Put32(&out, static_cast<std::uint32_t>(size * 2));
    Put16(&out, 1);
    Put16(&out, 32);
    Put32(&out, 0);  // uncompressed
    Put32(&out, static_cast<std::uint32_t>(size * size * 4 + maskStride * size));
    for (int i = 0; i < 4; ++i) Put32(&out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const std::uint32_t argb = pixel(x, y);
            out.push_back(static_cast<std::uint8_t>(argb));
            out.push_back(static_cast<std::uint8_t>(argb >> 8));
            out.push_back(static_cast<std::uint8_t>(argb >> 16));
            out.push_back(withAlpha ? static_cast<std::uint8_t>(argb >> 24) : 0);
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < size; ++x)
            if (transparent && transparent(x, y))
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

struct IconEntry {
    int size;
    Bytes image;
};

Bytes IconFile(const std::vector<IconEntry>& entries) {
    Bytes out;
    Put16(&out, 0);
    Put16(&out, 1);
    Put16(&out, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const IconEntry& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.size));
        out.push_back(static_cast<std::uint8_t>(e.size));
        out.push_back(0);  // colours: none (more than 256)
        out.push_back(0);
        Put16(&out, 1);   // planes
        Put16(&out, 32);  // bits per pixel
        Put32(&out, static_cast<std::uint32_t>(e.image.size()));
        Put32(&out, offset);
        offset += static_cast<std::uint32_t>(e.image.size());
    }
    for (const IconEntry& e : entries) out.insert(out.end(), e.image.begin(), e.image.end());
    return out;
}

bool Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "make_test_images: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

std::uint32_t PatternPixel(int x, int y) {
    static const std::uint32_t kPixels[2][3] = {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
                                                {0xFFFFFFFF, 0x80000000, 0x00000000}};
    return kPixels[y][x];
}
std::uint32_t Grey(int, int) {
    return 0xFF808080;
}
std::uint32_t SmallIconPixel(int x, int y) {
    if (y == 0) return 0xFF00FF00;
    return x == 1 && y == 1 ? 0x800000FF : 0xFF0000FF;
}
std::uint32_t LargeIconPixel(int x, int y) {
    return x == 0 && y == 0 ? 0x00000000 : 0xFFFF0000;
}
std::uint32_t Yellow(int, int) {
    return 0xFFFFFF00;
}
bool LeftHalf(int x, int) {
    return x < 16;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_images <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Bytes pattern = Png(3, 2, PatternPixel);
    const Bytes other = Png(2, 2, Grey);
    const Bytes largeIcon = Png(32, 32, LargeIconPixel);
    if (pattern.empty() || other.empty() || largeIcon.empty()) {
        std::fprintf(stderr, "make_test_images: cannot encode the images\n");
        return 1;
    }
    const Bytes app =
        IconFile({{16, IconBitmap(16, SmallIconPixel, true, nullptr)}, {32, largeIcon}});
    const Bytes masked = IconFile({{32, IconBitmap(32, Yellow, false, LeftHalf)}});
    const bool ok = Write(folder + "/pattern.png", pattern) &&
                    Write(folder + "/other.png", other) && Write(folder + "/app.ico", app) &&
                    Write(folder + "/masked.ico", masked);
    return ok ? 0 : 1;
}
