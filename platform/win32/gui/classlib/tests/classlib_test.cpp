// The class-library stand-ins at work on the machine's window system: a dialog from the
// program's template 101 whose message map takes painting, clicks, a timer and a combo box's
// close-up, a subclassed combo box that answers its list's colours after its base, and the three
// ways a dialog ends.
#include "platform/win32/gui/classlib/classlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/clock/clock.h"
#include "platform/win32/errors.h"
#include "platform/win32/gui/classlib/tests/classlib_test_ids.h"
#include "platform/win32/gui/screen.h"
#include "platform/win32/sync.h"

namespace {

constexpr COLORREF kPainted = RGB(10, 200, 30);
constexpr char kTitle[] = "Classes at work";

struct Seen {
    std::atomic<int> paints{0};
    std::atomic<int> timers{0};
    std::atomic<int> oks{0};
    std::atomic<int> cancels{0};
    std::atomic<LONG> clickX{-1};
    std::atomic<LONG> clickY{-1};
    std::atomic<int> closeUpSelection{-2};
    std::atomic<bool> baseAnsweredFirst{false};
    std::atomic<INT_PTR> result{-2};
};

class ATestCombo : public CComboBox {
public:
    Seen* seen = nullptr;

protected:
    HBRUSH OnCtlColor(CDC* dc, CWnd* child, UINT kind) {
        const HBRUSH base = CComboBox::OnCtlColor(dc, child, kind);
        seen->baseAnsweredFirst = true;
        if (kind != CTLCOLOR_LISTBOX) return base;
        dc->SetTextColor(RGB(255, 255, 255));
        dc->SetBkColor(RGB(0, 0, 0));
        dc->SetBkMode(TRANSPARENT);
        return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ATestCombo, CComboBox)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class ATestDialog : public CDialog {
public:
    explicit ATestDialog(Seen* seen) : CDialog(IDD_TEST), seen_(seen) { host_.seen = seen; }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetWindowText(kTitle);
        SetTimer(1, 50, nullptr);
        const CRect field(10, 10, 72, 30);
        host_.Create(CBS_DROPDOWNLIST, field, this, IDC_HOST);  // never shown itself
        for (const char* text : {"one", "two", "three", "four"}) host_.AddString(text);
        host_.SetCurSel(1);
        host_.SetMinVisibleItems(2);
        return TRUE;
    }
    void OnOK() override {
        ++seen_->oks;
        CDialog::OnOK();
    }
    void OnCancel() override {
        ++seen_->cancels;
        CDialog::OnCancel();
    }
    void OnPaint() {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(client);
        HBRUSH brush = CreateSolidBrush(kPainted);
        FillRect(dc, client, brush);
        DeleteObject(brush);
        ++seen_->paints;
    }
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    void OnLButtonDown(UINT, CPoint point) {
        seen_->clickX = point.x;
        seen_->clickY = point.y;
        host_.ShowDropDown(TRUE);
    }
    void OnTimer(UINT_PTR id) {
        if (id == 1 && ++seen_->timers == 3) KillTimer(1);
    }
    void OnCloseUp() { seen_->closeUpSelection = host_.GetCurSel(); }
    DECLARE_MESSAGE_MAP()

private:
    Seen* seen_;
    ATestCombo host_;
};

BEGIN_MESSAGE_MAP(ATestDialog, CDialog)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_TIMER()
    ON_CBN_CLOSEUP(IDC_HOST, &ATestDialog::OnCloseUp)
END_MESSAGE_MAP()

class ClassesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual)); }
    void TearDown() override {
        if (thread_) {
            WaitForSingleObject(thread_, 60000);
            CloseHandle(thread_);
        }
        EXPECT_EQ(machine::StopClock(), 0);
    }

    // Runs the dialog modally on a thread of its own, as a host's thread would.
    void RunDialog(Seen* seen) {
        seen_ = seen;
        thread_ = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* s = static_cast<Seen*>(p);
                ATestDialog dialog(s);
                s->result = dialog.DoModal();
                return 0;
            },
            seen, 0, nullptr);
        ASSERT_NE(thread_, nullptr);
    }
    bool Ended() {
        if (WaitForSingleObject(thread_, 10000) != WAIT_OBJECT_0) return false;
        CloseHandle(thread_);
        thread_ = nullptr;
        return true;
    }

    // The top-level window that matches, once it is there (a bounded wait in machine time).
    static HWND FindWindow(const std::function<bool(const gui::screen::WindowInfo&)>& match) {
        for (int waited = 0; waited < 1000; ++waited) {
            for (const gui::screen::WindowInfo& info : gui::screen::ListWindows())
                if (info.visible && match(info)) return info.window;
            Sleep(1);
        }
        return nullptr;
    }
    static HWND Dialog() {
        return FindWindow([](const gui::screen::WindowInfo& w) { return w.title == kTitle; });
    }

    HANDLE thread_ = nullptr;
    Seen* seen_ = nullptr;
};

TEST_F(ClassesTest, EnterEscapeAndTheCloseBoxEndTheDialogThroughItsHandlers) {
    enum class How { Escape, Enter, CloseBox };
    struct Case {
        const char* name;
        How how;
        INT_PTR result;
        int oks;
        int cancels;
    } cases[] = {
        {"escape", How::Escape, IDCANCEL, 0, 1},
        {"enter", How::Enter, IDOK, 1, 0},
        {"close box", How::CloseBox, IDCANCEL, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        RunDialog(&seen);
        HWND window = Dialog();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
        EXPECT_GE(seen.paints.load(), 1);
        gui::screen::Image image;
        ASSERT_TRUE(gui::screen::Capture(window, &image));
        EXPECT_EQ(image.At(image.width / 2, image.height / 2), (gui::screen::Rgba{10, 200, 30, 255}));
        switch (c.how) {
            case How::Escape: ASSERT_TRUE(gui::screen::KeyPress(window, VK_ESCAPE)); break;
            case How::Enter: ASSERT_TRUE(gui::screen::KeyPress(window, VK_RETURN)); break;
            case How::CloseBox: ASSERT_TRUE(gui::screen::PressCloseBox(window)); break;
        }
        ASSERT_TRUE(Ended());
        EXPECT_EQ(seen.result.load(), c.result);
        EXPECT_EQ(seen.oks.load(), c.oks);
        EXPECT_EQ(seen.cancels.load(), c.cancels);
    }
}

TEST_F(ClassesTest, TimerClicksAndTheComboHostReachTheMessageMaps) {
    Seen seen;
    RunDialog(&seen);
    HWND window = Dialog();
    ASSERT_NE(window, nullptr);
    // Every 50 ms until the handler kills the timer at its third.
    Sleep(500);
    EXPECT_EQ(seen.timers.load(), 3);

    // A press reaches the handler with its client point and opens the invisible host's list,
    // drawn in the colours its own handler gives after asking its base. (Only the press: the
    // open list holds the mouse, and a release outside it would close it again.)
    ASSERT_TRUE(gui::screen::MouseMove(window, {30, 60}));
    ASSERT_TRUE(gui::screen::MouseDown(window, {30, 60}));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
    EXPECT_EQ(seen.clickX.load(), 30);
    EXPECT_EQ(seen.clickY.load(), 60);
    HWND list = FindWindow([](const gui::screen::WindowInfo& w) { return w.dropDownList; });
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(gui::screen::WaitUntilIdle(list));
    EXPECT_TRUE(seen.baseAnsweredFirst.load());
    gui::screen::Image image;
    ASSERT_TRUE(gui::screen::Capture(list, &image));
    // Row 0 (not the selected row 1) shows the handler's black background beside its text.
    EXPECT_EQ(image.At(image.width - 4, image.height / 4), (gui::screen::Rgba{0, 0, 0, 255}));

    // Choosing an item closes the list; the dialog's close-up handler finds it selected.
    ASSERT_TRUE(gui::screen::ChooseListItem(list, 0));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window));
    EXPECT_EQ(seen.closeUpSelection.load(), 0);

    ASSERT_TRUE(gui::screen::KeyPress(window, VK_ESCAPE));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(seen.result.load(), IDCANCEL);
}

}  // namespace
