// The panel's real window on the simulated machine in each view of panel_views.h, with the real
// artwork and a stand-in for the panel's thread: every capture checked against the panel's own
// picture of the state, and written (PANEL_VIEWS_DIR) for the Windows build's test, which holds
// its captures under the system's GDI+ against these.
#include <gtest/gtest.h>

#include <string>

#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/panel/panel_drag.h"
#include "driver/asio/panel/panel_show.h"
#include "driver/asio/panel/tests/views/panel_views.h"
#include "platform/win32/gui/screen.h"
#include "platform/win32/sync.h"

namespace panelviews {
namespace {

class PanelViewsTest : public controltest::MixerMachineTest,
                       public ::testing::WithParamInterface<std::size_t> {
protected:
    static HWND FindWindowWhere(bool dropDownList) {
        for (int waited = 0; waited < 2000; ++waited) {
            for (const gui::screen::WindowInfo& w : gui::screen::ListWindows())
                if (w.visible && (dropDownList ? w.dropDownList : w.title == kPanelWindowTitle))
                    return w.window;
            Sleep(1);
        }
        return nullptr;
    }
    static Picture ToPicture(const gui::screen::Image& image) {
        Picture picture;
        picture.width = image.width;
        picture.height = image.height;
        for (const gui::screen::Rgba& p : image.pixels)
            picture.pixels.push_back((std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b);
        return picture;
    }
};

TEST_P(PanelViewsTest, TheWindowShowsWhatThePanelsPictureHolds) {
    const View& view = Views()[GetParam()];
    view.set();
    BOOL shown = -1;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            *static_cast<BOOL*>(p) = uShowPanelInProcess(nullptr);
            return 0;
        },
        &shown, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const HWND window = FindWindowWhere(false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
    HWND list = nullptr;
    if (view.press.x >= 0) {
        ASSERT_TRUE(gui::screen::MouseMove(window, view.press));
        ASSERT_TRUE(gui::screen::MouseDown(window, view.press));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
        list = FindWindowWhere(true);
        EXPECT_NE(list, nullptr) << "no open drop-down list";
    }

    gui::screen::Image image;
    ASSERT_TRUE(gui::screen::Capture(window, &image));
    PanelState state;
    ReadPanelSharedState(state);
    const PanelPicture picture =
        BuildPanelPicture(state, OpenPanelWindow(uGetBufferSizeMillisecs()));
    // The images are this program's resources (its panel.rc); GDI+ runs while the panel shows.
    for (const std::string& fault : Differences(ToPicture(image), picture, nullptr))
        ADD_FAILURE() << fault;
    ASSERT_TRUE(gui::screen::WritePng(window, std::string(PANEL_VIEWS_DIR) + "/" + view.name + ".png"));

    if (list) {
        ASSERT_TRUE(gui::screen::KeyPress(list, VK_ESCAPE));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
    }
    ASSERT_TRUE(gui::screen::KeyPress(window, VK_ESCAPE));
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(shown, TRUE);
}

INSTANTIATE_TEST_SUITE_P(EveryView, PanelViewsTest, ::testing::Range<std::size_t>(0, Views().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (const char* c = Views()[info.param].name; *c; ++c)
                                 if (*c != '-') name += *c;
                             return name;
                         });

}  // namespace
}  // namespace panelviews
