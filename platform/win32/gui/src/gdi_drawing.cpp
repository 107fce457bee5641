// GDI text and fills on a device context.
#include <string_view>
#include <variant>

#include "platform/win32/gui/src/device_context.h"
#include "platform/win32/gui/src/text_layout.h"

namespace gui {
namespace {

void SetSource(cairo_t* cr, COLORREF colour) {
    cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0,
                         GetBValue(colour) / 255.0);
}

// An opaque rectangle of whole pixels.
bool FillPixels(const DrawTarget& target, LONG left, LONG top, LONG right, LONG bottom,
                COLORREF colour) {
    if (right <= left || bottom <= top) return true;
    const PixelBox box{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                       static_cast<int>(bottom)};
    return Composite(target, Blend::Copy, box, [&](cairo_t* cr) {
        SetSource(cr, colour);
        cairo_paint(cr);
    });
}

struct LaidOutText {
    const GdiFont* font = nullptr;
    CairoScaledFont scaled;
    GlyphLine line;
};

// The text in the device context's font; false for a bad argument or when Cairo fails.
bool LayOut(const DeviceContext& context, LPCSTR text, int length, LaidOutText* out) {
    if (length < 0 || (text == nullptr && length > 0) || !context.fontObject) return false;
    out->font = std::get_if<GdiFont>(context.fontObject.get());
    if (out->font == nullptr) return false;
    out->scaled.reset(CreateScaledFont(*out->font->face, out->font->em, out->font->smoothing,
                                       GlyphHinting::Full));
    if (!out->scaled) return false;
    const std::string_view bytes(text == nullptr ? "" : text, static_cast<std::size_t>(length));
    return LayOutLine(out->scaled.get(), DecodeUtf8(bytes), Advances::WholePixels, &out->line);
}

}  // namespace
}  // namespace gui

extern "C" {

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
    const auto context = gui::FindDeviceContext(dc);
    gui::LaidOutText laidOut;
    if (!context || size == nullptr || !gui::LayOut(*context, text, length, &laidOut)) return FALSE;
    size->cx = static_cast<LONG>(laidOut.line.advance);
    size->cy = laidOut.font->height;
    return TRUE;
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
    const auto context = gui::FindDeviceContext(dc);
    gui::LaidOutText laidOut;
    if (!context || !gui::LayOut(*context, text, length, &laidOut)) return FALSE;
    const auto width = static_cast<LONG>(laidOut.line.advance);
    if (context->backgroundMode == OPAQUE &&
        !gui::FillPixels(context->target, x, y, x + width, y + laidOut.font->height,
                         context->backgroundColour))
        return FALSE;
    if (laidOut.line.glyphs.empty()) return TRUE;

    const auto glyphs = gui::PlaceGlyphs(laidOut.line, x, y + laidOut.font->ascent);
    cairo_text_extents_t ink;
    cairo_scaled_font_glyph_extents(laidOut.scaled.get(), glyphs.data(),
                                    static_cast<int>(glyphs.size()), &ink);
    const gui::PixelBox box = gui::InkBox(ink, glyphs.front());
    const COLORREF colour = context->textColour;
    const bool drawn = gui::Composite(context->target, gui::Blend::Over, box, [&](cairo_t* cr) {
        gui::SetSource(cr, colour);
        cairo_set_scaled_font(cr, laidOut.scaled.get());
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    });
    return drawn ? TRUE : FALSE;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    const auto context = gui::FindDeviceContext(dc);
    const auto object = gui::FindGdiObject(brush);
    const auto* fill = object ? std::get_if<gui::GdiBrush>(object.get()) : nullptr;
    if (!context || rect == nullptr || fill == nullptr) return FALSE;
    if (fill->hollow) return TRUE;
    return gui::FillPixels(context->target, rect->left, rect->top, rect->right, rect->bottom,
                           fill->colour)
               ? TRUE
               : FALSE;
}

}  // extern "C"
