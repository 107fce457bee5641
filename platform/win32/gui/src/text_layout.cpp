#include "platform/win32/gui/src/text_layout.h"

#include <cairo-ft.h>
#include <ft2build.h>

#include "platform/win32/com.h"
#include FT_FREETYPE_H

#include <cmath>

namespace gui {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0u) == 0x80u;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80u) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0u) == 0xC0u) {
            length = 2;
            c = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0u) == 0xE0u) {
            length = 3;
            c = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8u) == 0xF0u) {
            length = 4;
            c = lead & 0x07u;
            minimum = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        int taken = 1;
        while (taken < length && i + taken < text.size() &&
               IsContinuation(static_cast<unsigned char>(text[i + taken]))) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3Fu);
            ++taken;
        }
        const bool valid =
            taken == length && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        out.push_back(valid ? c : kReplacement);
        i += taken;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::u32string DecodeUtf16(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

bool LayOutLine(cairo_scaled_font_t* font, const std::u32string& text, Advances advances,
                GlyphLine* line) {
    line->glyphs.clear();
    line->glyphs.reserve(text.size());
    FT_Face face = cairo_ft_scaled_font_lock_face(font);
    if (face == nullptr) return false;
    for (char32_t c : text) {
        line->glyphs.push_back({FT_Get_Char_Index(face, c), 0.0, 0.0});
    }
    cairo_ft_scaled_font_unlock_face(font);

    double pen = 0;
    double penAtLastInk = 0;
    for (std::size_t i = 0; i < line->glyphs.size(); ++i) {
        cairo_glyph_t& glyph = line->glyphs[i];
        glyph.x = pen;
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font, &glyph, 1, &extents);
        const double advance = advances == Advances::WholePixels
                                   ? std::round(extents.x_advance)
                                   : std::round(extents.x_advance * 64.0) / 64.0;
        pen += advance;
        if (text[i] != U' ') penAtLastInk = pen;
    }
    line->advance = pen;
    line->advanceWithoutTrailingSpaces = penAtLastInk;
    return cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS;
}

bool HasLineBreak(const std::u32string& text) {
    for (char32_t c : text) {
        if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) return true;
    }
    return false;
}

std::vector<cairo_glyph_t> PlaceGlyphs(const GlyphLine& line, double x, double y) {
    std::vector<cairo_glyph_t> placed = line.glyphs;
    for (cairo_glyph_t& glyph : placed) {
        glyph.x += x;
        glyph.y += y;
    }
    return placed;
}

PixelBox InkBox(const cairo_text_extents_t& ink, const cairo_glyph_t& first) {
    const double left = first.x + ink.x_bearing;
    const double top = first.y + ink.y_bearing;
    return BoxAround(left, top, left + ink.width, top + ink.height);
}

}  // namespace gui
