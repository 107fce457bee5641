// Fonts, brushes and pens.
#include <cmath>
#include <string>

#include "platform/win32/gui/src/gdiplus_native.h"
#include "platform/win32/gui/src/text_layout.h"

namespace gui {
namespace {

constexpr double kPixelsPerInch = 96.0;

// Pixels per unit, or 0 for a unit a font cannot be sized in.
double PixelsPer(Gdiplus::Unit unit) {
    switch (unit) {
        case Gdiplus::UnitWorld:
        case Gdiplus::UnitPixel:
            return 1.0;
        case Gdiplus::UnitPoint:
            return kPixelsPerInch / 72.0;
        case Gdiplus::UnitInch:
            return kPixelsPerInch;
        case Gdiplus::UnitDocument:
            return kPixelsPerInch / 300.0;
        case Gdiplus::UnitMillimeter:
            return kPixelsPerInch / 25.4;
        case Gdiplus::UnitDisplay:
            break;
    }
    return 0.0;
}

bool SupportedCap(Gdiplus::LineCap cap) {
    return cap == Gdiplus::LineCapFlat || cap == Gdiplus::LineCapSquare ||
           cap == Gdiplus::LineCapRound || cap == Gdiplus::LineCapTriangle;
}

bool ValidCap(Gdiplus::LineCap cap) {
    return SupportedCap(cap) ||
           (cap >= Gdiplus::LineCapNoAnchor && cap <= Gdiplus::LineCapArrowAnchor) ||
           cap == Gdiplus::LineCapCustom;
}

}  // namespace
}  // namespace gui

namespace Gdiplus {

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    const double pixels = emSize * gui::PixelsPer(unit);
    if (familyName == nullptr || !(pixels > 0.0) || !std::isfinite(pixels) ||
        (style & ~(FontStyleBoldItalic | FontStyleUnderline | FontStyleStrikeout)) != 0) {
        SetStatus(InvalidParameter);
        return;
    }
    if ((style & (FontStyleUnderline | FontStyleStrikeout)) != 0) {
        SetStatus(NotImplemented);
        return;
    }
    auto face =
        gui::FindFontFace(gui::Utf8FromUtf16(familyName), (style & FontStyleBold) != 0 ? 700 : 400,
                          (style & FontStyleItalic) != 0);
    if (!face) {
        SetStatus(FontFamilyNotFound);
        return;
    }
    nativeFont_ = new GpFont{std::move(face), pixels};
}

Font::~Font() {
    delete nativeFont_;
}

Status Font::SetStatus(Status status) const {
    if (status != Ok) lastResult_ = status;
    return status;
}

Status Font::GetLastStatus() const {
    const Status status = lastResult_;
    lastResult_ = Ok;
    return status;
}

Brush::~Brush() {
    delete nativeBrush_;
}

Status Brush::SetStatus(Status status) const {
    if (status != Ok) lastResult_ = status;
    return status;
}

Status Brush::GetLastStatus() const {
    const Status status = lastResult_;
    lastResult_ = Ok;
    return status;
}

SolidBrush::SolidBrush(const Color& color) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    nativeBrush_ = new GpBrush{color};
}

Pen::Pen(const Color& color, REAL width) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (!(width >= 0.0f) || !std::isfinite(width)) {
        SetStatus(InvalidParameter);
        return;
    }
    nativePen_ = new GpPen{color, width == 0.0f ? 1.0f : width};
}

Pen::~Pen() {
    delete nativePen_;
}

Status Pen::SetStatus(Status status) const {
    if (status != Ok) lastResult_ = status;
    return status;
}

Status Pen::GetLastStatus() const {
    const Status status = lastResult_;
    lastResult_ = Ok;
    return status;
}

Status Pen::SetStartCap(LineCap startCap) {
    if (nativePen_ == nullptr || !gui::ValidCap(startCap)) return SetStatus(InvalidParameter);
    if (!gui::SupportedCap(startCap)) return SetStatus(NotImplemented);
    nativePen_->startCap = startCap;
    return Ok;
}

Status Pen::SetEndCap(LineCap endCap) {
    if (nativePen_ == nullptr || !gui::ValidCap(endCap)) return SetStatus(InvalidParameter);
    if (!gui::SupportedCap(endCap)) return SetStatus(NotImplemented);
    nativePen_->endCap = endCap;
    return Ok;
}

Status Pen::SetLineCap(LineCap startCap, LineCap endCap, DashCap dashCap) {
    if (nativePen_ == nullptr || !gui::ValidCap(startCap) || !gui::ValidCap(endCap) ||
        (dashCap != DashCapFlat && dashCap != DashCapRound && dashCap != DashCapTriangle))
        return SetStatus(InvalidParameter);
    if (!gui::SupportedCap(startCap) || !gui::SupportedCap(endCap))
        return SetStatus(NotImplemented);
    nativePen_->startCap = startCap;
    nativePen_->endCap = endCap;
    nativePen_->dashCap = dashCap;
    return Ok;
}

}  // namespace Gdiplus
