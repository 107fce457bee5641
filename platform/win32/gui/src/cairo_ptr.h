// Owning pointers for Cairo objects: each destroys its reference when it goes.
#pragma once

#include <cairo.h>

#include <memory>

namespace gui {

struct CairoDeleter {
    void operator()(cairo_t* p) const { cairo_destroy(p); }
    void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
    void operator()(cairo_region_t* p) const { cairo_region_destroy(p); }
    void operator()(cairo_font_face_t* p) const { cairo_font_face_destroy(p); }
    void operator()(cairo_scaled_font_t* p) const { cairo_scaled_font_destroy(p); }
    void operator()(cairo_font_options_t* p) const { cairo_font_options_destroy(p); }
};

template <typename T>
using CairoPtr = std::unique_ptr<T, CairoDeleter>;

using CairoContext = CairoPtr<cairo_t>;
using CairoSurface = CairoPtr<cairo_surface_t>;
using CairoPattern = CairoPtr<cairo_pattern_t>;
using CairoRegion = CairoPtr<cairo_region_t>;
using CairoFontFace = CairoPtr<cairo_font_face_t>;
using CairoScaledFont = CairoPtr<cairo_scaled_font_t>;
using CairoFontOptions = CairoPtr<cairo_font_options_t>;

}  // namespace gui
