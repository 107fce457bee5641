// GDI on a device context over a picture: its defaults and objects, fonts and their cells,
// text, fills and the clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/gui/src/surface_dc.h"
#include "platform/win32/gui/tests/drawing_fixtures.h"
#include "platform/win32/gui/wingdi.h"
#include "platform/win32/last_error.h"

namespace {

using gui_test::PixelAt;

constexpr std::uint32_t kBlack = 0xFF000000u;

// A device context over a picture of one colour, ended with the test.
struct Canvas {
    gui::CairoSurface picture;
    HDC dc;

    Canvas(int width, int height, std::uint32_t fill = kBlack, const std::vector<RECT>& clip = {})
        : picture(gui_test::MakePicture(width, height, fill)),
          dc(gui::CreateSurfaceDC(picture.get(), clip.data(), clip.size())) {}
    ~Canvas() { gui::DestroySurfaceDC(dc); }
    std::uint32_t At(int x, int y) { return PixelAt(picture.get(), x, y); }
};

HFONT ArialOf(int height, int weight = FW_NORMAL, DWORD quality = DEFAULT_QUALITY) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH, "Arial");
}

TEST(SurfaceDcTest, OnlyImagePicturesOfFourBytesAPixelTakeADeviceContext) {
    EXPECT_EQ(gui::CreateSurfaceDC(nullptr, nullptr, 0), nullptr);
    gui::CairoSurface alphaOnly(cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4));
    EXPECT_EQ(gui::CreateSurfaceDC(alphaOnly.get(), nullptr, 0), nullptr);
    gui::CairoSurface failed(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 4));
    EXPECT_EQ(gui::CreateSurfaceDC(failed.get(), nullptr, 0), nullptr);
    gui::CairoSurface opaque(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4));
    HDC dc = gui::CreateSurfaceDC(opaque.get(), nullptr, 0);
    ASSERT_NE(dc, nullptr);
    const RECT all{0, 0, 4, 4};
    EXPECT_TRUE(FillRect(dc, &all, CreateSolidBrush(RGB(0x12, 0x34, 0x56))));
    EXPECT_EQ(PixelAt(opaque.get(), 3, 3) & 0xFFFFFFu, 0x123456u);
    gui::DestroySurfaceDC(dc);
    gui::DestroySurfaceDC(dc);  // a handle already ended is ignored
    // The device context held its own reference to the picture.
    gui::CairoSurface kept = gui_test::MakePicture(2, 2, 0);
    HDC second = gui::CreateSurfaceDC(kept.get(), nullptr, 0);
    EXPECT_EQ(cairo_surface_get_reference_count(kept.get()), 2u);
    gui::DestroySurfaceDC(second);
    EXPECT_EQ(cairo_surface_get_reference_count(kept.get()), 1u);
}

TEST(SurfaceDcTest, ANewDeviceContextHasTheSystemsDefaults) {
    Canvas canvas(4, 4);
    HFONT font = ArialOf(-11);
    EXPECT_EQ(SelectObject(canvas.dc, font), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SetTextColor(canvas.dc, RGB(255, 255, 255)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkColor(canvas.dc, RGB(0, 0, 0)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkMode(canvas.dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(canvas.dc, 3), 0);
    EXPECT_EQ(SetBkMode(canvas.dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(canvas.dc, LOGPIXELSX), 96);
    EXPECT_TRUE(DeleteObject(font));

    HDC bogus = reinterpret_cast<HDC>(0x1234);
    EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_BRUSH)), nullptr);
    EXPECT_EQ(SelectObject(canvas.dc, reinterpret_cast<HGDIOBJ>(0x5678)), nullptr);
    EXPECT_EQ(SetTextColor(bogus, 0), CLR_INVALID);
    EXPECT_EQ(SetBkColor(bogus, 0), CLR_INVALID);
    EXPECT_EQ(SetBkMode(bogus, OPAQUE), 0);
    EXPECT_EQ(GetDeviceCaps(bogus, LOGPIXELSY), 0);
}

TEST(SurfaceDcTest, AFontLivesWhileSelectedAndItsHandleDiesWithDeleteObject) {
    Canvas canvas(4, 4);
    HFONT font = ArialOf(-11);
    ASSERT_NE(font, nullptr);
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    ASSERT_TRUE(DeleteObject(font));
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(canvas.dc, "Mg", 2, &size));
    EXPECT_EQ(size.cy, 13);
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(SelectObject(canvas.dc, font), nullptr);
    EXPECT_EQ(SelectObject(canvas.dc, previous), font);
    // Stock objects survive being deleted.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    const RECT r{0, 0, 2, 2};
    EXPECT_TRUE(FillRect(canvas.dc, &r, GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(FillRect(canvas.dc, &r, GetStockObject(BLACK_BRUSH)));
    EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(GdiFontTest, CellsFollowTheHeightAsTheSystemReadsIt) {
    struct Case {
        const char* what;
        int height;
        int weight;
        const char* text;
        SIZE expected;
    };
    // 11 pixels per em: ascent 1854/2048 and descent 434/2048 of it rounded up, advances
    // (M 1706, g 1139, bold g 1251) rounded each.
    const Case cases[] = {
        {"em height", -11, FW_NORMAL, "Mg", {9 + 6, 10 + 3}},
        {"don't-care weight is regular", -11, FW_DONTCARE, "gg", {12, 13}},
        {"bold", -11, FW_BOLD, "gg", {14, 13}},
        {"cell height", 20, FW_NORMAL, "", {0, 20}},
        {"default size", 0, FW_NORMAL, "", {0, 16}},
    };
    Canvas canvas(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HFONT font = ArialOf(c.height, c.weight);
        ASSERT_NE(font, nullptr);
        HGDIOBJ previous = SelectObject(canvas.dc, font);
        SIZE size{};
        ASSERT_TRUE(
            GetTextExtentPoint32A(canvas.dc, c.text, static_cast<int>(std::strlen(c.text)), &size));
        EXPECT_EQ(size.cx, c.expected.cx);
        EXPECT_EQ(size.cy, c.expected.cy);
        SelectObject(canvas.dc, previous);
        DeleteObject(font);
    }
    SIZE size{};
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc, "a", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc, "a", 1, nullptr));
    EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "a", 1, &size));
}

TEST(GdiFontTest, WhatFontsHereCannotDoIsRefused) {
    LOGFONTA base{};
    base.lfHeight = -11;
    std::strcpy(base.lfFaceName, "Arial");
    struct Case {
        const char* what;
        void (*change)(LOGFONTA&);
    };
    const Case cases[] = {
        {"width", [](LOGFONTA& f) { f.lfWidth = 5; }},
        {"escapement", [](LOGFONTA& f) { f.lfEscapement = 900; }},
        {"underline", [](LOGFONTA& f) { f.lfUnderline = TRUE; }},
        {"strike-out", [](LOGFONTA& f) { f.lfStrikeOut = TRUE; }},
        {"unterminated name", [](LOGFONTA& f) { std::memset(f.lfFaceName, 'A', LF_FACESIZE); }},
        {"weight", [](LOGFONTA& f) { f.lfWeight = 1001; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LOGFONTA font = base;
        c.change(font);
        SetLastError(0);
        EXPECT_EQ(CreateFontIndirectA(&font), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
    EXPECT_EQ(CreateFontA(-11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          "A face name longer than thirty-one characters"),
              nullptr);
}

TEST(GdiTextTest, TextOutDrawsInTheCellInTheTextColour) {
    struct Case {
        const char* what;
        int mode;
        DWORD quality;
    };
    const Case cases[] = {
        {"transparent, smoothed", TRANSPARENT, DEFAULT_QUALITY},
        {"opaque, smoothed", OPAQUE, ANTIALIASED_QUALITY},
        {"transparent, one bit per pixel", TRANSPARENT, NONANTIALIASED_QUALITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(40, 24);
        HFONT font = ArialOf(-11, FW_NORMAL, c.quality);
        SelectObject(canvas.dc, font);
        SetTextColor(canvas.dc, RGB(255, 255, 255));
        SetBkColor(canvas.dc, RGB(255, 0, 0));
        SetBkMode(canvas.dc, c.mode);
        SIZE cell{};
        ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, "Mg", 2, &cell));
        ASSERT_TRUE(TextOutA(canvas.dc, 5, 4, "Mg", 2));
        bool background = false;
        bool ink = false;
        bool between = false;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 40; ++x) {
                const std::uint32_t p = canvas.At(x, y);
                const bool inCell = x >= 5 && x < 5 + cell.cx && y >= 4 && y < 4 + cell.cy;
                if (!inCell) {
                    ASSERT_EQ(p, kBlack) << x << ", " << y;
                    continue;
                }
                const std::uint32_t behind = c.mode == OPAQUE ? 0xFFFF0000u : kBlack;
                const std::uint32_t g = gui_test::Green(p);
                // White blended over the background: green and blue rise together.
                ASSERT_EQ(g, gui_test::Blue(p));
                ASSERT_EQ(gui_test::Red(p), c.mode == OPAQUE ? 255u : g);
                if (p == behind) background = true;
                if (g == 255) ink = true;
                if (g > 0 && g < 255) between = true;
            }
        }
        EXPECT_TRUE(background);
        EXPECT_TRUE(ink);
        EXPECT_EQ(between, c.quality != NONANTIALIASED_QUALITY);
        DeleteObject(font);
    }
}

TEST(GdiTextTest, NothingToWriteDrawsNothing) {
    Canvas canvas(10, 10);
    EXPECT_TRUE(TextOutA(canvas.dc, 0, 0, "", 0));
    EXPECT_TRUE(TextOutA(canvas.dc, 0, 0, nullptr, 0));
    EXPECT_FALSE(TextOutA(canvas.dc, 0, 0, nullptr, 3));
    EXPECT_FALSE(TextOutA(canvas.dc, 0, 0, "abc", -1));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(canvas.At(x, y), kBlack);
}

TEST(GdiFillTest, FillRectCoversLeftTopInclusiveRightBottomExclusive) {
    struct Case {
        const char* what;
        RECT rect;
        int brush;  // a stock brush, or -1 for a made red one
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"made brush", {2, 3, 6, 5}, -1, 0xFFFF0000u},
        {"stock grey", {0, 0, 8, 8}, GRAY_BRUSH, 0xFF808080u},
        {"off the picture's edge", {-4, -4, 3, 3}, WHITE_BRUSH, 0xFFFFFFFFu},
        {"upside down", {6, 6, 2, 2}, WHITE_BRUSH, kBlack},
        {"null brush", {0, 0, 8, 8}, NULL_BRUSH, kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas(8, 8);
        HBRUSH brush = c.brush < 0 ? CreateSolidBrush(RGB(255, 0, 0)) : GetStockObject(c.brush);
        ASSERT_TRUE(FillRect(canvas.dc, &c.rect, brush));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside =
                    x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
                ASSERT_EQ(canvas.At(x, y), inside ? c.colour : kBlack) << x << ", " << y;
            }
        }
        if (c.brush < 0) {
            EXPECT_TRUE(DeleteObject(brush));
        }
    }
    Canvas canvas(2, 2);
    const RECT r{0, 0, 1, 1};
    EXPECT_FALSE(FillRect(canvas.dc, nullptr, GetStockObject(WHITE_BRUSH)));
    EXPECT_FALSE(FillRect(canvas.dc, &r, GetStockObject(SYSTEM_FONT)));
}

TEST(GdiFillTest, DrawingKeepsToTheUnionOfTheClipRectangles) {
    const std::vector<RECT> clip = {{0, 0, 3, 3}, {2, 2, 6, 4}, {7, 7, 7, 9}};
    Canvas canvas(8, 8, kBlack, clip);
    const RECT all{0, 0, 8, 8};
    ASSERT_TRUE(FillRect(canvas.dc, &all, GetStockObject(WHITE_BRUSH)));
    SetTextColor(canvas.dc, RGB(255, 255, 255));
    ASSERT_TRUE(TextOutA(canvas.dc, 0, 0, "WWW", 3));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inside = (x < 3 && y < 3) || (x >= 2 && x < 6 && y >= 2 && y < 4);
            ASSERT_EQ(canvas.At(x, y), inside ? 0xFFFFFFFFu : kBlack) << x << ", " << y;
        }
    }
}

TEST(GdiFillTest, ThreadsMakeAndEndTheirObjectsApart) {
    auto work = [](std::uint8_t shade) {
        for (int round = 0; round < 20; ++round) {
            Canvas canvas(4, 4);
            HBRUSH brush = CreateSolidBrush(RGB(shade, shade, shade));
            HFONT font = ArialOf(-11);
            SelectObject(canvas.dc, font);
            const RECT all{0, 0, 4, 4};
            EXPECT_TRUE(FillRect(canvas.dc, &all, brush));
            SIZE size{};
            EXPECT_TRUE(GetTextExtentPoint32A(canvas.dc, "Mg", 2, &size));
            EXPECT_EQ(size.cx, 15);
            EXPECT_TRUE(DeleteObject(brush));
            EXPECT_TRUE(DeleteObject(font));
            EXPECT_EQ(canvas.At(3, 3), 0xFF000000u | shade * 0x010101u);
        }
    };
    std::vector<std::thread> threads;
    for (std::uint8_t shade : {10, 80, 160, 240}) threads.emplace_back(work, shade);
    for (auto& thread : threads) thread.join();
}

}  // namespace
