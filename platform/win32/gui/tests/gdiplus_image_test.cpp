// GDI+ bitmaps: PNG images from streams, empty ARGB bitmaps, and drawing them at their own size,
// scaled, and blended.
#include <gtest/gtest.h>

#include <cmath>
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
using gui_test::MakePng;

class BitmapTest : public GdiplusTest {};

// A 3 x 2 image: opaque primaries, a half-transparent white and a fully transparent pixel.
constexpr std::uint32_t kColours[2][3] = {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                          {0x80FFFFFFu, 0x00000000u, 0xFF123456u}};

std::vector<unsigned char> SamplePng() {
    return MakePng(3, 2, [](int x, int y) { return kColours[y][x]; });
}

std::uint32_t PixelOf(Bitmap& bitmap, int x, int y) {
    Color c;
    EXPECT_EQ(bitmap.GetPixel(x, y, &c), Ok);
    return c.GetValue();
}

void ExpectSampleAt(Bitmap& bitmap, int left, int top) {
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const Color got(PixelOf(bitmap, left + x, top + y));
            const Color want(kColours[y][x]);
            EXPECT_EQ(got.GetAlpha(), want.GetAlpha());
            if (want.GetAlpha() == 0) continue;
            // Partial alpha keeps the colour to within its precision.
            EXPECT_NEAR(got.GetRed(), want.GetRed(), 1);
            EXPECT_NEAR(got.GetGreen(), want.GetGreen(), 1);
            EXPECT_NEAR(got.GetBlue(), want.GetBlue(), 1);
        }
    }
}

TEST_F(BitmapTest, PngFromAStreamHasItsOwnSizeAndPixels) {
    // Streams may hand out fewer bytes than asked for.
    for (ULONG chunk : {1u << 20, 7u, 1u}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk);
        ByteStream stream(SamplePng(), chunk);
        Bitmap bitmap(&stream);
        ASSERT_EQ(bitmap.GetLastStatus(), Ok);
        EXPECT_EQ(bitmap.GetWidth(), 3u);
        EXPECT_EQ(bitmap.GetHeight(), 2u);
        ExpectSampleAt(bitmap, 0, 0);
        // The stream is read at once and not kept.
        EXPECT_EQ(stream.references(), 1u);
    }
}

TEST_F(BitmapTest, PngIsReadFromTheStreamsPosition) {
    std::vector<unsigned char> bytes = {'h', 'e', 'a', 'd'};
    const std::vector<unsigned char> png = SamplePng();
    bytes.insert(bytes.end(), png.begin(), png.end());
    ByteStream stream(bytes);
    LARGE_INTEGER move;
    move.QuadPart = 4;
    ASSERT_EQ(stream.Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    std::unique_ptr<Bitmap> bitmap(Bitmap::FromStream(&stream));
    ASSERT_EQ(bitmap->GetLastStatus(), Ok);
    ExpectSampleAt(*bitmap, 0, 0);
}

TEST_F(BitmapTest, DataThatIsNoWholePngLeavesAFailedBitmapThatDrawsNothing) {
    const std::vector<unsigned char> png = SamplePng();
    std::vector<unsigned char> corrupt = png;
    corrupt[png.size() / 2] ^= 0xFF;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not an image", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'}},
        {"signature only", std::vector<unsigned char>(png.begin(), png.begin() + 8)},
        {"cut short", std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2)},
        {"damaged", corrupt},
    };
    Bitmap target(8, 8);
    Graphics graphics(&target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteStream stream(c.bytes);
        Bitmap bitmap(&stream);
        EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
        // The last status is handed back once.
        EXPECT_EQ(bitmap.GetLastStatus(), Ok);
        EXPECT_EQ(bitmap.GetWidth(), 0u);
        EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
        EXPECT_EQ(graphics.DrawImage(&bitmap, 0, 0), InvalidParameter);
        EXPECT_EQ(graphics.DrawImage(&bitmap, 0, 0, 8, 8), InvalidParameter);
        Graphics onIt(&bitmap);
        EXPECT_EQ(onIt.GetLastStatus(), InvalidParameter);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(PixelOf(target, x, y), 0u);
    }
    Bitmap noStream(static_cast<IStream*>(nullptr));
    EXPECT_EQ(noStream.GetLastStatus(), InvalidParameter);
}

TEST_F(BitmapTest, EmptyBitmapsAreTransparentBlackOfTheFormatAsked) {
    Bitmap bitmap(5, 4, PixelFormat32bppARGB);
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    EXPECT_EQ(bitmap.GetWidth(), 5u);
    EXPECT_EQ(bitmap.GetHeight(), 4u);
    EXPECT_EQ(PixelOf(bitmap, 4, 3), 0u);
    Color c;
    EXPECT_EQ(bitmap.GetPixel(5, 0, &c), InvalidParameter);
    EXPECT_EQ(bitmap.GetPixel(0, -1, &c), InvalidParameter);

    struct Case {
        INT width;
        INT height;
        PixelFormat format;
        Status expected;
    };
    const Case cases[] = {
        {0, 4, PixelFormat32bppARGB, InvalidParameter},
        {4, -1, PixelFormat32bppARGB, InvalidParameter},
        // 24-bit RGB: a format of the system's that bitmaps here do not have.
        {4, 4, 0x00021808, NotImplemented},
    };
    for (const Case& k : cases) {
        Bitmap failed(k.width, k.height, k.format);
        EXPECT_EQ(failed.GetLastStatus(), k.expected);
    }
}

TEST_F(BitmapTest, ImagesDrawAtTheirOwnPixelSize) {
    ByteStream stream(SamplePng());
    Bitmap image(&stream);
    Bitmap target(10, 10);
    Graphics graphics(&target);
    ASSERT_EQ(graphics.DrawImage(&image, 4, 5), Ok);
    ExpectSampleAt(target, 4, 5);
    ASSERT_EQ(graphics.DrawImage(&image, PointF(0.0f, 0.0f)), Ok);
    ExpectSampleAt(target, 0, 0);
    // Around the image nothing changed.
    for (int x = 3; x <= 7; ++x) {
        EXPECT_EQ(PixelOf(target, x, 4), 0u) << x;
        EXPECT_EQ(PixelOf(target, x, 7), 0u) << x;
    }
    EXPECT_EQ(PixelOf(target, 3, 5), 0u);
    EXPECT_EQ(PixelOf(target, 7, 6), 0u);
}

TEST_F(BitmapTest, ImagesScaleAndMirrorToTheRectangleGiven) {
    constexpr std::uint32_t kQuarter[2][2] = {{0xFFFF0000u, 0xFF00FF00u},
                                              {0xFF0000FFu, 0xFFFFFF00u}};
    ByteStream stream(MakePng(2, 2, [&](int x, int y) { return kQuarter[y][x]; }));
    Bitmap image(&stream);
    struct Case {
        const char* what;
        REAL x, y, width, height;
        // Which source pixel shows at the target rectangle's corners.
        bool mirroredX;
        bool mirroredY;
    };
    const Case cases[] = {
        {"four times", 4, 4, 8, 8, false, false},
        {"mirrored across", 12, 4, -8, 8, true, false},
        {"mirrored down", 4, 12, 8, -8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap target(16, 16);
        Graphics graphics(&target);
        ASSERT_EQ(graphics.DrawImage(&image, c.x, c.y, c.width, c.height), Ok);
        // The target rectangle is (4, 4)-(12, 12) in every case; two pixels deep at each corner
        // show the corner's source pixel alone.
        for (int sy = 0; sy < 2; ++sy) {
            for (int sx = 0; sx < 2; ++sx) {
                const int px = 4 + ((sx != 0) != c.mirroredX ? 6 : 0);
                const int py = 4 + ((sy != 0) != c.mirroredY ? 6 : 0);
                for (int d = 0; d < 4; ++d)
                    EXPECT_EQ(PixelOf(target, px + d % 2, py + d / 2), kQuarter[sy][sx])
                        << sx << "," << sy;
            }
        }
        // Between them the colours blend; outside the rectangle nothing changed.
        EXPECT_NE(PixelOf(target, 7, 4), kQuarter[0][0]);
        EXPECT_NE(PixelOf(target, 7, 4), kQuarter[0][1]);
        for (int i = 3; i <= 12; ++i) {
            EXPECT_EQ(PixelOf(target, i, 3), 0u);
            EXPECT_EQ(PixelOf(target, i, 12), 0u);
            EXPECT_EQ(PixelOf(target, 3, i), 0u);
            EXPECT_EQ(PixelOf(target, 12, i), 0u);
        }
    }
    Bitmap target(4, 4);
    Graphics graphics(&target);
    EXPECT_EQ(graphics.DrawImage(&image, 0, 0, 0, 4), Ok);
    EXPECT_EQ(PixelOf(target, 0, 0), 0u);
}

TEST_F(BitmapTest, HalfTransparentImagesBlendAsTheCompositingAsks) {
    ByteStream stream(MakePng(4, 4, [](int, int) { return 0x80FFFFFFu; }));
    Bitmap overlay(&stream);
    const double half = 128 / 255.0;
    const int linearHalf = static_cast<int>(std::lround(255 * std::pow(half, 1 / 2.2)));
    struct Case {
        const char* what;
        CompositingMode mode;
        CompositingQuality quality;
        std::uint32_t background;
        // Expected alpha and grey level (straight).
        int alpha;
        int grey;
    };
    const Case cases[] = {
        {"default quality over black", CompositingModeSourceOver, CompositingQualityDefault,
         0xFF000000u, 255, 128},
        {"assume linear over black", CompositingModeSourceOver, CompositingQualityAssumeLinear,
         0xFF000000u, 255, 128},
        {"high quality over black", CompositingModeSourceOver, CompositingQualityHighQuality,
         0xFF000000u, 255, linearHalf},
        {"gamma corrected over black", CompositingModeSourceOver, CompositingQualityGammaCorrected,
         0xFF000000u, 255, linearHalf},
        {"high quality over white", CompositingModeSourceOver, CompositingQualityHighQuality,
         0xFFFFFFFFu, 255, 255},
        {"over nothing", CompositingModeSourceOver, CompositingQualityDefault, 0, 128, 255},
        {"high quality over nothing", CompositingModeSourceOver, CompositingQualityHighQuality, 0,
         128, 255},
        {"copied over black", CompositingModeSourceCopy, CompositingQualityHighQuality, 0xFF000000u,
         128, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap target(6, 6);
        Graphics graphics(&target);
        SolidBrush background{Color(c.background)};
        ASSERT_EQ(graphics.FillRectangle(&background, -1, -1, 8, 8), Ok);
        ASSERT_EQ(graphics.SetCompositingMode(c.mode), Ok);
        ASSERT_EQ(graphics.SetCompositingQuality(c.quality), Ok);
        ASSERT_EQ(graphics.DrawImage(&overlay, 1, 1, 4, 4), Ok);
        const Color inside(PixelOf(target, 2, 2));
        EXPECT_EQ(inside.GetAlpha(), c.alpha);
        EXPECT_NEAR(inside.GetRed(), c.grey, 1);
        EXPECT_EQ(inside.GetRed(), inside.GetGreen());
        EXPECT_EQ(inside.GetRed(), inside.GetBlue());
        EXPECT_EQ(PixelOf(target, 0, 0), c.background);
        EXPECT_EQ(PixelOf(target, 5, 5), c.background);
    }
}

TEST_F(BitmapTest, LinearLightBlendsOntoAnOpaqueWindowPicture) {
    // A window's picture may have no alpha: it counts as opaque, whatever its fourth byte.
    ByteStream stream(MakePng(4, 4, [](int, int) { return 0x80FFFFFFu; }));
    Bitmap overlay(&stream);
    gui::CairoSurface picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 6));
    HDC dc = gui::CreateSurfaceDC(picture.get(), nullptr, 0);
    ASSERT_NE(dc, nullptr);
    {
        Graphics graphics(dc);
        ASSERT_EQ(graphics.SetCompositingQuality(CompositingQualityGammaCorrected), Ok);
        ASSERT_EQ(graphics.DrawImage(&overlay, 1, 1), Ok);
    }
    gui::DestroySurfaceDC(dc);
    const int linearHalf = static_cast<int>(std::lround(255 * std::pow(128 / 255.0, 1 / 2.2)));
    const std::uint32_t inside = gui_test::PixelAt(picture.get(), 2, 2);
    EXPECT_NEAR(static_cast<int>(gui_test::Red(inside)), linearHalf, 1);
    EXPECT_EQ(gui_test::Red(inside), gui_test::Blue(inside));
    EXPECT_EQ(gui_test::PixelAt(picture.get(), 0, 0) & 0xFFFFFFu, 0u);
}

TEST_F(BitmapTest, SettingsOutsideTheirEnumerationsAreRefused) {
    Bitmap target(2, 2);
    Graphics graphics(&target);
    EXPECT_EQ(graphics.SetSmoothingMode(SmoothingModeInvalid), InvalidParameter);
    EXPECT_EQ(graphics.SetSmoothingMode(static_cast<SmoothingMode>(6)), InvalidParameter);
    EXPECT_EQ(graphics.SetTextRenderingHint(static_cast<TextRenderingHint>(6)), InvalidParameter);
    EXPECT_EQ(graphics.SetCompositingQuality(CompositingQualityInvalid), InvalidParameter);
    EXPECT_EQ(graphics.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(graphics.GetLastStatus(), Ok);
    Graphics none(static_cast<Image*>(nullptr));
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(none.SetSmoothingMode(SmoothingModeAntiAlias), InvalidParameter);
}

}  // namespace
