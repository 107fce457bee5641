// Graphics: where it draws, its settings, and the drawing of images, lines and rectangles.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "platform/win32/gui/src/device_context.h"
#include "platform/win32/gui/src/gdiplus_native.h"

namespace gui {
namespace {

// Geometry puts pixel centres on whole coordinates: pixel (i, j) is the square from
// (i - 0.5, j - 0.5) to (i + 0.5, j + 0.5), which is Cairo's square from (i, j).
constexpr double kPixelCentre = 0.5;

bool Finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The outline of one end cap at `end`, from end + n*h round to end - n*h, where u points out
// of the line and n is u turned a quarter clockwise on the screen.
void CapOutline(cairo_t* cr, double ex, double ey, double ux, double uy, double h,
                Gdiplus::LineCap cap) {
    const double nx = -uy;
    const double ny = ux;
    switch (cap) {
        case Gdiplus::LineCapSquare:
            cairo_line_to(cr, ex + (nx + ux) * h, ey + (ny + uy) * h);
            cairo_line_to(cr, ex + (ux - nx) * h, ey + (uy - ny) * h);
            break;
        case Gdiplus::LineCapRound: {
            const double angle = std::atan2(uy, ux);
            cairo_arc_negative(cr, ex, ey, h, angle + std::numbers::pi / 2,
                               angle - std::numbers::pi / 2);
            break;
        }
        case Gdiplus::LineCapTriangle:
            cairo_line_to(cr, ex + ux * h, ey + uy * h);
            break;
        default:
            break;
    }
    cairo_line_to(cr, ex - nx * h, ey - ny * h);
}

}  // namespace
}  // namespace gui

namespace Gdiplus {

Graphics::Graphics(Image* image) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (image == nullptr || image->nativeImage_ == nullptr) {
        SetStatus(InvalidParameter);
        return;
    }
    nativeGraphics_ = new GpGraphics;
    nativeGraphics_->target.surface.reset(
        cairo_surface_reference(image->nativeImage_->surface.get()));
}

Graphics::Graphics(HDC hdc) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    const auto context = gui::FindDeviceContext(hdc);
    if (!context) {
        SetStatus(InvalidParameter);
        return;
    }
    nativeGraphics_ = new GpGraphics;
    nativeGraphics_->target = context->target.Share();
}

Graphics* Graphics::FromImage(Image* image) {
    return new Graphics(image);
}

Graphics* Graphics::FromHDC(HDC hdc) {
    return new Graphics(hdc);
}

Graphics::~Graphics() {
    if (nativeGraphics_ != nullptr) cairo_surface_flush(nativeGraphics_->target.surface.get());
    delete nativeGraphics_;
}

Status Graphics::SetStatus(Status status) const {
    if (status != Ok) lastResult_ = status;
    return status;
}

Status Graphics::GetLastStatus() const {
    const Status status = lastResult_;
    lastResult_ = Ok;
    return status;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
    if (nativeGraphics_ == nullptr || mode < SmoothingModeDefault ||
        mode > SmoothingModeAntiAlias8x8)
        return SetStatus(InvalidParameter);
    nativeGraphics_->smoothShapes = mode == SmoothingModeHighQuality ||
                                    mode == SmoothingModeAntiAlias ||
                                    mode == SmoothingModeAntiAlias8x8;
    return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
    if (nativeGraphics_ == nullptr || hint < TextRenderingHintSystemDefault ||
        hint > TextRenderingHintClearTypeGridFit)
        return SetStatus(InvalidParameter);
    const bool singleBit = hint == TextRenderingHintSingleBitPerPixel ||
                           hint == TextRenderingHintSingleBitPerPixelGridFit;
    nativeGraphics_->glyphs =
        singleBit ? gui::GlyphSmoothing::SingleBit : gui::GlyphSmoothing::Smooth;
    return Ok;
}

Status Graphics::SetCompositingMode(CompositingMode mode) {
    if (nativeGraphics_ == nullptr ||
        (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy))
        return SetStatus(InvalidParameter);
    nativeGraphics_->sourceCopy = mode == CompositingModeSourceCopy;
    return Ok;
}

Status Graphics::SetCompositingQuality(CompositingQuality quality) {
    if (nativeGraphics_ == nullptr || quality < CompositingQualityDefault ||
        quality > CompositingQualityAssumeLinear)
        return SetStatus(InvalidParameter);
    nativeGraphics_->linearLight =
        quality == CompositingQualityHighQuality || quality == CompositingQualityGammaCorrected;
    return Ok;
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
    if (image == nullptr || image->nativeImage_ == nullptr) return SetStatus(InvalidParameter);
    cairo_surface_t* surface = image->nativeImage_->surface.get();
    return DrawImage(image, x, y, static_cast<REAL>(cairo_image_surface_get_width(surface)),
                     static_cast<REAL>(cairo_image_surface_get_height(surface)));
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
    return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
}

Status Graphics::DrawImage(Image* image, const PointF& point) {
    return DrawImage(image, point.X, point.Y);
}

Status Graphics::DrawImage(Image* image, const Point& point) {
    return DrawImage(image, point.X, point.Y);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
    if (nativeGraphics_ == nullptr || image == nullptr || image->nativeImage_ == nullptr ||
        !gui::Finite({x, y, width, height}))
        return SetStatus(InvalidParameter);
    if (width == 0.0f || height == 0.0f) return Ok;
    cairo_surface_t* source = image->nativeImage_->surface.get();
    const double sourceWidth = cairo_image_surface_get_width(source);
    const double sourceHeight = cairo_image_surface_get_height(source);
    const double left = std::min<double>(x, x + width);
    const double top = std::min<double>(y, y + height);
    const double right = std::max<double>(x, x + width);
    const double bottom = std::max<double>(y, y + height);
    const bool drawn = gui::Composite(
        nativeGraphics_->target, nativeGraphics_->Blend(), gui::BoxAround(left, top, right, bottom),
        [&](cairo_t* cr) {
            gui::CairoPattern pattern(cairo_pattern_create_for_surface(source));
            // From the target's coordinates to the image's pixels.
            cairo_matrix_t toImage;
            cairo_matrix_init(&toImage, sourceWidth / width, 0, 0, sourceHeight / height,
                              -x * sourceWidth / width, -y * sourceHeight / height);
            cairo_pattern_set_matrix(pattern.get(), &toImage);
            cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
            cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
            cairo_set_source(cr, pattern.get());
            cairo_rectangle(cr, left, top, right - left, bottom - top);
            cairo_fill(cr);
        });
    return drawn ? Ok : SetStatus(OutOfMemory);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                     static_cast<REAL>(height));
}

Status Graphics::DrawImage(Image* image, const RectF& rect) {
    return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawImage(Image* image, const Rect& rect) {
    return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    if (nativeGraphics_ == nullptr || pen == nullptr || pen->nativePen_ == nullptr ||
        !gui::Finite({x1, y1, x2, y2}))
        return SetStatus(InvalidParameter);
    const double length = std::hypot(double{x2} - x1, double{y2} - y1);
    if (length == 0.0) return Ok;
    const GpPen& p = *pen->nativePen_;
    const double h = p.width / 2.0;
    const double ux = (double{x2} - x1) / length;
    const double uy = (double{y2} - y1) / length;
    const double ax = x1 + gui::kPixelCentre;
    const double ay = y1 + gui::kPixelCentre;
    const double bx = x2 + gui::kPixelCentre;
    const double by = y2 + gui::kPixelCentre;
    // Caps reach at most h beyond the ends (a square cap's corners h * sqrt(2)).
    const double reach = h * std::numbers::sqrt2;
    const bool smooth = nativeGraphics_->smoothShapes;
    const bool drawn = gui::Composite(
        nativeGraphics_->target, nativeGraphics_->Blend(),
        gui::BoxAround(std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach,
                       std::max(ay, by) + reach),
        [&](cairo_t* cr) {
            cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
            gui::SetSource(cr, p.color);
            // Along one side from the start to the end, round the end cap, back along the
            // other side and round the start cap.
            cairo_move_to(cr, ax - uy * h, ay + ux * h);
            cairo_line_to(cr, bx - uy * h, by + ux * h);
            gui::CapOutline(cr, bx, by, ux, uy, h, p.endCap);
            cairo_line_to(cr, ax + uy * h, ay - ux * h);
            gui::CapOutline(cr, ax, ay, -ux, -uy, h, p.startCap);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
    return drawn ? Ok : SetStatus(OutOfMemory);
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
    return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                    static_cast<REAL>(y2));
}

Status Graphics::DrawLine(const Pen* pen, const PointF& point1, const PointF& point2) {
    return DrawLine(pen, point1.X, point1.Y, point2.X, point2.Y);
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    if (nativeGraphics_ == nullptr || brush == nullptr || brush->nativeBrush_ == nullptr ||
        !gui::Finite({x, y, width, height}))
        return SetStatus(InvalidParameter);
    if (width <= 0.0f || height <= 0.0f) return Ok;
    const double left = x + gui::kPixelCentre;
    const double top = y + gui::kPixelCentre;
    const bool smooth = nativeGraphics_->smoothShapes;
    const Color color = brush->nativeBrush_->color;
    const bool drawn = gui::Composite(
        nativeGraphics_->target, nativeGraphics_->Blend(),
        gui::BoxAround(left, top, left + width, top + height), [&](cairo_t* cr) {
            cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
            gui::SetSource(cr, color);
            cairo_rectangle(cr, left, top, width, height);
            cairo_fill(cr);
        });
    return drawn ? Ok : SetStatus(OutOfMemory);
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
    return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y),
                         static_cast<REAL>(width), static_cast<REAL>(height));
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& rect) {
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::FillRectangle(const Brush* brush, const Rect& rect) {
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
}

}  // namespace Gdiplus
