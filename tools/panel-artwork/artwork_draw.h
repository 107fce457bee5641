// Cairo objects that destroy themselves, rounded boxes, colours and the artwork's one font.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace artwork {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// A transparent 32-bit ARGB surface.
Surface NewSurface(int width, int height);
Context NewContext(cairo_surface_t* surface);

using Bytes = std::vector<std::uint8_t>;
// The surface as a PNG file; empty when it cannot be encoded.
Bytes PngBytes(cairo_surface_t* surface);
// A PNG file read back; null when it is not one.
Surface SurfaceFromPng(const Bytes& png);

// A box in pixels: left, top, width, height.
struct Box {
    double x;
    double y;
    double w;
    double h;
    double Right() const { return x + w; }
    double Bottom() const { return y + h; }
    double CentreX() const { return x + w / 2; }
    double CentreY() const { return y + h / 2; }
};
Box Inset(const Box& box, double by);

// Adds a closed path around the box with corners of the radius.
void RoundedBox(cairo_t* cr, const Box& box, double radius);

// 0xRRGGBB with an opacity.
void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0);
void AddStop(cairo_pattern_t* pattern, double offset, std::uint32_t rgb, double alpha = 1.0);
// A top-to-bottom gradient over the box.
Pattern VerticalGradient(const Box& box, std::uint32_t top, std::uint32_t bottom);

// The artwork's lettering: Liberation Sans (a font of the system) through Cairo's own text.
void SelectFont(cairo_t* cr, double pixels, bool bold);

}  // namespace artwork
