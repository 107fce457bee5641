// GDI+ lines and rectangles: where their pixels fall (centres on whole coordinates), their caps,
// smoothing, and drawing onto a device context within its clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/src/surface_dc.h"
#include "platform/win32/gui/tests/drawing_fixtures.h"

namespace {

using namespace Gdiplus;
using gui_test::ByteStream;
using gui_test::GdiplusTest;

class ShapesTest : public GdiplusTest {};

// How much of a probed pixel a white shape drawn on a transparent bitmap covers, read as the
// pixel's alpha.
enum class Cover { None, Part, Half, Full };

struct Probe {
    int x;
    int y;
    Cover cover;
};

void ExpectCover(Bitmap& bitmap, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        Color c;
        ASSERT_EQ(bitmap.GetPixel(p.x, p.y, &c), Ok);
        const int alpha = c.GetAlpha();
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << ", " << p.y << " alpha " << alpha);
        switch (p.cover) {
            case Cover::None:
                EXPECT_EQ(alpha, 0);
                break;
            case Cover::Part:
                EXPECT_GT(alpha, 0);
                EXPECT_LT(alpha, 255);
                break;
            case Cover::Half:
                // Half, to within the rasteriser's grid of samples (15 rows for curved shapes).
                EXPECT_NEAR(alpha, 128, 9);
                break;
            case Cover::Full:
                EXPECT_EQ(alpha, 255);
                break;
        }
    }
}

TEST_F(ShapesTest, RectanglesCoverPixelsWhoseCentresTheyHold) {
    using P = std::vector<Probe>;
    struct Case {
        const char* what;
        SmoothingMode smoothing;
        RectF rect;
        P probes;
    };
    const Case cases[] = {
        {"aliased, whole coordinates: exactly the pixels from the corner on", SmoothingModeNone,
         RectF(10, 10, 10, 10),
         P{{10, 10, Cover::Full},
           {19, 19, Cover::Full},
           {9, 15, Cover::None},
           {20, 15, Cover::None},
           {15, 9, Cover::None},
           {15, 20, Cover::None}}},
        {"smoothed, whole coordinates: the edge pixels are cut in half", SmoothingModeAntiAlias,
         RectF(10, 10, 10, 10),
         P{{10, 15, Cover::Half},
           {11, 15, Cover::Full},
           {19, 15, Cover::Full},
           {20, 15, Cover::Half},
           {15, 10, Cover::Half},
           {15, 20, Cover::Half},
           {9, 15, Cover::None},
           {21, 15, Cover::None},
           {10, 10, Cover::Part}}},
        {"smoothed, half coordinates: crisp", SmoothingModeHighQuality, RectF(9.5f, 9.5f, 10, 10),
         P{{10, 10, Cover::Full},
           {19, 19, Cover::Full},
           {9, 10, Cover::None},
           {20, 19, Cover::None}}},
        {"no width", SmoothingModeAntiAlias, RectF(10, 10, 0, 10), P{{10, 10, Cover::None}}},
        {"negative height", SmoothingModeNone, RectF(10, 10, 5, -5), P{{10, 8, Cover::None}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap(30, 30);
        Graphics graphics(&bitmap);
        SolidBrush white{Color(255, 255, 255)};
        ASSERT_EQ(graphics.SetSmoothingMode(c.smoothing), Ok);
        ASSERT_EQ(graphics.FillRectangle(&white, c.rect), Ok);
        ExpectCover(bitmap, c.probes);
    }
}

TEST_F(ShapesTest, LinesAreCentredOnTheirSegmentWithThePensCaps) {
    // A horizontal 10-pixel line from (20, 20) to (60, 20): its body covers y 15..25, so rows
    // 15 and 25 are half covered, and its caps decide what lies beyond x = 20 and x = 60.
    struct Case {
        const char* what;
        LineCap start;
        LineCap end;
        std::vector<Probe> probes;
    };
    const std::vector<Probe> body = {
        {40, 20, Cover::Full}, {40, 16, Cover::Full}, {40, 24, Cover::Full}, {40, 15, Cover::Half},
        {40, 25, Cover::Half}, {40, 14, Cover::None}, {40, 26, Cover::None}};
    const Case cases[] = {
        {"flat",
         LineCapFlat,
         LineCapFlat,
         {{60, 20, Cover::Half},
          {61, 20, Cover::None},
          {20, 20, Cover::Half},
          {19, 20, Cover::None}}},
        {"round: a half disc of the half width",
         LineCapRound,
         LineCapRound,
         {{64, 20, Cover::Full},
          {65, 20, Cover::Part},
          {66, 20, Cover::None},
          {64, 24, Cover::Part},
          {65, 24, Cover::None},
          {16, 20, Cover::Full},
          {14, 20, Cover::None},
          {16, 16, Cover::Part}}},
        {"square: the half width farther",
         LineCapSquare,
         LineCapSquare,
         {{64, 24, Cover::Full},
          {65, 20, Cover::Half},
          {66, 20, Cover::None},
          {16, 16, Cover::Full}}},
        {"triangle: a point the half width out",
         LineCapTriangle,
         LineCapTriangle,
         {{62, 20, Cover::Full}, {64, 24, Cover::None}, {66, 20, Cover::None}}},
        {"flat start, round end",
         LineCapFlat,
         LineCapRound,
         {{19, 20, Cover::None}, {63, 20, Cover::Full}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap bitmap(80, 40);
        Graphics graphics(&bitmap);
        ASSERT_EQ(graphics.SetSmoothingMode(SmoothingModeAntiAlias), Ok);
        Pen pen(Color(255, 255, 255), 10);
        ASSERT_EQ(pen.SetStartCap(c.start), Ok);
        ASSERT_EQ(pen.SetEndCap(c.end), Ok);
        ASSERT_EQ(graphics.DrawLine(&pen, 20.0f, 20.0f, 60.0f, 20.0f), Ok);
        ExpectCover(bitmap, body);
        ExpectCover(bitmap, c.probes);
    }
}

TEST_F(ShapesTest, OnePixelLinesOnWholeCoordinatesCoverOneColumn) {
    for (SmoothingMode smoothing : {SmoothingModeNone, SmoothingModeAntiAlias}) {
        SCOPED_TRACE(smoothing);
        Bitmap bitmap(40, 50);
        Graphics graphics(&bitmap);
        ASSERT_EQ(graphics.SetSmoothingMode(smoothing), Ok);
        Pen pen(Color(255, 255, 255));
        ASSERT_EQ(graphics.DrawLine(&pen, 30, 10, 30, 40), Ok);
        std::vector<Probe> probes;
        for (int y = 11; y < 40; ++y) {
            probes.push_back({30, y, Cover::Full});
            probes.push_back({29, y, Cover::None});
            probes.push_back({31, y, Cover::None});
        }
        ExpectCover(bitmap, probes);
    }
}

TEST_F(ShapesTest, RoundCapsLetTheSameColourRunOnBothSides) {
    // The panel's fader track: a black 10-pixel line with round ends under a 2-pixel grey one.
    Bitmap bitmap(80, 40);
    Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    SolidBrush white{Color(255, 255, 255)};
    graphics.FillRectangle(&white, -1, -1, 82, 42);
    Pen track(Color(0xFF000000u), 10);
    ASSERT_EQ(track.SetLineCap(LineCapRound, LineCapRound, DashCapRound), Ok);
    Pen groove(Color(0xFF141414u), 2);
    ASSERT_EQ(graphics.DrawLine(&track, 20, 20, 60, 20), Ok);
    ASSERT_EQ(graphics.DrawLine(&groove, 20, 20, 60, 20), Ok);
    auto at = [&](int x, int y) {
        Color c;
        bitmap.GetPixel(x, y, &c);
        return c.GetValue();
    };
    EXPECT_EQ(at(40, 20), 0xFF141414u);
    EXPECT_EQ(at(40, 17), 0xFF000000u);
    EXPECT_EQ(at(17, 20), 0xFF000000u);
    EXPECT_EQ(at(63, 20), 0xFF000000u);
    EXPECT_EQ(at(40, 27), 0xFFFFFFFFu);
    EXPECT_EQ(at(67, 20), 0xFFFFFFFFu);
}

TEST_F(ShapesTest, PensAndCallsThatCannotDrawSaySo) {
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    Pen pen(Color(255, 255, 255), 2);
    EXPECT_EQ(pen.SetStartCap(LineCapArrowAnchor), NotImplemented);
    EXPECT_EQ(pen.SetEndCap(static_cast<LineCap>(7)), InvalidParameter);
    EXPECT_EQ(pen.SetLineCap(LineCapRound, LineCapRound, static_cast<DashCap>(1)),
              InvalidParameter);
    EXPECT_EQ(pen.GetLastStatus(), InvalidParameter);
    Pen negative(Color(255, 255, 255), -1);
    EXPECT_EQ(negative.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(graphics.DrawLine(&negative, 0, 0, 5, 5), InvalidParameter);
    EXPECT_EQ(graphics.DrawLine(nullptr, 0, 0, 5, 5), InvalidParameter);
    EXPECT_EQ(graphics.FillRectangle(nullptr, 0, 0, 5, 5), InvalidParameter);
    // A line of no length draws nothing, even with round caps.
    ASSERT_EQ(pen.SetLineCap(LineCapRound, LineCapRound, DashCapFlat), Ok);
    EXPECT_EQ(graphics.DrawLine(&pen, PointF(4, 4), PointF(4, 4)), Ok);
    Color c;
    bitmap.GetPixel(4, 4, &c);
    EXPECT_EQ(c.GetValue(), 0u);
}

// Drawing through a device context: only the clip's pixels change.
struct ClipCase {
    const char* what;
    std::vector<RECT> clip;
};

bool InClip(const std::vector<RECT>& clip, int x, int y) {
    if (clip.empty()) return true;
    for (const RECT& r : clip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

TEST_F(ShapesTest, GraphicsOnADeviceContextKeepsToItsClip) {
    const ClipCase cases[] = {
        {"no clip", {}},
        {"one rectangle", {{2, 3, 9, 7}}},
        {"two apart", {{0, 0, 4, 4}, {10, 9, 16, 16}}},
        {"overlapping", {{1, 1, 8, 8}, {5, 5, 12, 12}}},
        {"an empty rectangle only", {{5, 5, 5, 9}}},
    };
    ByteStream stream(gui_test::MakePng(16, 16, [](int, int) { return 0xFF00FF00u; }));
    Bitmap image(&stream);
    for (const ClipCase& c : cases) {
        // A fill, an image, a line, and a fill blended in linear light (through a scratch
        // picture).
        for (int drawing = 0; drawing < 4; ++drawing) {
            SCOPED_TRACE(testing::Message() << c.what << ", drawing " << drawing);
            constexpr std::uint32_t kBefore = 0xFF202020u;
            gui::CairoSurface picture = gui_test::MakePicture(16, 16, kBefore);
            HDC dc = gui::CreateSurfaceDC(picture.get(), c.clip.data(), c.clip.size());
            ASSERT_NE(dc, nullptr);
            std::uint32_t expected = 0;
            {
                Graphics graphics(dc);
                ASSERT_EQ(graphics.GetLastStatus(), Ok);
                graphics.SetSmoothingMode(SmoothingModeAntiAlias);
                SolidBrush red{Color(255, 255, 0, 0)};
                Pen blue(Color(255, 0, 0, 255), 40);
                if (drawing == 0) {
                    ASSERT_EQ(graphics.FillRectangle(&red, -1.0f, -1.0f, 18.0f, 18.0f), Ok);
                    expected = 0xFFFF0000u;
                } else if (drawing == 1) {
                    ASSERT_EQ(graphics.DrawImage(&image, 0, 0), Ok);
                    expected = 0xFF00FF00u;
                } else if (drawing == 2) {
                    ASSERT_EQ(graphics.DrawLine(&blue, 8, -10, 8, 30), Ok);
                    expected = 0xFF0000FFu;
                } else {
                    ASSERT_EQ(graphics.SetCompositingQuality(CompositingQualityHighQuality), Ok);
                    ASSERT_EQ(graphics.FillRectangle(&red, -1.0f, -1.0f, 18.0f, 18.0f), Ok);
                    expected = 0xFFFF0000u;
                }
            }
            gui::DestroySurfaceDC(dc);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(gui_test::PixelAt(picture.get(), x, y),
                              InClip(c.clip, x, y) ? expected : kBefore)
                        << x << ", " << y;
        }
    }
}

TEST_F(ShapesTest, GraphicsNeedsALiveDeviceContext) {
    gui::CairoSurface picture = gui_test::MakePicture(4, 4, 0);
    HDC dc = gui::CreateSurfaceDC(picture.get(), nullptr, 0);
    gui::DestroySurfaceDC(dc);
    Graphics graphics(dc);
    EXPECT_EQ(graphics.GetLastStatus(), InvalidParameter);
    std::unique_ptr<Graphics> fromNothing(Graphics::FromHDC(nullptr));
    EXPECT_EQ(fromNothing->GetLastStatus(), InvalidParameter);
}

}  // namespace
