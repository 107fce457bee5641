// Typefaces of the machine, found by family name, weight and slant through fontconfig, with
// the vertical metrics that GDI and GDI+ lay text out with.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

namespace gui {

struct FontFace {
    FontFace() = default;
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // Owned.
    cairo_font_face_t* face = nullptr;
    // The family name of the font file found.
    std::string family;
    // Per em: the cell ascent and descent (the OS/2 table's Windows ascent and descent, else
    // the horizontal header's) and the line spacing (the horizontal header's ascent, descent
    // and line gap, at least the cell's height).
    double ascent = 0;
    double descent = 0;
    double lineSpacing = 0;
};

// The installed face closest to the family (empty: the default face), OpenType weight (100 to
// 900; 400 regular, 700 bold) and slant, or null when the machine has no fonts at all.
std::shared_ptr<const FontFace> FindFontFace(const std::string& family, int weight, bool italic);

// How glyphs are rendered: smoothed (grey levels) or one bit per pixel.
enum class GlyphSmoothing { Smooth, SingleBit };

// Whether glyph outlines are fitted to the pixel grid (as GDI draws them) or drawn as designed
// (as GDI+ does with its anti-aliased hints).
enum class GlyphHinting { None, Full };

// The face at em pixels per em, or null when Cairo cannot make it. Its advances are always the
// font's own (fractional, unhinted) ones, so layout never depends on how glyphs are rendered.
cairo_scaled_font_t* CreateScaledFont(const FontFace& face, double em, GlyphSmoothing smoothing,
                                      GlyphHinting hinting = GlyphHinting::None);

}  // namespace gui
