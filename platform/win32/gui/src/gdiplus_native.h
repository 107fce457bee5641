// The native objects behind the GDI+ classes, and the library's started state.
#pragma once

#include <memory>

#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/src/cairo_ptr.h"
#include "platform/win32/gui/src/draw_target.h"
#include "platform/win32/gui/src/font_faces.h"

namespace Gdiplus {

// An ARGB32 image surface (premultiplied, as Cairo keeps it).
struct GpImage {
    gui::CairoSurface surface;
};

struct GpFont {
    std::shared_ptr<const gui::FontFace> face;
    // Pixels per em.
    double em = 0;
};

struct GpBrush {
    Color color;
};

struct GpPen {
    Color color;
    REAL width = 1.0f;
    LineCap startCap = LineCapFlat;
    LineCap endCap = LineCapFlat;
    DashCap dashCap = DashCapFlat;
};

struct GpGraphics {
    gui::DrawTarget target;
    bool smoothShapes = false;
    gui::GlyphSmoothing glyphs = gui::GlyphSmoothing::Smooth;
    bool sourceCopy = false;
    bool linearLight = false;

    gui::Blend Blend() const {
        if (sourceCopy) return gui::Blend::Copy;
        return linearLight ? gui::Blend::GammaOver : gui::Blend::Over;
    }
};

}  // namespace Gdiplus

namespace gui {

// Whether some start-up of the library has not been shut down yet.
bool GdiplusStarted();

// The straight colour as a Cairo source.
void SetSource(cairo_t* cr, Gdiplus::Color color);

}  // namespace gui
