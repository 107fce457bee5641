// Starting and ending GDI+, and what objects made outside a start-up carry.
#include <gtest/gtest.h>

#include "platform/win32/gui/gdiplus.h"

namespace {

using namespace Gdiplus;

void ExpectObjectsCarry(Status expected) {
    Bitmap bitmap(4, 4);
    Font font(u"Arial", 9);
    SolidBrush brush{Color(255, 0, 0, 0)};
    Pen pen(Color(255, 0, 0, 0));
    Graphics graphics(&bitmap);
    EXPECT_EQ(bitmap.GetLastStatus(), expected);
    EXPECT_EQ(font.GetLastStatus(), expected);
    EXPECT_EQ(brush.GetLastStatus(), expected);
    EXPECT_EQ(pen.GetLastStatus(), expected);
    // A graphics over a bitmap that could not be made cannot be made either.
    EXPECT_EQ(graphics.GetLastStatus(), expected == Ok ? Ok : expected);
}

TEST(GdiplusStartupTest, ObjectsNeedTheLibraryStarted) {
    ExpectObjectsCarry(GdiplusNotInitialized);
    ULONG_PTR first = 0;
    ULONG_PTR second = 0;
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
    EXPECT_NE(first, second);
    ExpectObjectsCarry(Ok);
    GdiplusShutdown(first);
    GdiplusShutdown(first);  // once only: the second start-up still holds
    GdiplusShutdown(12345);  // not a token
    ExpectObjectsCarry(Ok);
    GdiplusShutdown(second);
    ExpectObjectsCarry(GdiplusNotInitialized);
}

TEST(GdiplusStartupTest, BadStartupsAreRefused) {
    GdiplusStartupInput input;
    GdiplusStartupInput version2;
    version2.GdiplusVersion = 2;
    GdiplusStartupInput suppressed(nullptr, TRUE);
    ULONG_PTR token = 0;
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, &version2, nullptr), UnsupportedGdiplusVersion);
    EXPECT_EQ(GdiplusStartup(&token, &suppressed, nullptr), InvalidParameter);
    ExpectObjectsCarry(GdiplusNotInitialized);
}

TEST(GdiplusStartupTest, WithoutItsThreadTheCallerGetsTheHookAndUnhook) {
    GdiplusStartupInput input(nullptr, TRUE, TRUE);
    GdiplusStartupOutput output{};
    ULONG_PTR token = 0;
    ASSERT_EQ(GdiplusStartup(&token, &input, &output), Ok);
    ASSERT_NE(output.NotificationHook, nullptr);
    ASSERT_NE(output.NotificationUnhook, nullptr);
    ULONG_PTR hook = 0;
    EXPECT_EQ(output.NotificationHook(&hook), Ok);
    EXPECT_EQ(output.NotificationHook(nullptr), InvalidParameter);
    output.NotificationUnhook(hook);
    GdiplusShutdown(token);
    EXPECT_EQ(output.NotificationHook(&hook), GdiplusNotInitialized);
}

}  // namespace
