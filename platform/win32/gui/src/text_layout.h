// One line of text as glyphs of a scaled font: code points from UTF-8 or UTF-16, glyph indices
// and pen positions, and the advance that GDI and GDI+ measure.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/gui/src/draw_target.h"

namespace gui {

// Ill-formed sequences (and lone surrogates) become U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::u32string DecodeUtf16(std::u16string_view text);
// UTF-16 as UTF-8 (lone surrogates become U+FFFD), by the layer's own conversion.
std::string Utf8FromUtf16(std::u16string_view text);

struct GlyphLine {
    // Pen positions from 0 along the baseline (y = 0).
    std::vector<cairo_glyph_t> glyphs;
    // The pen's travel over the whole text.
    double advance = 0;
    // The same without the trailing spaces.
    double advanceWithoutTrailingSpaces = 0;
};

enum class Advances {
    // The font's own, each rounded to 1/64 pixel (the rasteriser's grid), as GDI+ lays out.
    SixtyFourths,
    // Each rounded to whole pixels, as GDI lays out.
    WholePixels,
};

// Characters the font has no glyph for show its missing-glyph symbol. False when Cairo fails.
bool LayOutLine(cairo_scaled_font_t* font, const std::u32string& text, Advances advances,
                GlyphLine* line);

// Whether the text holds a line break (GDI+ would start a new line there).
bool HasLineBreak(const std::u32string& text);

// The glyphs moved by (x, y).
std::vector<cairo_glyph_t> PlaceGlyphs(const GlyphLine& line, double x, double y);

// The pixels that glyphs with these ink extents (as Cairo gives them, from the first glyph's
// position) may touch.
PixelBox InkBox(const cairo_text_extents_t& ink, const cairo_glyph_t& first);

}  // namespace gui
