// The drawing objects of GDI behind their handles: fonts and brushes, made or stock.
#pragma once

#include <memory>
#include <variant>

#include "platform/win32/gui/src/font_faces.h"
#include "platform/win32/gui/wingdi.h"

namespace gui {

struct GdiFont {
    std::shared_ptr<const FontFace> face;
    // Pixels per em.
    double em = 0;
    // The cell: its ascent (top to baseline) and its height, whole pixels.
    int ascent = 0;
    int height = 0;
    GlyphSmoothing smoothing = GlyphSmoothing::Smooth;
};

struct GdiBrush {
    // The null brush paints nothing.
    bool hollow = false;
    COLORREF colour = 0;
};

using GdiObject = std::variant<GdiFont, GdiBrush>;

// The object a handle names (a stock object or one made and not yet deleted), or null.
std::shared_ptr<const GdiObject> FindGdiObject(HGDIOBJ handle);

}  // namespace gui
