// The text box of GDI+ strings: what MeasureString reports, where DrawString puts the glyphs,
// and the left, right and centre placements the control panel builds on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/tests/drawing_fixtures.h"

namespace {

using namespace Gdiplus;
using gui_test::GdiplusTest;
using gui_test::InkSpan;

// Arial's metrics, which its stand-in shares: units per em, line spacing, cell ascent.
constexpr double kUnitsPerEm = 2048;
constexpr double kLineSpacing = 2355;
constexpr double kAscent = 1854;
constexpr double kCapHeight = 1409;

double OnGrid(double v) {
    return std::round(v * 64.0) / 64.0;
}

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

class TextBoxTest : public GdiplusTest {};

struct MeasureCase {
    const char16_t* text;
    REAL size;
    Unit unit;
    INT style;
    // The advances of the glyphs that count (trailing spaces do not), in font units.
    std::vector<int> advances;
};

TEST_F(TextBoxTest, BoxIsTheAdvancesPaddedBySixthsOfAnEmByTheLineSpacing) {
    const MeasureCase cases[] = {
        {u"0123456789", 11, UnitPoint, FontStyleRegular, std::vector<int>(10, 1139)},
        {u"H", 9, UnitPoint, FontStyleRegular, {1479}},
        {u"H", 12, UnitPixel, FontStyleRegular, {1479}},
        {u"gg", 8, UnitPoint, FontStyleRegular, {1139, 1139}},
        {u"gg", 8, UnitPoint, FontStyleBold, {1251, 1251}},
        {u"8  ", 9, UnitPoint, FontStyleRegular, {1139}},
        {u" 8", 9, UnitPoint, FontStyleRegular, {569, 1139}},
        {u"M g", 11, UnitPoint, FontStyleRegular, {1706, 569, 1139}},
    };
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Font font(u"Arial", c.size, c.style, c.unit);
        ASSERT_EQ(font.GetLastStatus(), Ok);
        const double em = c.size * (c.unit == UnitPoint ? 96.0 / 72.0 : 1.0);
        double advance = 0;
        for (int units : c.advances) advance += OnGrid(units * em / kUnitsPerEm);
        RectF box;
        ASSERT_EQ(graphics.MeasureString(c.text, -1, &font, RectF(3.5f, 7.0f, 9999, 9999), &box),
                  Ok);
        EXPECT_EQ(box.X, 3.5f);
        EXPECT_EQ(box.Y, 7.0f);
        // Each advance may fall on the other side of a 1/64-pixel rounding.
        EXPECT_NEAR(box.Width, advance + 2 * OnGrid(em / 6), c.advances.size() / 64.0 + 1e-6);
        EXPECT_DOUBLE_EQ(box.Height, OnGrid(kLineSpacing * em / kUnitsPerEm));
        // Whole 64ths: halving and subtracting them in REAL arithmetic is exact.
        EXPECT_EQ(box.Width * 64, std::round(box.Width * 64));
    }
}

TEST_F(TextBoxTest, LengthCountsUnitsAndAnEmptyTextHasAnEmptyBox) {
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    Font font(u"Arial", 9);
    RectF whole;
    RectF part;
    RectF empty(1, 1, 1, 1);
    ASSERT_EQ(graphics.MeasureString(u"0123", -1, &font, PointF(0, 0), &whole), Ok);
    ASSERT_EQ(graphics.MeasureString(u"012345", 4, &font, PointF(0, 0), &part), Ok);
    ASSERT_EQ(graphics.MeasureString(u"0123", 0, &font, PointF(5, 6), &empty), Ok);
    EXPECT_EQ(part.Width, whole.Width);
    EXPECT_EQ(empty.X, 5);
    EXPECT_EQ(empty.Y, 6);
    EXPECT_EQ(empty.Width, 0);
    EXPECT_EQ(empty.Height, 0);
}

TEST_F(TextBoxTest, FailuresAreStatusesAndAreRecorded) {
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    Font font(u"Arial", 9);
    Font broken(u"Arial", 0);
    SolidBrush brush(Color(255, 255, 255));
    RectF box;
    struct Case {
        const char* what;
        Status status;
        Status expected;
    };
    const Case cases[] = {
        {"no text", graphics.MeasureString(nullptr, -1, &font, PointF(), &box), InvalidParameter},
        {"bad length", graphics.MeasureString(u"a", -2, &font, PointF(), &box), InvalidParameter},
        {"no font", graphics.MeasureString(u"a", -1, nullptr, PointF(), &box), InvalidParameter},
        {"failed font", graphics.MeasureString(u"a", -1, &broken, PointF(), &box),
         InvalidParameter},
        {"no box", graphics.MeasureString(u"a", -1, &font, PointF(), nullptr), InvalidParameter},
        {"line break", graphics.MeasureString(u"a\nb", -1, &font, PointF(), &box), NotImplemented},
        {"too narrow", graphics.MeasureString(u"abc", -1, &font, RectF(0, 0, 5, 100), &box),
         NotImplemented},
        {"too low", graphics.MeasureString(u"abc", -1, &font, RectF(0, 0, 100, 5), &box),
         NotImplemented},
        {"draw without brush", graphics.DrawString(u"a", -1, &font, PointF(), nullptr),
         InvalidParameter},
        {"draw a line break", graphics.DrawString(u"a\rb", -1, &font, PointF(), &brush),
         NotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, c.expected);
    }
    EXPECT_EQ(graphics.GetLastStatus(), NotImplemented);
    EXPECT_EQ(graphics.GetLastStatus(), Ok);
}

TEST_F(TextBoxTest, FontsThatCannotBeMadeCarryTheirStatus) {
    struct Case {
        const char* what;
        REAL size;
        INT style;
        Unit unit;
        Status expected;
    };
    const Case cases[] = {
        {"no size", 0, FontStyleRegular, UnitPoint, InvalidParameter},
        {"negative size", -3, FontStyleRegular, UnitPoint, InvalidParameter},
        {"display unit", 9, FontStyleRegular, UnitDisplay, InvalidParameter},
        {"unknown style bits", 9, 0x40, UnitPoint, InvalidParameter},
        {"underline", 9, FontStyleUnderline, UnitPoint, NotImplemented},
        {"strike-out", 9, FontStyleBold | FontStyleStrikeout, UnitPoint, NotImplemented},
        {"bold italic", 9, FontStyleBoldItalic, UnitPoint, Ok},
        {"millimetres", 4, FontStyleRegular, UnitMillimeter, Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Font font(u"Arial", c.size, c.style, c.unit);
        EXPECT_EQ(font.GetLastStatus(), c.expected);
    }
    // A family the machine lacks falls back to a sans serif face, as on the system.
    Font fallback(u"No Such Family Anywhere", 9);
    EXPECT_EQ(fallback.GetLastStatus(), Ok);
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    RectF box;
    EXPECT_EQ(graphics.MeasureString(u"abc", -1, &fallback, PointF(), &box), Ok);
    EXPECT_GT(box.Width, 0);
}

// The panel's three text placements: measure at the anchor, then draw the box's left edge at
// x (left), x - w (right) or x - w / 2 (centred), its vertical centre on y.
enum class Placement { Left, Right, Centred };

struct Picture {
    Bitmap bitmap{200, 60};
    Graphics graphics{&bitmap};
    gui::CairoSurface surface;

    explicit Picture(std::uint32_t background = kOpaqueBlack) {
        SolidBrush fill{Color(background)};
        graphics.FillRectangle(&fill, -1, -1, 202, 62);
        graphics.SetSmoothingMode(SmoothingModeAntiAlias);
        graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
    }

    std::uint32_t At(int x, int y) {
        Color c;
        EXPECT_EQ(bitmap.GetPixel(x, y, &c), Ok);
        return c.GetValue();
    }

    InkSpan Columns(std::uint32_t background, int x0 = 0, int x1 = 200) {
        InkSpan span;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 60; ++y)
                if (At(x, y) != background) {
                    if (span.first < 0) span.first = x;
                    span.last = x;
                    break;
                }
        return span;
    }

    InkSpan Rows(std::uint32_t background) {
        InkSpan span;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x)
                if (At(x, y) != background) {
                    if (span.first < 0) span.first = y;
                    span.last = y;
                    break;
                }
        return span;
    }

    RectF Place(const char16_t* text, const Font& font, REAL x, REAL y, Placement placement,
                std::uint32_t colour = 0xFFFFFFFFu) {
        RectF box;
        EXPECT_EQ(graphics.MeasureString(text, -1, &font, RectF(x, y, 9999, 9999), &box), Ok);
        const REAL left = placement == Placement::Left    ? x
                          : placement == Placement::Right ? x - box.Width
                                                          : x - box.Width / 2;
        SolidBrush brush{Color(colour)};
        EXPECT_EQ(graphics.DrawString(text, -1, &font, PointF(left, y - box.Height / 2), &brush),
                  Ok);
        return RectF(left, y - box.Height / 2, box.Width, box.Height);
    }
};

TEST_F(TextBoxTest, RightAlignedTextsEndAtTheAnchorWhateverTheirLength) {
    Font medium(u"Arial", 9);
    const REAL anchor = 169;
    const REAL padding = 2;  // 12 pixels per em / 6
    const char16_t* texts[] = {u"8", u"18", u"1288", u"Version 3.08"};
    std::vector<std::vector<std::uint32_t>> ends;
    for (const char16_t* text : texts) {
        Picture picture;
        picture.Place(text, medium, anchor, 30, Placement::Right);
        const InkSpan ink = picture.Columns(kOpaqueBlack);
        // The last glyph, an 8, ends its advance at anchor - padding; its ink stops just short.
        EXPECT_LE(ink.last, anchor - padding);
        EXPECT_GE(ink.last, anchor - padding - 2);
        // From a pixel past the start of the last 8's advance (it is 6.67 pixels wide), where
        // the glyph before it has no ink, to beyond the anchor.
        std::vector<std::uint32_t> end;
        for (int x = 162; x < 175; ++x)
            for (int y = 0; y < 60; ++y) end.push_back(picture.At(x, y));
        ends.push_back(std::move(end));
    }
    // The final glyph lands on exactly the same pixels every time.
    for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i], ends[0]) << i;
}

TEST_F(TextBoxTest, LeftAlignedTextsStartAfterThePadding) {
    Font medium(u"Arial", 9);
    const char16_t* texts[] = {u"8", u"88 USB", u"8 Filter Resonance"};
    std::vector<std::vector<std::uint32_t>> starts;
    for (const char16_t* text : texts) {
        Picture picture;
        picture.Place(text, medium, 20, 30, Placement::Left);
        const InkSpan ink = picture.Columns(kOpaqueBlack);
        // The 8's left side bearing is 89/2048 em: its ink begins in the column after 20 + 2.
        EXPECT_EQ(ink.first, 22);
        // Up to a pixel before the next glyph's advance begins.
        std::vector<std::uint32_t> start;
        for (int x = 15; x < 27; ++x)
            for (int y = 0; y < 60; ++y) start.push_back(picture.At(x, y));
        starts.push_back(std::move(start));
    }
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i], starts[0]) << i;
}

TEST_F(TextBoxTest, CentredTextIsCentredOnTheAnchorBothWays) {
    Font large(u"Arial", 11);
    const double em = 11 * 96.0 / 72.0;
    const REAL x = 100;
    const REAL y = 30;
    for (const char16_t* text : {u"H", u"HH", u"HHH H"}) {
        Picture picture;
        const RectF box = picture.Place(text, large, x, y, Placement::Centred);
        EXPECT_EQ(box.X + box.Width / 2, x);
        const InkSpan columns = picture.Columns(kOpaqueBlack);
        // H is symmetric in its advance: its ink is centred on the anchor to within a pixel.
        EXPECT_NEAR((columns.first + columns.last + 1) / 2.0, x, 1.0);
        // Cap height above the baseline, which is the ascent below the box's top.
        const double baseline = y - box.Height / 2 + OnGrid(kAscent * em / kUnitsPerEm);
        const InkSpan rows = picture.Rows(kOpaqueBlack);
        EXPECT_NEAR(rows.first, baseline - kCapHeight * em / kUnitsPerEm, 1.0);
        EXPECT_NEAR(rows.last + 1, baseline, 1.0);
    }
}

TEST_F(TextBoxTest, DrawnGlyphsStayInsideTheMeasuredBox) {
    for (INT style : {FontStyleRegular, FontStyleBold, FontStyleItalic}) {
        for (REAL size : {8.0f, 9.0f, 11.0f}) {
            SCOPED_TRACE(testing::Message() << "style " << style << " size " << size);
            Font font(u"Arial", size, style);
            Picture picture;
            const RectF box = picture.Place(u"Wjg|(Q)fy", font, 40, 30, Placement::Left);
            const InkSpan columns = picture.Columns(kOpaqueBlack);
            const InkSpan rows = picture.Rows(kOpaqueBlack);
            EXPECT_GE(columns.first, std::floor(box.X));
            EXPECT_LT(columns.last, std::ceil(box.GetRight()));
            EXPECT_GE(rows.first, std::floor(box.Y));
            EXPECT_LT(rows.last, std::ceil(box.GetBottom()));
        }
    }
}

TEST_F(TextBoxTest, TextHasTheBrushColourOverItsBackground) {
    struct Case {
        std::uint32_t colour;
        std::uint32_t background;
        TextRenderingHint hint;
        bool greyLevels;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0xFF000000u, TextRenderingHintAntiAlias, true},
        {0xFF000000u, 0xFFFFFFFFu, TextRenderingHintAntiAliasGridFit, true},
        {0xFFFF0000u, 0xFF000000u, TextRenderingHintSystemDefault, true},
        {0xFFFFFFFFu, 0xFF000000u, TextRenderingHintSingleBitPerPixel, false},
        {0xFF00FF00u, 0xFF000000u, TextRenderingHintSingleBitPerPixelGridFit, false},
    };
    Font font(u"Arial", 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour << " hint " << c.hint);
        Picture picture(c.background);
        ASSERT_EQ(picture.graphics.SetTextRenderingHint(c.hint), Ok);
        picture.Place(u"Brindlebox", font, 100, 30, Placement::Centred, c.colour);
        bool solid = false;
        bool between = false;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 200; ++x) {
                const Color p(picture.At(x, y));
                const Color text(c.colour);
                const Color back(c.background);
                ASSERT_EQ(p.GetAlpha(), 255);
                if (p.GetValue() == text.GetValue()) solid = true;
                if (p.GetValue() != text.GetValue() && p.GetValue() != back.GetValue())
                    between = true;
                // Each channel lies between the background's and the text's.
                for (int shift : {16, 8, 0}) {
                    const int v = (p.GetValue() >> shift) & 0xFF;
                    const int t = (c.colour >> shift) & 0xFF;
                    const int b = (c.background >> shift) & 0xFF;
                    ASSERT_GE(v, std::min(t, b));
                    ASSERT_LE(v, std::max(t, b));
                }
            }
        }
        EXPECT_TRUE(solid);
        EXPECT_EQ(between, c.greyLevels);
    }
}

TEST_F(TextBoxTest, ThreadsDrawTheSameTextAlike) {
    auto render = [] {
        Font font(u"Arial", 9, FontStyleBold);
        Picture picture;
        picture.Place(u"Update Firmware 1.05", font, 100, 30, Placement::Centred);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) pixels.push_back(picture.At(x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> expected = render();
    std::vector<std::vector<std::uint32_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, &render] { result = render(); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
