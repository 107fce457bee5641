// The control panel's window on the simulated machine in virtual time, with the virtual mixer,
// the real kernel driver and the panel thread, driven through the machine's screen: the panel is
// shown as controlPanel shows it, on a host thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/asio/asio/com_base.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_show.h"
#include "driver/asio/panel/tests/panel_thread_fixture.h"
#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/screen.h"
#include "platform/win32/sync.h"

namespace paneltest {

class PanelDialogTest : public PanelThreadTest {
protected:
    void TearDown() override {
        if (dialogThread_) {
            if (window_) gui::screen::KeyPress(window_, VK_ESCAPE);
            EXPECT_TRUE(DialogEnded());
        }
        PanelThreadTest::TearDown();
    }

    // Shows the panel as controlPanel does, on a host thread of its own (at the host's thread
    // priority), and finds its window.
    void Open(int hostPriority = THREAD_PRIORITY_NORMAL) {
        shown_ = -1;
        hostPriority_ = hostPriority;
        dialogThread_ = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* self = static_cast<PanelDialogTest*>(p);
                if (self->hostPriority_ != THREAD_PRIORITY_NORMAL)
                    SetThreadPriority(GetCurrentThread(), self->hostPriority_);
                self->shown_ = uShowPanelInProcess(&marlasio::CBaseObject::LiveObjectCount());
                return 0;
            },
            this, 0, nullptr);
        ASSERT_NE(dialogThread_, nullptr);
        window_ = FindPanel();
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
    bool DialogEnded() {
        if (WaitForSingleObject(dialogThread_, 60000) != WAIT_OBJECT_0) return false;
        CloseHandle(dialogThread_);
        dialogThread_ = nullptr;
        window_ = nullptr;
        return true;
    }
    static HWND FindPanel() {
        for (int waited = 0; waited < 2000; ++waited) {
            for (const gui::screen::WindowInfo& w : gui::screen::ListWindows())
                if (w.visible && w.title == kPanelWindowTitle) return w.window;
            Sleep(1);
        }
        return nullptr;
    }
    static gui::screen::WindowInfo Info(HWND window) {
        for (const gui::screen::WindowInfo& w : gui::screen::ListWindows())
            if (w.window == window) return w;
        return {};
    }
    void Connect() {
        PlugMixer();
        ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
    // The mixer's answer to the all-controls request has come (its factory values, the echo
    // faders at 64 among them).
    static bool AllControlsAnswered() {
        return uControlPanelHidiState().controlValues[42].load() == 64;
    }
    void Press(POINT p) {
        ASSERT_TRUE(gui::screen::MouseMove(window_, p));
        ASSERT_TRUE(gui::screen::Click(window_, p));
    }
    // Control changes (status 0xB0 to 0xBF, controller, value) the mixer received.
    int ControlChangesReceived(std::uint8_t controller, std::uint8_t value) {
        int count = 0;
        for (const auto& m : HidiOut())
            for (std::size_t i = 0; i + 2 < m.size(); ++i)
                if ((m[i] & 0xF0) == 0xB0 && m[i + 1] == controller && m[i + 2] == value) ++count;
        return count;
    }
    // The brightest pixel of the window's picture within the rectangle.
    int Brightest(const RECT& r) {
        gui::screen::Image image;
        EXPECT_TRUE(gui::screen::Capture(window_, &image));
        int best = 0;
        for (int y = r.top; y < r.bottom && y < image.height; ++y)
            for (int x = r.left; x < r.right && x < image.width; ++x) {
                const gui::screen::Rgba c = image.At(x, y);
                best = std::max(best, std::min({int{c.r}, int{c.g}, int{c.b}}));
            }
        return best;
    }

    // Everything received after the first `from` messages, as (controller, value) pairs.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> ControlChangesSince(std::size_t from) {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> changes;
        const auto messages = HidiOut();
        for (std::size_t k = from; k < messages.size(); ++k) {
            const auto& m = messages[k];
            for (std::size_t i = 0; i + 2 < m.size(); ++i)
                if ((m[i] & 0xF0) == 0xB0) changes.emplace_back(m[i + 1], m[i + 2]);
        }
        return changes;
    }
    // The picture of the state the window paints now (its own fader record as it opened).
    static PanelPicture ShownPicture(const PanelWindowState& window = PanelWindowState{}) {
        PanelState state;
        ReadPanelSharedState(state);
        return BuildPanelPicture(state, window);
    }
    static bool Draws(const PanelPicture& picture, const std::string& text) {
        return std::any_of(picture.drawings.begin(), picture.drawings.end(),
                           [&](const PanelDrawing& d) {
                               const auto* t = std::get_if<PanelDrawText>(&d);
                               return t && t->text == text;
                           });
    }
    static bool DrawsImageAt(const PanelPicture& picture, PanelImage image, float x, float y) {
        return std::any_of(picture.drawings.begin(), picture.drawings.end(),
                           [&](const PanelDrawing& d) {
                               const auto* i = std::get_if<PanelDrawImage>(&d);
                               return i && i->image == image && i->x == x && i->y == y;
                           });
    }
    // The open drop-down list of the machine, if one shows.
    static HWND OpenList() {
        for (const gui::screen::WindowInfo& w : gui::screen::ListWindows())
            if (w.visible && w.dropDownList) return w.window;
        return nullptr;
    }
    gui::screen::Image Picture() {
        gui::screen::Image image;
        EXPECT_TRUE(gui::screen::Capture(window_, &image));
        return image;
    }
    // The pixels of a rectangle of a picture, row by row.
    static std::vector<gui::screen::Rgba> Pixels(const gui::screen::Image& image, const RECT& r) {
        std::vector<gui::screen::Rgba> pixels;
        for (int y = r.top; y < r.bottom && y < image.height; ++y)
            for (int x = r.left; x < r.right && x < image.width; ++x) pixels.push_back(image.At(x, y));
        return pixels;
    }

    int hostPriority_ = THREAD_PRIORITY_NORMAL;
    HANDLE dialogThread_ = nullptr;
    HWND window_ = nullptr;
    BOOL shown_ = -1;
};

}  // namespace paneltest
