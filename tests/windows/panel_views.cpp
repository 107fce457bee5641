// The control panel's real dialog on Windows with a chosen state, no mixer needed: each page
// with controls set, an update available, an update under way, and a drop-down list open. The
// program carries the panel (the window, its model and its images) in its own module, with a
// stand-in for the panel's thread (panel_views_thread.cpp): it sets the state the window
// paints, shows the panel on a thread of its own, captures the client area from the screen and
// checks it against the panel's own picture of that state, then closes it.
//
//   marl_panel_views <folder for the captured pictures>
//
// The checks: the client area is 669 x 327; every lamp drawn after the last overlay shows its
// colour (green, blue or grey) at its centre; every white text drawn after the last overlay has
// a bright pixel within a few pixels of its anchor (the font engine may place glyphs a little
// differently); most of a page's background shows the page's image; an open drop-down list is
// white on black.
#include <windows.h>

#include <cstdint>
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

constexpr char kPanelTitle[] = "Brindlebox Audio Driver Control Panel";

void SetControl(std::uint8_t controller, std::uint8_t value) {
    uControlPanelHidiState().controlValues[controller].store(value);
}
void SetLevel(std::uint8_t controller, std::int32_t value) {
    uControlPanelHidiState().separateValues[static_cast<size_t>(SeparateValueIndex(controller))]
        .store(value);
}

// A connected mixer at the built-in firmware, with both USB ports in use, showing `page`.
void Connected(std::int32_t page) {
    PanelSharedState& s = uPanelSharedState();
    s.isConnected.store(true);
    s.currentPage.store(page);
    s.isUpdating.store(false);
    s.updateProgress.store(0);
    s.isUpdateAvailable.store(false);
    s.deviceFirmwareVersion.Store({1, 4, 2, 0});
    s.embeddedFirmwareVersion.Store({1, 4, 2, 0});
    s.portStatus.Store({1, 2});
}

struct View {
    const char* name;
    void (*set)();
    // A click on the window once it shows (none when x < 0).
    POINT click;
};

const View kViews[] = {
    {"preferences",
     [] {
         Connected(kPagePreferences);
         SetControl(33, 2);    // USB 11-12 records Mic 1
         SetControl(49, 127);  // main out mono
     },
     {-1, -1}},
    {"deck-inputs",
     [] {
         Connected(kPageDeckInputs);
         SetControl(112, kDeckInputLine);  // Deck 3 on line input
         SetControl(24, 5);                // Deck 1 at 5.0 mV
         SetControl(26, 2);                // USB 3-4 records Deck 1 post fader
         SetLevel(22, 30);
         SetLevel(25, 64);
         SetLevel(28, 100);
         SetLevel(31, 127);
     },
     {-1, -1}},
    {"effects",
     [] {
         Connected(kPageEffects);
         SetControl(41, 64);   // HP Sync Low
         SetControl(39, 0);    // NEG Feedback
         SetControl(40, 64);   // Hold Echo
         SetControl(47, 127);  // -10 dBV
         SetLevel(42, 40);
         SetLevel(43, 90);
     },
     {-1, -1}},
    {"midi",
     [] {
         Connected(kPageMidi);
         uSetBeatClockPassThroughReceive(true);
         uSetBeatClockPassThroughSend(true);
         SetControl(kUserButtonLightingController, 127);
     },
     {-1, -1}},
    {"update-available",
     [] {
         Connected(kPagePreferences);
         uPanelSharedState().deviceFirmwareVersion.Store({1, 3, 0, 0});
         uPanelSharedState().isUpdateAvailable.store(true);
     },
     {-1, -1}},
    {"updating",
     [] {
         Connected(kPagePreferences);
         uPanelSharedState().deviceFirmwareVersion.Store({1, 3, 0, 0});
         uPanelSharedState().isUpdateAvailable.store(true);
         uPanelSharedState().updateProgress.store(50);
         uPanelSharedState().isUpdating.store(true);
     },
     {-1, -1}},
    {"drop-down",
     [] {
         Connected(kPageDeckInputs);
         SetControl(112, kDeckInputPhono);
         SetControl(24, 3);
     },
     {(DropdownRect(DeckColumnTable[1]).left + DropdownRect(DeckColumnTable[1]).right) / 2,
      (DropdownRect(DeckColumnTable[1]).top + DropdownRect(DeckColumnTable[1]).bottom) / 2}},
};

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

bool Bright(std::uint32_t p) {
    return ((p >> 16) & 0xFF) > 170 && ((p >> 8) & 0xFF) > 170 && (p & 0xFF) > 170;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// What the picture misses of the panel's own picture of the state; empty when nothing.
std::vector<std::string> Differences(const Picture& captured, const PanelPicture& picture,
                                     HMODULE module) {
    std::vector<std::string> faults;
    char line[160];
    if (captured.width != kPanelClientWidth || captured.height != kPanelClientHeight) {
        std::snprintf(line, sizeof line, "client area %d x %d", captured.width, captured.height);
        faults.push_back(line);
        return faults;
    }
    // Only what is drawn after the last overlay keeps its own colour.
    std::size_t first = 0;
    bool overlaid = false;
    for (std::size_t i = 0; i < picture.drawings.size(); ++i)
        if (const auto* d = std::get_if<PanelDrawImage>(&picture.drawings[i]))
            if (d->image == PanelImage::FirmwareStripOverlay ||
                d->image == PanelImage::UpdatingOverlay) {
                first = i + 1;
                overlaid = true;
            }
    for (std::size_t i = first; i < picture.drawings.size(); ++i) {
        if (const auto* d = std::get_if<PanelDrawImage>(&picture.drawings[i])) {
            Shade wanted;
            switch (d->image) {
                case PanelImage::LampOff: wanted = Shade::kGrey; break;
                case PanelImage::LampGreen: wanted = Shade::kGreen; break;
                case PanelImage::LampBlue: wanted = Shade::kBlue; break;
                default: continue;
            }
            const std::uint32_t p = captured.At(static_cast<int>(d->x), static_cast<int>(d->y));
            if (ShadeOf(p) != wanted) {
                std::snprintf(line, sizeof line, "lamp at %.0f, %.0f is %06x, not %s", d->x, d->y,
                              static_cast<unsigned>(p), ShadeName(wanted));
                faults.push_back(line);
            }
        } else if (const auto* t = std::get_if<PanelDrawText>(&picture.drawings[i])) {
            if (t->colour != kPanelWhite || t->text.empty()) continue;
            const int x = static_cast<int>(t->x), y = static_cast<int>(t->y);
            const int left = t->placement == PanelTextPlacement::Centred ? x - 12
                             : t->placement == PanelTextPlacement::Left  ? x
                                                                         : x - 24;
            bool found = false;
            for (int py = y - 6; py <= y + 6 && !found; ++py)
                for (int px = left; px <= left + 24 && !found; ++px)
                    found = Bright(captured.At(px, py));
            if (!found) {
                std::snprintf(line, sizeof line, "no text \"%s\" at %d, %d", t->text.c_str(), x, y);
                faults.push_back(line);
            }
        }
    }
    // The page's background (no overlay over it): most pixels as the image has them.
    if (!overlaid && !picture.drawings.empty()) {
        if (const auto* b = std::get_if<PanelDrawImage>(&picture.drawings.front())) {
            CGdiPlusBitmapResource background;
            if (!background.Load(static_cast<UINT>(b->image), "PNG", module)) {
                faults.push_back("background image not loaded");
            } else {
                int same = 0, all = 0;
                for (int y = 0; y < captured.height; y += 3)
                    for (int x = 0; x < captured.width; x += 3) {
                        Gdiplus::Color c;
                        background.m_pBitmap->GetPixel(x, y, &c);
                        const std::uint32_t want = (static_cast<std::uint32_t>(c.GetRed()) << 16) |
                                                   (static_cast<std::uint32_t>(c.GetGreen()) << 8) |
                                                   c.GetBlue();
                        same += Near(captured.At(x, y), want, 12);
                        ++all;
                    }
                if (same * 10 < all * 7) {
                    std::snprintf(line, sizeof line, "background: %d of %d pixels as the image",
                                  same, all);
                    faults.push_back(line);
                }
            }
        }
    }
    return faults;
}

void ShowView(const View& view, const std::string& folder) {
    gChecks.Section(view.name);
    view.set();
    BOOL shown = -1;
    HANDLE thread = CreateThread(nullptr, 0, ShowPanel, &shown, 0, nullptr);
    HWND panel = FindPanel();
    CHECK_MSG(panel != nullptr, "no panel window");
    if (panel) {
        if (view.click.x >= 0) {
            const LPARAM at = MAKELPARAM(view.click.x, view.click.y);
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
            else faults = Differences(captured, picture, GetModuleHandleA(nullptr));
            if (view.click.x >= 0) {
                list = FindOpenList();
                if (!list) faults.push_back("no open drop-down list");
            }
            if (faults.empty()) break;
            Sleep(100);
        }
        for (const std::string& fault : faults) CHECK_MSG(false, "%s", fault.c_str());
        CHECK(WriteBmp(captured, (folder + "\\" + view.name + ".bmp").c_str()));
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
            PostMessageA(list, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        PostMessageA(panel, WM_COMMAND, IDCANCEL, 0);
    }
    CHECK_MSG(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0, "the panel did not close");
    CHECK(shown == TRUE);
    CloseHandle(thread);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: marl_panel_views <folder>\n");
        return 2;
    }
    // The panel's resources are this program's.
    AfxWinInit(GetModuleHandleA(nullptr));
    CreateDirectoryA(argv[1], nullptr);
    for (const View& view : kViews) ShowView(view, argv[1]);
    return gChecks.Finish();
}
