// Dialogs: made from a template in memory or in the module's resources, sized in dialog units,
// run modally, and ended by Enter, Escape, the close box or EndDialog.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/src/resource_table.h"
#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;

struct DialogRun {
    Signal ready;
    std::atomic<HWND> dialog{nullptr};
    std::atomic<LPARAM> param{0};
    std::atomic<HFONT> initialFont{nullptr};
    Journal commands;
    INT_PTR endInInit = -1;  // EndDialog from WM_INITDIALOG with this, unless -1
    char caption[32] = {};
};
DialogRun* gRun = nullptr;

INT_PTR CALLBACK TestDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            gRun->dialog = dialog;
            gRun->param = lParam;
            gRun->initialFont = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
            GetWindowTextA(dialog, gRun->caption, sizeof gRun->caption);
            if (gRun->endInInit != -1) EndDialog(dialog, gRun->endInInit);
            gRun->ready.Set();
            return TRUE;
        case WM_COMMAND:
            gRun->commands.Add(reinterpret_cast<HWND>(lParam), message, wParam);
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
                EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        case WM_USER:
            PostQuitMessage(3);
            return TRUE;
        default:
            return FALSE;
    }
}

class Dialogs : public VirtualMachine {
protected:
    void SetUp() override {
        VirtualMachine::SetUp();
        gRun = &run_;
        words_ = DialogTemplateWords(kDialogStyle, 200, 100, "Test", "MS Shell Dlg", 8);
    }
    void TearDown() override {
        gRun = nullptr;
        VirtualMachine::TearDown();
    }
    const DLGTEMPLATE* Template() const {
        return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
    }

    DialogRun run_;
    std::vector<std::uint16_t> words_;
};

TEST_F(Dialogs, EnterEscapeAndTheCloseBoxEndTheDialogWithOkOrCancel) {
    struct Case {
        const char* name;
        std::function<bool(HWND)> act;
        INT_PTR result;
    };
    const Case cases[] = {
        {"Enter", [](HWND d) { return gui::screen::KeyPress(d, VK_RETURN); }, IDOK},
        {"Escape", [](HWND d) { return gui::screen::KeyPress(d, VK_ESCAPE); }, IDCANCEL},
        {"close box", [](HWND d) { return gui::screen::PressCloseBox(d); }, IDCANCEL},
    };
    TestClass ownerClass("DialogOwner", &DefWindowProcA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_.commands.Clear();
        run_.dialog = nullptr;
        run_.ready.Reset();
        std::atomic<HWND> owner{nullptr};
        std::atomic<BOOL> ownerEnabledAfter{FALSE};
        MachineThread thread([&] {
            owner = CreateWindowExA(0, ownerClass.name(), "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                    nullptr, nullptr, nullptr, nullptr);
            const INT_PTR result =
                DialogBoxIndirectParamA(nullptr, Template(), owner, &TestDialog, 1234);
            ownerEnabledAfter = IsWindowEnabled(owner);
            DestroyWindow(owner);
            return static_cast<DWORD>(result);
        });
        ASSERT_TRUE(run_.ready.Wait());
        HWND dialog = run_.dialog;
        ASSERT_TRUE(gui::screen::WaitUntilIdle(dialog));
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_FALSE(IsWindowEnabled(owner));  // disabled while the dialog runs
        EXPECT_EQ(run_.param.load(), 1234);
        ASSERT_TRUE(c.act(dialog));
        EXPECT_EQ(thread.Join(), static_cast<DWORD>(c.result));
        EXPECT_TRUE(ownerEnabledAfter.load());
        EXPECT_FALSE(IsWindow(dialog));
        const std::vector<Entry> commands = run_.commands.Entries();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].wParam, MAKEWPARAM(c.result, BN_CLICKED));
        EXPECT_EQ(commands[0].window, nullptr);  // the dialog has no such button
        EXPECT_EQ(commands[0].thread, thread.id());
    }
}

// The template's size is the client size in dialog units of the dialog font.
TEST_F(Dialogs, TheTemplatesSizeIsItsClientSizeInDialogUnitsOfItsFont) {
    MachineThread thread([&] {
        return static_cast<DWORD>(
            DialogBoxIndirectParamA(nullptr, Template(), nullptr, &TestDialog, 0));
    });
    ASSERT_TRUE(run_.ready.Wait());
    HWND dialog = run_.dialog;
    ASSERT_TRUE(gui::screen::WaitUntilIdle(dialog));

    HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, "MS Shell Dlg");
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    SIZE alphabet{};
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                          &alphabet);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    const LONG baseX = (alphabet.cx / 26 + 1) / 2;
    const LONG baseY = alphabet.cy;
    ASSERT_GT(baseX, 0);

    RECT units{0, 0, 200, 100};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    EXPECT_EQ(units.right, (200 * baseX + 2) / 4);
    EXPECT_EQ(units.bottom, (100 * baseY + 4) / 8);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    EXPECT_NE(run_.initialFont.load(), nullptr);  // WM_SETFONT came before WM_INITDIALOG

    bool listed = false;
    for (const auto& info : gui::screen::ListWindows()) {
        if (info.window != dialog) continue;
        listed = true;
        EXPECT_EQ(info.title, "Test");
        EXPECT_EQ(info.clientSize.cx, client.right);
        EXPECT_EQ(info.threadId, thread.id());
        EXPECT_FALSE(info.dropDownList);
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(EndDialog(dialog, 7));  // from another thread: the loop wakes and ends
    EXPECT_EQ(thread.Join(), 7u);
}

TEST_F(Dialogs, TemplateOfTheModulesResources) {
    static const std::vector<std::uint16_t> words =
        DialogTemplateWords(kDialogStyle, 100, 50, "From resources", "MS Shell Dlg", 8);
    static const MarlResourceEntry entries[] = {
        {5, nullptr, 101, nullptr, words.data(), static_cast<std::uint32_t>(words.size() * 2)}};
    static const MarlResourceTable table{kMarlResourceTableVersion, 1, entries};
    MarlRegisterResourceTable(&table);
    run_.endInInit = 42;
    MachineThread thread([&] {
        return static_cast<DWORD>(
            DialogBoxParamA(nullptr, MAKEINTRESOURCEA(101), nullptr, &TestDialog, 0));
    });
    EXPECT_EQ(thread.Join(), 42u);
    EXPECT_STREQ(run_.caption, "From resources");
    EXPECT_FALSE(IsWindow(run_.dialog));

    SetLastError(0);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, &TestDialog, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    MarlUnregisterResourceTable(&table);
}

TEST_F(Dialogs, AQuitMessageEndsTheModalLoopAndReachesTheThreadsOwnLoop) {
    std::atomic<WPARAM> quitCode{0};
    MachineThread thread([&] {
        const INT_PTR result =
            DialogBoxIndirectParamA(nullptr, Template(), nullptr, &TestDialog, 0);
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) == 0) quitCode = msg.wParam;
        return static_cast<DWORD>(result);
    });
    ASSERT_TRUE(run_.ready.Wait());
    PostMessageA(run_.dialog, WM_USER, 0, 0);
    EXPECT_EQ(thread.Join(), 0u);
    EXPECT_EQ(quitCode.load(), 3u);
}

}  // namespace
}  // namespace gui_test
