// The control panel's real dialog on Windows with a chosen state, no mixer needed: each page
// with controls set, an update available, an update under way, and a drop-down list open. The
// program carries the panel (the window, its model and its images) in its own module, with a
// stand-in for the panel's thread (panel_views_thread.cpp): it sets the state the window
// paints, shows the panel on a thread of its own, captures the client area from the screen and
// checks it against the panel's own picture of that state, then closes it.
//
//   marl_panel_views [--dpi N] <folder for the captured pictures> [<folder of the Linux build's
//                    pictures>]
//
// With --dpi the program runs itself again with the screen at N dots per inch, as a host that
// is aware of it: the panel must still show at its designed size.
//
// The checks: the client area is 669 x 327; every lamp drawn after the last overlay shows its
// colour (green, blue or grey) at its centre; every white text drawn after the last overlay has
// a bright pixel within a few pixels of its anchor (the font engine may place glyphs a little
// differently); most of a page's background shows the page's image; an open drop-down list is
// white on black. Given the simulated machine's pictures of the same views (the Linux build's
// panel views test writes them), each capture is also held against its twin there: the same
// lamps, the same texts, nine pixels in ten alike.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/panel/gdiplus_bitmap.h"
#include "driver/asio/panel/panel_drag.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_show.h"
#include "platform/win32/gui/classlib/win_app.h"
#include "tests/windows/smoke_checks.h"
#include "tests/windows/window_capture.h"

SmokeChecks gChecks;

namespace {

using panelviews::View;
using panelviews::Views;

constexpr char kPanelTitle[] = "Brindlebox Audio Driver Control Panel";

DWORD WINAPI ShowPanel(LPVOID result) {
    *static_cast<BOOL*>(result) = uShowPanelInProcess(nullptr);
    return 0;
}

// This process's panel window (other test programs may show theirs on the same display).
HWND FindPanel() {
    for (int waited = 0; waited < 400; ++waited) {
        for (HWND window = FindWindowA(nullptr, kPanelTitle); window;
             window = FindWindowExA(nullptr, window, nullptr, kPanelTitle)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window)) return window;
        }
        Sleep(25);
    }
    return nullptr;
}

BOOL CALLBACK FindListIn(HWND window, LPARAM found) {
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && std::string(name) == "ComboLBox" &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// The open drop-down list of the process, or null.
HWND FindOpenList() {
    HWND found = nullptr;
    EnumWindows(FindListIn, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A PNG file as a picture (GDI+ must run).
bool ReadPng(const std::string& path, Picture* picture) {
    std::vector<WCHAR> wide(path.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    Gdiplus::Bitmap file(wide.data());
    if (file.GetLastStatus() != Gdiplus::Ok) return false;
    picture->width = static_cast<int>(file.GetWidth());
    picture->height = static_cast<int>(file.GetHeight());
    picture->pixels.assign(static_cast<size_t>(picture->width * picture->height), 0);
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            Gdiplus::Color c;
            file.GetPixel(x, y, &c);
            picture->pixels[static_cast<size_t>(y * picture->width + x)] =
                (std::uint32_t{c.GetRed()} << 16) | (std::uint32_t{c.GetGreen()} << 8) | c.GetBlue();
        }
    return true;
}

void ShowView(const View& view, const std::string& folder, const std::string& twins) {
    gChecks.Section(view.name);
    view.set();
    BOOL shown = -1;
    HANDLE thread = CreateThread(nullptr, 0, ShowPanel, &shown, 0, nullptr);
    HWND panel = FindPanel();
    CHECK_MSG(panel != nullptr, "no panel window");
    if (panel) {
        if (view.press.x >= 0) {
            const LPARAM at = MAKELPARAM(view.press.x, view.press.y);
            PostMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageA(panel, WM_LBUTTONUP, 0, at);
        }
        PanelState state;
        ReadPanelSharedState(state);
        const PanelPicture picture = BuildPanelPicture(state, OpenPanelWindow(uGetBufferSizeMillisecs()));
        // The window paints when it shows; the screen has it a moment later.
        Picture captured;
        std::vector<std::string> faults;
        HWND list = nullptr;
        for (int tries = 0; tries < 100; ++tries) {
            faults.clear();
            if (!CaptureClient(panel, &captured)) faults.push_back("no capture");
            else faults = panelviews::Differences(captured, picture, GetModuleHandleA(nullptr));
            if (view.press.x >= 0) {
                list = FindOpenList();
                if (!list) faults.push_back("no open drop-down list");
            }
            if (faults.empty()) break;
            Sleep(100);
        }
        for (const std::string& fault : faults) CHECK_MSG(false, "%s", fault.c_str());
        CHECK(WriteBmp(captured, (folder + "\\" + view.name + ".bmp").c_str()));
        if (!twins.empty()) {
            Picture twin;
            const std::string path = twins + "\\" + view.name + ".png";
            if (CHECK_MSG(ReadPng(path, &twin), "no picture %s", path.c_str()))
                for (const std::string& fault : panelviews::Compare(captured, twin, picture))
                    CHECK_MSG(false, "against the simulated machine's: %s", fault.c_str());
        }
        if (list) {
            // White entries on black: the list's own colours.
            Picture items;
            CHECK(CaptureClient(list, &items));
            int black = 0, white = 0;
            for (std::uint32_t p : items.pixels) {
                black += p == 0;
                white += Bright(p);
            }
            CHECK_MSG(black * 2 > static_cast<int>(items.pixels.size()) && white > 20,
                      "drop-down list: %d black and %d white of %d pixels", black, white,
                      static_cast<int>(items.pixels.size()));
            CHECK(WriteBmp(items, (folder + "\\" + view.name + "-list.bmp").c_str()));
            // A list cancelled after the highlight moved: the box's selection goes back before
            // the panel hears of the closing (CBN_CLOSEUP), so the deck keeps its sensitivity.
            // The keys go to the open list's box, which has the focus.
            const std::uint8_t before = uControlPanelHidiState().controlValues[24].load();
            HWND box = GetDlgItem(panel, DeckColumnTable[1].dropdownHost);
            CHECK(box != nullptr);
            SendMessageA(box, WM_KEYDOWN, VK_DOWN, 0);
            SendMessageA(box, WM_KEYDOWN, VK_DOWN, 0);
            SendMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
            SendMessageA(panel, WM_NULL, 0, 0);  // the panel has handled what the list sent
            CHECK_MSG(!IsWindowVisible(list), "the list stayed open");
            CHECK_MSG(uControlPanelHidiState().controlValues[24].load() == before,
                      "a cancelled list set the sensitivity to %u (was %u)",
                      uControlPanelHidiState().controlValues[24].load(), before);
        }
        if (std::string(view.name) == "preferences") {
            // A drag of the buffer-size fader: pressed at 25 ms, moved to 38 ms with the button
            // held, released; the window's closing stores the moved value.
            PostMessageA(panel, WM_MOUSEMOVE, 0, MAKELPARAM(581, 185));
            PostMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(581, 185));
            PostMessageA(panel, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(581, 141));
            PostMessageA(panel, WM_LBUTTONUP, 0, MAKELPARAM(581, 141));
            SendMessageA(panel, WM_NULL, 0, 0);
        }
        // Each view closes another way: Escape, Enter or the close box.
        const std::size_t way = static_cast<std::size_t>(&view - Views().data()) % 3;
        if (way == 0) PostMessageA(panel, WM_KEYDOWN, VK_ESCAPE, 0);
        else if (way == 1) PostMessageA(panel, WM_KEYDOWN, VK_RETURN, 0);
        else PostMessageA(panel, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    CHECK_MSG(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0, "the panel did not close");
    CHECK(shown == TRUE);
    CloseHandle(thread);
    if (std::string(view.name) == "preferences") {
        CHECK_MSG(uGetBufferSizeMillisecs() == 38, "stored buffer size %lu after the drag",
                  static_cast<unsigned long>(uGetBufferSizeMillisecs()));
        uSetBufferSizeMillisecs(8);  // the other views show the default, as their twins do
    }
}

}  // namespace

// Runs this program again with the screen at `dpi` dots per inch (the prefix's setting, put back
// afterwards) on the remaining arguments; its exit code.
int RunAtDpi(DWORD dpi, int argc, char** argv) {
    HKEY desktop = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &desktop, nullptr) != ERROR_SUCCESS) {
        std::printf("FAILED: the desktop's settings cannot be opened\n0 passed, 1 failed\n");
        return 1;
    }
    DWORD old = 0, size = sizeof old, type = 0;
    const bool hadOld = RegQueryValueExA(desktop, "LogPixels", nullptr, &type,
                                         reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS &&
                        type == REG_DWORD;
    RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
    std::string command = "\"" + std::string(argv[0]) + "\"";
    for (int i = 3; i < argc; ++i) command += " \"" + std::string(argv[i]) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    DWORD code = 1;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    } else {
        std::printf("FAILED: the program did not start again (%lu)\n0 passed, 1 failed\n",
                    GetLastError());
    }
    if (hadOld)
        RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old),
                       sizeof old);
    else
        RegDeleteValueA(desktop, "LogPixels");
    RegCloseKey(desktop);
    return static_cast<int>(code);
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--dpi")
        return RunAtDpi(static_cast<DWORD>(std::atoi(argv[2])), argc, argv);
    if (argc != 2 && argc != 3) {
        std::printf("usage: marl_panel_views [--dpi N] <folder> "
                    "[<folder of the Linux build's pictures>]\n");
        return 2;
    }
    // A host that is aware of the screen's resolution: the panel must still show at its
    // designed size.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    std::printf("screen at %d dots per inch\n", GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    // The panel's resources are this program's.
    AfxWinInit(GetModuleHandleA(nullptr));
    CreateDirectoryA(argv[1], nullptr);
    const std::string twins = argc == 3 ? argv[2] : "";
    if (twins.empty()) std::printf("no pictures of the simulated machine given: none compared\n");
    for (const View& view : Views()) ShowView(view, argv[1], twins);
    return gChecks.Finish();
}
