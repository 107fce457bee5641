// The window's icon: a dark tile with a fader and a lit lamp, kept as a 16 and a 32 pixel PNG
// in one icon file.
#include <cmath>
#include <numbers>

#include "tools/panel-artwork/artwork.h"

namespace artwork {

void DrawIcon(cairo_t* cr, double size) {
    const double u = size / 16;
    RoundedBox(cr, {0.5 * u, 0.5 * u, 15 * u, 15 * u}, 3 * u);
    Pattern face = VerticalGradient({0, 0, size, size}, 0x3A3E45, 0x1C1E22);
    cairo_set_source(cr, face.get());
    cairo_fill_preserve(cr);
    SetColour(cr, 0x7A808C);
    cairo_set_line_width(cr, u);
    cairo_stroke(cr);
    // The fader: its slot and cap on the left half.
    cairo_move_to(cr, 5.5 * u, 3 * u);
    cairo_line_to(cr, 5.5 * u, 13 * u);
    SetColour(cr, 0x050506);
    cairo_set_line_width(cr, 2 * u);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    RoundedBox(cr, {2.5 * u, 8 * u, 6 * u, 3 * u}, 0.8 * u);
    SetColour(cr, 0xD8DADE);
    cairo_fill(cr);
    // Two lamps on the right, green over orange.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 11.2 * u, 5.5 * u, 2.4 * u, 0, 2 * std::numbers::pi);
    SetColour(cr, 0x3CF06E);
    cairo_fill(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 11.2 * u, 11 * u, 2.4 * u, 0, 2 * std::numbers::pi);
    SetColour(cr, 0xF08A24);
    cairo_fill(cr);
}

namespace {

void Put16(Bytes* out, unsigned v) {
    out->push_back(static_cast<std::uint8_t>(v));
    out->push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes* out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

Bytes IconFile() {
    constexpr int kSizes[] = {16, 32};
    Bytes images[2];
    for (int i = 0; i < 2; ++i) {
        Surface surface = NewSurface(kSizes[i], kSizes[i]);
        {
            Context cr = NewContext(surface.get());
            DrawIcon(cr.get(), kSizes[i]);
        }
        images[i] = PngBytes(surface.get());
        if (images[i].empty()) return Bytes();
    }
    // The file's header (reserved, type 1 for icons, the count), one directory entry per
    // image (size, no palette, one plane, 32 bits, byte count, offset), then the images.
    Bytes out;
    Put16(&out, 0);
    Put16(&out, 1);
    Put16(&out, 2);
    std::uint32_t offset = 6 + 16 * 2;
    for (int i = 0; i < 2; ++i) {
        out.push_back(static_cast<std::uint8_t>(kSizes[i]));
        out.push_back(static_cast<std::uint8_t>(kSizes[i]));
        out.push_back(0);
        out.push_back(0);
        Put16(&out, 1);
        Put16(&out, 32);
        Put32(&out, static_cast<std::uint32_t>(images[i].size()));
        Put32(&out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace artwork
