// The drop-down-list combo box: its messages, and its list opened from an invisible host as the
// control panel uses it: where it opens, how many items it shows, the colours its owner gives,
// the chosen item and a cancelled list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

using gui::screen::Image;
using gui::screen::Rgba;

constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kNavy = RGB(0, 0, 96);
constexpr int kItemHeight = 14;
constexpr int kComboId = 300;

using ComboBox = VirtualMachine;

TEST_F(ComboBox, MessagesAnswerAsTheSystemsDo) {
    TestClass cls("ComboParent", &DefWindowProcA);
    HWND parent = CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND combo =
        CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 62,
                        999, parent, reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    for (const char* item : {"zero", "one", "two"})
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);

    struct Select {
        int index;
        LRESULT answer;
        LRESULT selectionAfter;
    };
    for (const Select& s : {Select{1, 1, 1}, Select{3, CB_ERR, CB_ERR}, Select{2, 2, 2},
                            Select{-1, CB_ERR, CB_ERR}}) {
        EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(s.index), 0), s.answer)
            << s.index;
        EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), s.selectionAfter) << s.index;
    }
    char text[8];
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_STREQ(text, "one");
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 5, reinterpret_cast<LPARAM>(text)), CB_ERR);

    EXPECT_EQ(SendMessageA(combo, CB_SETMINVISIBLE, 0, 0), FALSE);
    EXPECT_EQ(SendMessageA(combo, CB_SETMINVISIBLE, 16, 0), TRUE);
    EXPECT_EQ(SendMessageA(combo, CB_GETMINVISIBLE, 0, 0), 16);
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, 0, 256), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, 0, kItemHeight), CB_OKAY);
    EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), kItemHeight);

    // The window is the closed field; the height beyond it is the list's.
    const LRESULT fieldItem = SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    RECT r;
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, fieldItem + 6);
    EXPECT_EQ(r.right - r.left, 62);
    MoveWindow(combo, 10, 100, 62, 20 + 999, FALSE);
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, fieldItem + 6);

    HFONT font = CreateFontA(-30, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                             0, "Arial");
    SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EXPECT_EQ(SendMessageA(combo, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    EXPECT_GT(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), fieldItem);
    EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), kItemHeight);  // set, so it stays
    DestroyWindow(parent);
    DeleteObject(font);
}

// The host: a dialog that, like the control panel, makes an invisible combo box and opens its
// list on a click.
enum class Colours { Subclass, Parent, System };

struct Host {
    Colours colours = Colours::Subclass;
    int count = 20;
    Signal ready;
    std::atomic<HWND> dialog{nullptr};
    std::atomic<HWND> combo{nullptr};
    HFONT font = nullptr;
    WNDPROC base = nullptr;
    std::atomic<int> subclassAnswers{0};
    struct Notification {
        WORD code;
        LRESULT selection;
        BOOL dropped;
    };
    std::mutex lock;
    std::vector<Notification> notifications;
    std::vector<Notification> Notifications() {
        std::lock_guard guard(lock);
        return notifications;
    }
    void ClearNotifications() {
        std::lock_guard guard(lock);
        notifications.clear();
    }
};
Host* gHost = nullptr;

LRESULT CALLBACK ColourOverride(HWND combo, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CTLCOLORLISTBOX) {
        CallWindowProcA(gHost->base, combo, message, wParam, lParam);
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, gHost->font);
        ++gHost->subclassAnswers;
        return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    }
    return CallWindowProcA(gHost->base, combo, message, wParam, lParam);
}

INT_PTR CALLBACK HostDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    static HBRUSH navy = nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            gHost->font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      0, 0, 0, 0, "Arial");
            HWND combo = CreateWindowExA(
                0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST | WS_VSCROLL, 20, 30, 62, 20, dialog,
                reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
            if (gHost->colours == Colours::Subclass)
                gHost->base = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                    combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ColourOverride)));
            SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(gHost->font), FALSE);
            SendMessageA(combo, CB_SETMINVISIBLE, 16, 0);
            MoveWindow(combo, 20, 30, 62, 20 + 999, FALSE);
            for (int i = 0; i < gHost->count; ++i) {
                char text[16];
                std::snprintf(text, sizeof text, "%.1f mV", 2.5 + 0.5 * i);
                SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            }
            SendMessageA(combo, CB_SETITEMHEIGHT, 0, kItemHeight);
            SendMessageA(combo, CB_SETCURSEL, 2, 0);
            gHost->combo = combo;
            gHost->dialog = dialog;
            gHost->ready.Set();
            return TRUE;
        }
        case WM_LBUTTONDOWN:
            SendMessageA(gHost->combo, CB_SHOWDROPDOWN, TRUE, 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == kComboId) {
                HWND combo = reinterpret_cast<HWND>(lParam);
                std::lock_guard guard(gHost->lock);
                gHost->notifications.push_back(
                    {HIWORD(wParam), SendMessageA(combo, CB_GETCURSEL, 0, 0),
                     static_cast<BOOL>(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0))});
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK)
                EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        case WM_CTLCOLORLISTBOX:
            if (gHost->colours == Colours::System) return FALSE;
            if (!navy) navy = CreateSolidBrush(kNavy);
            SetTextColor(reinterpret_cast<HDC>(wParam), kYellow);
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<INT_PTR>(navy);
        case WM_DESTROY:
            DeleteObject(gHost->font);
            return FALSE;
        default:
            return FALSE;
    }
}

class ComboList : public VirtualMachine {
protected:
    void SetUp() override {
        VirtualMachine::SetUp();
        gHost = &host_;
        words_ = DialogTemplateWords(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 300, 200,
                                     "Host", "MS Shell Dlg", 8);
    }
    void TearDown() override {
        gHost = nullptr;
        VirtualMachine::TearDown();
    }

    // Runs the host dialog on a thread of its own; returns when it is up and idle.
    std::unique_ptr<MachineThread> Start(Colours colours, int count) {
        host_.colours = colours;
        host_.count = count;
        host_.ready.Reset();
        host_.dialog = nullptr;
        auto thread = std::make_unique<MachineThread>([this] {
            return static_cast<DWORD>(DialogBoxIndirectParamA(
                nullptr, reinterpret_cast<const DLGTEMPLATE*>(words_.data()), nullptr, &HostDialog,
                0));
        });
        EXPECT_TRUE(host_.ready.Wait());
        EXPECT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
        return thread;
    }

    // Clicks the host where the panel's dropdown box would be; the list opens.
    HWND Open() {
        EXPECT_TRUE(gui::screen::Click(host_.dialog, POINT{40, 40}));
        EXPECT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
        for (const auto& info : gui::screen::ListWindows())
            if (info.dropDownList && info.visible && info.threadId == thread_->id())
                return info.window;
        ADD_FAILURE() << "no open list";
        return nullptr;
    }

    void Stop() {
        EndDialog(host_.dialog, IDCANCEL);
        thread_->Join();
    }

    Host host_;
    std::vector<std::uint16_t> words_;
    std::unique_ptr<MachineThread> thread_;
};

int Distance(Rgba p, COLORREF c) {
    return std::abs(p.r - GetRValue(c)) + std::abs(p.g - GetGValue(c)) +
           std::abs(p.b - GetBValue(c));
}

// The pixel of a row nearest to the colour.
int NearestInRow(const Image& image, int row, COLORREF colour) {
    int best = 1 << 30;
    for (int y = row * kItemHeight; y < (row + 1) * kItemHeight; ++y)
        for (int x = 0; x < image.width; ++x)
            best = std::min(best, Distance(image.At(x, y), colour));
    return best;
}

TEST_F(ComboList, AnInvisibleHostsListShowsAtMostItsVisibleCountInItsOwnersColours) {
    struct Case {
        Colours colours;
        int count;
        int rows;
        COLORREF background;
        COLORREF text;
    };
    const Case cases[] = {
        {Colours::Subclass, 20, 16, RGB(0, 0, 0), RGB(255, 255, 255)},
        {Colours::Subclass, 5, 5, RGB(0, 0, 0), RGB(255, 255, 255)},
        {Colours::Parent, 20, 16, kNavy, kYellow},
        {Colours::System, 20, 16, RGB(255, 255, 255), RGB(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.colours) << " " << c.count);
        host_.subclassAnswers = 0;
        host_.ClearNotifications();
        thread_ = Start(c.colours, c.count);
        EXPECT_FALSE(IsWindowVisible(host_.combo));
        HWND list = Open();
        ASSERT_NE(list, nullptr);

        RECT field;
        RECT popup;
        GetWindowRect(host_.combo, &field);
        GetWindowRect(list, &popup);
        EXPECT_EQ(popup.left, field.left);  // just below the closed field, as wide
        EXPECT_EQ(popup.top, field.bottom);
        EXPECT_EQ(popup.right - popup.left, 62);
        Image shot;
        ASSERT_TRUE(gui::screen::Capture(list, &shot));
        EXPECT_EQ(shot.width, 60);
        EXPECT_EQ(shot.height, c.rows * kItemHeight);

        const int highlighted = 2;  // the selection
        for (int row = 0; row < c.rows; ++row) {
            SCOPED_TRACE(row);
            const COLORREF back = row == highlighted ? kHighlight : c.background;
            EXPECT_EQ(ColourOf(shot.At(shot.width - 2, row * kItemHeight + 1)), back);
            if (row != highlighted) {
                EXPECT_LE(NearestInRow(shot, row, c.text), 90);
            }
        }
        EXPECT_EQ(host_.subclassAnswers.load() > 0, c.colours == Colours::Subclass);
        const auto opened = host_.Notifications();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].code, CBN_DROPDOWN);
        EXPECT_FALSE(opened[0].dropped);  // before the list shows

        ASSERT_TRUE(gui::screen::KeyPress(host_.dialog, VK_ESCAPE));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
        Stop();
    }
}

TEST_F(ComboList, AClickOnAnItemChoosesItAndClosesTheList) {
    thread_ = Start(Colours::Subclass, 16);
    HWND list = Open();
    ASSERT_NE(list, nullptr);
    host_.ClearNotifications();
    ASSERT_TRUE(gui::screen::ChooseListItem(list, 3));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
    using N = Host::Notification;
    const auto seen = host_.Notifications();
    ASSERT_EQ(seen.size(), 3u);
    const WORD codes[] = {CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE};
    for (std::size_t i = 0; i < 3; ++i) {
        const N& n = seen[i];
        EXPECT_EQ(n.code, codes[i]);
        EXPECT_EQ(n.selection, 3);  // already set when CBN_CLOSEUP comes
        EXPECT_FALSE(n.dropped);
    }
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(SendMessageA(host_.combo, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendMessageA(host_.combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    EXPECT_FALSE(gui::screen::ChooseListItem(list, 3));  // closed

    // Choosing the item that is already selected closes without CBN_SELCHANGE.
    list = Open();
    host_.ClearNotifications();
    ASSERT_TRUE(gui::screen::ChooseListItem(list, 3));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
    ASSERT_EQ(host_.Notifications().size(), 2u);
    EXPECT_EQ(host_.Notifications()[1].code, CBN_CLOSEUP);
    Stop();
}

// The arrow keys in the open list move the selection itself, as the system's combo box does: the
// selection changes at once with CBN_SELCHANGE, and a cancel afterwards leaves it moved.
TEST_F(ComboList, TheArrowKeysMoveTheSelectionWhichACancelLeaves) {
    thread_ = Start(Colours::Subclass, 16);
    HWND list = Open();
    ASSERT_NE(list, nullptr);
    const LRESULT before = SendMessageA(host_.combo, CB_GETCURSEL, 0, 0);
    host_.ClearNotifications();
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_DOWN));
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_DOWN));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
    EXPECT_EQ(SendMessageA(host_.combo, CB_GETCURSEL, 0, 0), before + 2);
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_ESCAPE));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
    const auto seen = host_.Notifications();
    ASSERT_EQ(seen.size(), 4u);
    const WORD codes[] = {CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_CLOSEUP};
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].code, codes[i]) << i;
    EXPECT_EQ(seen[3].selection, before + 2);
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(SendMessageA(host_.combo, CB_GETCURSEL, 0, 0), before + 2);
    Stop();
}

// A list closed without a choice changes nothing; the key or click that closed it goes no further.
TEST_F(ComboList, ACancelledListKeepsTheSelection) {
    struct Case {
        const char* name;
        std::function<bool(HWND dialog, HWND list, HWND combo)> cancel;
    };
    const Case cases[] = {
        {"Escape", [](HWND d, HWND, HWND) { return gui::screen::KeyPress(d, VK_ESCAPE); }},
        {"Escape to the list",
         [](HWND, HWND l, HWND) { return gui::screen::KeyPress(l, VK_ESCAPE); }},
        {"click outside",
         [](HWND d, HWND, HWND) {
             return gui::screen::Click(d, POINT{250, 150});
         }},
        {"close box", [](HWND d, HWND, HWND) { return gui::screen::PressCloseBox(d); }},
        {"CB_SHOWDROPDOWN",
         [](HWND, HWND, HWND c) { return SendMessageA(c, CB_SHOWDROPDOWN, FALSE, 0) == TRUE; }},
    };
    thread_ = Start(Colours::Subclass, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND list = Open();
        ASSERT_NE(list, nullptr);
        // The highlight moves with the mouse, but only a choice changes the selection.
        Image shot;
        ASSERT_TRUE(gui::screen::MouseMove(list, POINT{30, 5 * kItemHeight + 5}));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
        ASSERT_TRUE(gui::screen::Capture(list, &shot));
        EXPECT_EQ(ColourOf(shot.At(shot.width - 2, 5 * kItemHeight + 1)), kHighlight);
        host_.ClearNotifications();
        ASSERT_TRUE(c.cancel(host_.dialog, list, host_.combo));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(host_.dialog));
        const auto seen = host_.Notifications();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].code, CBN_SELENDCANCEL);
        EXPECT_EQ(seen[1].code, CBN_CLOSEUP);
        EXPECT_EQ(seen[1].selection, 2);
        EXPECT_FALSE(IsWindowVisible(list));
        EXPECT_TRUE(IsWindow(host_.dialog));  // Escape and the close box did not reach it
        EXPECT_EQ(SendMessageA(host_.combo, CB_GETCURSEL, 0, 0), 2);
    }
    Stop();
}

}  // namespace
}  // namespace gui_test
