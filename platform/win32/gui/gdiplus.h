// The GDI+ subset of the window system: start-up, bitmaps (PNG images read from a stream, and
// empty 32-bit ARGB ones), fonts, solid brushes, pens, and a Graphics that draws onto a bitmap
// or a device context.
//
// Every call returns a Status. An object records the failures of its calls (construction
// included) as its last status, which GetLastStatus hands back and resets to Ok; an object
// whose construction failed still exists, draws nothing and fails the calls made with it.
// Objects are made after GdiplusStartup (else their status is GdiplusNotInitialized) and are
// used by one thread at a time.
//
// Coordinates are pixels of the target (the world transform is the identity), and the
// resolution is 96 dots per inch. As the system does by default, geometric drawing (lines,
// rectangles) puts the centre of pixel (i, j) at the coordinate (i, j): a 1-pixel line along
// x = 5 covers exactly column 5, and a rectangle from (0, 0) to (10, 10) covers half of the
// edge pixels with smoothing on. Images are drawn on the pixel grid: DrawImage at a whole
// coordinate at the image's own size copies its pixels. Smoothing (SmoothingModeAntiAlias,
// SmoothingModeHighQuality, SmoothingModeAntiAlias8x8) is off until set; text is smoothed
// unless a single-bit-per-pixel hint is set (the grid-fitted hints draw as their plain ones:
// glyphs are never hinted here). Source-over compositing blends in the stored values, or with
// CompositingQualityHighQuality or CompositingQualityGammaCorrected in linear light (the
// stored values taken as gamma 2.2); CompositingModeSourceCopy replaces the covered pixels,
// alpha included.
//
// Text box model. A Font of size S in its unit has an em of E pixels (points: E = S * 96 / 72).
// From the font file, per em: the cell ascent A and cell descent D (the OS/2 table's Windows
// ascent and descent, else the horizontal header's), and the line spacing L (the horizontal
// header's ascent + descent + line gap, at least A + D). Arial and its metric-compatible
// stand-in have A = 1854/2048, D = 434/2048, L = 2355/2048. A line of text has the advance W:
// the sum of its glyphs' unhinted advances (no kerning), trailing spaces left out. The
// default string format pads the text by P = E / 6 on each side horizontally. Each advance,
// P, A * E and L * E is rounded to 1/64 pixel (the rasteriser's grid), so that sums and halves
// of the box's lengths are exact in REAL arithmetic.
//
//   MeasureString(text, ..., layout (x, y, ...), &box)  ->  box = (x, y, W + 2P, L * E)
//                                                         (an empty text: (x, y, 0, 0))
//   DrawString(text, ..., origin (x, y), ...)          ->  the first glyph's pen position at
//                                                         (x + P, y + A * E), the baseline;
//                                                         each next glyph one advance further
//
// So a box measured for a text and placed with its left edge at bx holds the text's advances
// from bx + P to bx + P + W, and its baseline A * E below the box's top: measuring at a
// point and drawing at the box's left edge lays the text out in exactly the box measured.
// Right-aligning (drawing at x - width) ends every text's advance at x - P, whatever its
// length, and centring on x centres the advances on x. Glyphs of the text's ends may overhang
// their advances a little; the padding holds them. The texts are one line: a line break, or
// a layout rectangle too small for the box, gives NotImplemented (nothing here wraps text).
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <gdiplus.h>
// clang-format on
#else

#include "platform/win32/com.h"
#include "platform/win32/gui/gdiplus_types.h"
#include "platform/win32/gui/gui_types.h"
#include "platform/win32/gui/objidl.h"
#include "platform/win32/types.h"

namespace Gdiplus {

// The native objects behind the classes; their layout is the window system's own.
struct GpImage;
struct GpFont;
struct GpBrush;
struct GpPen;
struct GpGraphics;

enum DebugEventLevel {
    DebugEventLevelFatal = 0,
    DebugEventLevelWarning = 1,
};
using DebugEventProc = VOID(WINAPI*)(DebugEventLevel level, CHAR* message);
using NotificationHookProc = Status(WINAPI*)(ULONG_PTR* token);
using NotificationUnhookProc = VOID(WINAPI*)(ULONG_PTR token);

struct GdiplusStartupInput {
    // Only version 1.
    UINT GdiplusVersion;
    // Accepted and never called: nothing here raises debug events.
    DebugEventProc DebugEventCallback;
    // TRUE: the caller calls the notification hook from its own message loop's thread after
    // start-up and the unhook before shut-down, instead of a background thread of the
    // library doing that work. There is no such work here, so either way no thread starts.
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;

    GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                        BOOL suppressExternalCodecs = FALSE)
        : GdiplusVersion(1),
          DebugEventCallback(callback),
          SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs) {}
};

struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook;
    NotificationUnhookProc NotificationUnhook;
};

// Starts the library for the process; every successful start-up is ended by a shut-down with
// its token. InvalidParameter without a token or input, or with SuppressBackgroundThread and
// no output; UnsupportedGdiplusVersion for a version other than 1. The output, when given,
// receives the hook and unhook (the hook answers Ok while the library is started).
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                             GdiplusStartupOutput* output);
// Ends the start-up that gave the token; an unknown token is ignored.
VOID WINAPI GdiplusShutdown(ULONG_PTR token);

class Graphics;

class Image {
public:
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // In pixels; 0 (InvalidParameter) for an image that failed to load.
    UINT GetWidth();
    UINT GetHeight();
    Status GetLastStatus() const;

protected:
    Image() = default;
    Status SetStatus(Status status) const;

    GpImage* nativeImage_ = nullptr;
    mutable Status lastResult_ = Ok;

    friend class Graphics;
};

class Bitmap : public Image {
public:
    // The PNG image read from the stream's current position (the stream is read at once and
    // not kept). Data that is not a whole PNG image gives InvalidParameter.
    explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    // A transparent black bitmap. Only PixelFormat32bppARGB (NotImplemented for others);
    // InvalidParameter for a size that is not positive.
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

    // The pixel's colour, not premultiplied (a colour stored with partial alpha comes back
    // to within the precision of its alpha). InvalidParameter outside the bitmap.
    Status GetPixel(INT x, INT y, Color* color);
};

class Font {
public:
    // A font of the family (the machine's closest family when it has none of that name, as
    // the system falls back to a generic sans serif), em size in the unit (not UnitDisplay)
    // and style (regular, bold, italic; underline and strike-out give NotImplemented).
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    Status GetLastStatus() const;

private:
    Status SetStatus(Status status) const;

    GpFont* nativeFont_ = nullptr;
    mutable Status lastResult_ = Ok;

    friend class Graphics;
};

class Brush {
public:
    virtual ~Brush();
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

    Status GetLastStatus() const;

protected:
    Brush() = default;
    Status SetStatus(Status status) const;

    GpBrush* nativeBrush_ = nullptr;
    mutable Status lastResult_ = Ok;

    friend class Graphics;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color);
};

class Pen {
public:
    // A solid pen; width 0 draws 1 pixel wide, a negative width is InvalidParameter. Both
    // ends flat until set.
    Pen(const Color& color, REAL width = 1.0f);
    ~Pen();
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

    // Flat, square, round and triangle caps; the anchor and custom caps give NotImplemented.
    Status SetStartCap(LineCap startCap);
    Status SetEndCap(LineCap endCap);
    // The dash cap is kept for the system's sake: lines are always solid.
    Status SetLineCap(LineCap startCap, LineCap endCap, DashCap dashCap);
    Status GetLastStatus() const;

private:
    Status SetStatus(Status status) const;

    GpPen* nativePen_ = nullptr;
    mutable Status lastResult_ = Ok;

    friend class Graphics;
};

class Graphics {
public:
    // Draws onto the bitmap (InvalidParameter for an image that failed to load).
    explicit Graphics(Image* image);
    // Draws onto the device context's picture within its clip, as the device context is when
    // the Graphics is made.
    explicit Graphics(HDC hdc);
    static Graphics* FromImage(Image* image);
    static Graphics* FromHDC(HDC hdc);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // Invalid values give InvalidParameter and change nothing.
    Status SetSmoothingMode(SmoothingMode mode);
    Status SetTextRenderingHint(TextRenderingHint hint);
    Status SetCompositingMode(CompositingMode mode);
    Status SetCompositingQuality(CompositingQuality quality);

    // At the image's own pixel size, its top-left corner at (x, y) (a PNG's stored resolution
    // is not read: every image has the screen's 96 dots per inch).
    Status DrawImage(Image* image, REAL x, REAL y);
    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, const PointF& point);
    Status DrawImage(Image* image, const Point& point);
    // Scaled (bilinear) to fill the rectangle; a negative width or height mirrors it, a zero
    // one draws nothing.
    Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    Status DrawImage(Image* image, const RectF& rect);
    Status DrawImage(Image* image, const Rect& rect);

    // A line of the pen's width, centred on the segment, with the pen's caps at its ends; a
    // line of no length draws nothing.
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
    Status DrawLine(const Pen* pen, const PointF& point1, const PointF& point2);

    // The rectangle (x, y)-(x + width, y + height); nothing when width or height is not
    // positive.
    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
    Status FillRectangle(const Brush* brush, const RectF& rect);
    Status FillRectangle(const Brush* brush, const Rect& rect);

    // The text box model above, with the default string format. `length` counts UTF-16
    // units, -1 up to the terminator. A layout rectangle of width or height 0 sets no limit
    // in that direction.
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         RectF* boundingBox) const;
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const Brush* brush);

    Status GetLastStatus() const;

private:
    Status SetStatus(Status status) const;

    GpGraphics* nativeGraphics_ = nullptr;
    mutable Status lastResult_ = Ok;
};

}  // namespace Gdiplus

#endif  // !_WIN32
