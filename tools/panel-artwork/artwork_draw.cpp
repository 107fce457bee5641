#include "tools/panel-artwork/artwork_draw.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace artwork {

Surface NewSurface(int width, int height) {
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

Context NewContext(cairo_surface_t* surface) {
    return Context(cairo_create(surface));
}

namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

struct Reader {
    const Bytes* png;
    std::size_t at;
};

cairo_status_t Read(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    if (reader->png->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->png->data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

double Channel(std::uint32_t rgb, int shift) {
    return static_cast<double>((rgb >> shift) & 0xFF) / 255.0;
}

}  // namespace

Bytes PngBytes(cairo_surface_t* surface) {
    Bytes png;
    cairo_surface_flush(surface);
    if (cairo_surface_write_to_png_stream(surface, Append, &png) != CAIRO_STATUS_SUCCESS)
        return Bytes();
    return png;
}

Surface SurfaceFromPng(const Bytes& png) {
    Reader reader{&png, 0};
    Surface surface(cairo_image_surface_create_from_png_stream(Read, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Surface();
    return surface;
}

Box Inset(const Box& box, double by) {
    return {box.x + by, box.y + by, box.w - 2 * by, box.h - 2 * by};
}

void RoundedBox(cairo_t* cr, const Box& box, double radius) {
    const double r = std::fmin(radius, std::fmin(box.w, box.h) / 2);
    constexpr double kQuarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, box.Right() - r, box.y + r, r, -kQuarter, 0);
    cairo_arc(cr, box.Right() - r, box.Bottom() - r, r, 0, kQuarter);
    cairo_arc(cr, box.x + r, box.Bottom() - r, r, kQuarter, 2 * kQuarter);
    cairo_arc(cr, box.x + r, box.y + r, r, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr);
}

void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha) {
    cairo_set_source_rgba(cr, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), alpha);
}

void AddStop(cairo_pattern_t* pattern, double offset, std::uint32_t rgb, double alpha) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, Channel(rgb, 16), Channel(rgb, 8),
                                      Channel(rgb, 0), alpha);
}

Pattern VerticalGradient(const Box& box, std::uint32_t top, std::uint32_t bottom) {
    Pattern p(cairo_pattern_create_linear(0, box.y, 0, box.Bottom()));
    AddStop(p.get(), 0, top);
    AddStop(p.get(), 1, bottom);
    return p;
}

void SelectFont(cairo_t* cr, double pixels, bool bold) {
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, pixels);
}

}  // namespace artwork
