// Icons from icon groups: shared per group, their pixels at the sizes windows show them.
#include "platform/win32/gui/src/icons.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/errors.h"
#include "platform/win32/gui/tests/resource_library_fixture.h"
#include "platform/win32/last_error.h"

namespace gui::testing {
namespace {

using IconsTest = ResourceLibraryTest;

// Premultiplied ARGB, each channel within `tolerance` (scaled pictures are filtered).
::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>(actual >> shift & 0xFF);
        const int e = static_cast<int>(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(IconsTest, LoadingAGroupTwiceGivesTheSharedIcon) {
    HICON icon = LoadIconA(library_, MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(library_, "#115"), icon);
    EXPECT_NE(LoadIconA(library_, MAKEINTRESOURCEA(IDI_MASKED)), icon);
    EXPECT_EQ(IconImageWidths(icon), (std::vector<int>{16, 32}));
    // Shared icons are not destroyed: the handle stays good.
    EXPECT_TRUE(DestroyIcon(icon));
    IconImage pixels;
    EXPECT_TRUE(GetIconPixels(icon, 16, &pixels));
}

TEST_F(IconsTest, PixelsAtEachSize) {
    HICON app = LoadIconA(library_, MAKEINTRESOURCEA(IDI_APP));
    HICON masked = LoadIconA(library_, MAKEINTRESOURCEA(IDI_MASKED));
    ASSERT_NE(app, nullptr);
    ASSERT_NE(masked, nullptr);
    struct Case {
        const char* what;
        HICON icon;
        int size;
        int x;
        int y;
        std::uint32_t argb;
        int tolerance;
    };
    const Case cases[] = {
        // The 16-pixel image is a 32-bit bitmap stored bottom up: its top row is green.
        {"bitmap top row", app, 16, 0, 0, 0xFF00FF00, 0},
        {"bitmap top row, right", app, 16, 15, 0, 0xFF00FF00, 0},
        {"bitmap below", app, 16, 0, 1, 0xFF0000FF, 0},
        {"bitmap half opaque, premultiplied", app, 16, 1, 1, 0x80000080, 0},
        {"bitmap bottom", app, 16, 15, 15, 0xFF0000FF, 0},
        // The 32-pixel image is a PNG.
        {"PNG transparent corner", app, 32, 0, 0, 0x00000000, 0},
        {"PNG", app, 32, 1, 0, 0xFFFF0000, 0},
        {"PNG bottom", app, 32, 31, 31, 0xFFFF0000, 0},
        // No alpha in the bitmap: the mask makes the left half transparent.
        {"masked left", masked, 32, 0, 5, 0x00000000, 0},
        {"masked right", masked, 32, 16, 5, 0xFFFFFF00, 0},
        {"masked bottom right", masked, 32, 31, 31, 0xFFFFFF00, 0},
        // Other sizes: the next larger image scaled down, else the largest scaled up.
        {"24 from the 32 image", app, 24, 12, 12, 0xFFFF0000, 2},
        {"8 from the 16 image", app, 8, 4, 6, 0xFF0000FF, 2},
        {"64 from the 32 image", app, 64, 40, 40, 0xFFFF0000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IconImage pixels;
        ASSERT_TRUE(GetIconPixels(c.icon, c.size, &pixels));
        ASSERT_EQ(pixels.width, c.size);
        ASSERT_EQ(pixels.height, c.size);
        ASSERT_EQ(pixels.argb.size(), static_cast<std::size_t>(c.size * c.size));
        EXPECT_TRUE(
            Near(pixels.argb[static_cast<std::size_t>(c.y * c.size + c.x)], c.argb, c.tolerance));
    }
}

TEST_F(IconsTest, FailuresGiveTheSystemsErrors) {
    struct Case {
        const char* what;
        HINSTANCE instance;
        LPCSTR name;
        DWORD error;
    };
    const Case cases[] = {
        {"no such group", library_, MAKEINTRESOURCEA(999), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an image is no icon group", library_, MAKEINTRESOURCEA(IDB_PATTERN),
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no predefined icons", nullptr, MAKEINTRESOURCEA(IDI_APP), ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(LoadIconA(c.instance, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    HICON bogus = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1234));
    SetLastError(0);
    EXPECT_FALSE(DestroyIcon(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
    IconImage pixels;
    EXPECT_FALSE(GetIconPixels(bogus, 16, &pixels));
    HICON app = LoadIconA(library_, MAKEINTRESOURCEA(IDI_APP));
    EXPECT_FALSE(GetIconPixels(app, 0, &pixels));
    EXPECT_FALSE(GetIconPixels(app, kMaxIconImageSide + 1, &pixels));
}

TEST_F(IconsTest, IconsGoWithTheirModule) {
    HICON icon = LoadIconA(library_, MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(FreeLibrary(library_));
    library_ = nullptr;
    IconImage pixels;
    EXPECT_FALSE(GetIconPixels(icon, 16, &pixels));
    EXPECT_FALSE(DestroyIcon(icon));

    // Loaded again, the module's icon is a new one.
    library_ = LoadLibraryA(kTestLibraryPath);
    ASSERT_NE(library_, nullptr);
    HICON again = LoadIconA(library_, MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, icon);
    EXPECT_TRUE(GetIconPixels(again, 16, &pixels));
}

}  // namespace
}  // namespace gui::testing
