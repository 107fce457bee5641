// Graphics text: the text box model of gdiplus.h, measured and drawn from the same layout.
#include <cmath>
#include <string_view>

#include "platform/win32/gui/src/gdiplus_native.h"
#include "platform/win32/gui/src/text_layout.h"

namespace gui {
namespace {

// Every length of the box lies on the rasteriser's 1/64-pixel grid, so that the sums and
// halves a caller takes of it in REAL arithmetic are exact.
double OnGrid(double v) {
    return std::round(v * 64.0) / 64.0;
}

struct TextBox {
    CairoScaledFont scaled;
    GlyphLine line;
    double padding = 0;
    double baseline = 0;
    double width = 0;
    double height = 0;
};

Gdiplus::Status LayOutText(const WCHAR* string, INT length, const Gdiplus::GpFont* font,
                           TextBox* box) {
    if (string == nullptr || length < -1 || font == nullptr) return Gdiplus::InvalidParameter;
    const std::u16string_view units =
        length == -1 ? std::u16string_view(string)
                     : std::u16string_view(string, static_cast<std::size_t>(length));
    const std::u32string text = DecodeUtf16(units);
    if (HasLineBreak(text)) return Gdiplus::NotImplemented;
    // The layout's own scaled font: advances do not depend on how glyphs are rendered.
    box->scaled.reset(CreateScaledFont(*font->face, font->em, GlyphSmoothing::Smooth));
    if (!box->scaled || !LayOutLine(box->scaled.get(), text, Advances::SixtyFourths, &box->line))
        return Gdiplus::OutOfMemory;
    box->padding = OnGrid(font->em / 6.0);
    box->baseline = OnGrid(font->face->ascent * font->em);
    if (!text.empty()) {
        box->width = box->line.advanceWithoutTrailingSpaces + 2.0 * box->padding;
        box->height = OnGrid(font->face->lineSpacing * font->em);
    }
    return Gdiplus::Ok;
}

}  // namespace
}  // namespace gui

namespace Gdiplus {

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font,
                               const RectF& layoutRect, RectF* boundingBox) const {
    if (nativeGraphics_ == nullptr || font == nullptr || boundingBox == nullptr)
        return SetStatus(InvalidParameter);
    gui::TextBox box;
    const Status status = gui::LayOutText(string, length, font->nativeFont_, &box);
    if (status != Ok) return SetStatus(status);
    const auto width = static_cast<REAL>(box.width);
    const auto height = static_cast<REAL>(box.height);
    if ((layoutRect.Width > 0.0f && width > layoutRect.Width) ||
        (layoutRect.Height > 0.0f && height > layoutRect.Height))
        return SetStatus(NotImplemented);
    *boundingBox = RectF(layoutRect.X, layoutRect.Y, width, height);
    return Ok;
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font,
                               const PointF& origin, RectF* boundingBox) const {
    return MeasureString(string, length, font, RectF(origin.X, origin.Y, 0.0f, 0.0f), boundingBox);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
    if (nativeGraphics_ == nullptr || font == nullptr || brush == nullptr ||
        brush->nativeBrush_ == nullptr)
        return SetStatus(InvalidParameter);
    gui::TextBox box;
    const Status status = gui::LayOutText(string, length, font->nativeFont_, &box);
    if (status != Ok) return SetStatus(status);
    if (box.line.glyphs.empty()) return Ok;

    gui::CairoScaledFont rendering(gui::CreateScaledFont(
        *font->nativeFont_->face, font->nativeFont_->em, nativeGraphics_->glyphs));
    if (!rendering) return SetStatus(OutOfMemory);
    const auto glyphs = gui::PlaceGlyphs(box.line, origin.X + box.padding, origin.Y + box.baseline);
    cairo_text_extents_t ink;
    cairo_scaled_font_glyph_extents(rendering.get(), glyphs.data(), static_cast<int>(glyphs.size()),
                                    &ink);
    const Color color = brush->nativeBrush_->color;
    const bool drawn =
        gui::Composite(nativeGraphics_->target, nativeGraphics_->Blend(),
                       gui::InkBox(ink, glyphs.front()), [&](cairo_t* cr) {
                           gui::SetSource(cr, color);
                           cairo_set_scaled_font(cr, rendering.get());
                           cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
                       });
    return drawn ? Ok : SetStatus(OutOfMemory);
}

}  // namespace Gdiplus
