// Smoke test of the control panel in MarlAsioBrindlebox.dll on Windows (run under Wine, with a
// display, no mixer attached): a host creates the driver object through the library's class
// factory, asks for the in-process panel and calls controlPanel on a thread of its own; this
// thread finds the panel's window, checks its title and client size, captures its client area
// (the searching view: of the 14 lamps one is green, the others grey, at the places the panel's
// layout gives) and closes it, with Escape, with Enter and with the close box, each time seeing
// controlPanel return.
//
//   marl_panel_smoke <MarlAsioBrindlebox.dll> <picture.png>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/asio/include/iasio.h"
#include "driver/asio/panel/panel_layout.h"
#include "tests/windows/smoke_checks.h"
#include "tests/windows/window_capture.h"

SmokeChecks gChecks;

namespace {

// {66CBAC2F-C93D-4D01-9E60-02A3193AD813}
constexpr CLSID kDriverClass{
    0x66cbac2f, 0xc93d, 0x4d01, {0x9e, 0x60, 0x02, 0xa3, 0x19, 0x3a, 0xd8, 0x13}};
constexpr AsioLong kShowInProcessPanel = static_cast<AsioLong>(0xD7286892u);
constexpr char kPanelTitle[] = "Brindlebox Audio Driver Control Panel";
constexpr int kClientWidth = 669;
constexpr int kClientHeight = 327;

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

struct PanelCall {
    IASIO* driver = nullptr;
    ASIOError result = ASE_NotPresent;
};

DWORD WINAPI ShowPanel(LPVOID context) {
    auto* call = static_cast<PanelCall*>(context);
    call->result = call->driver->controlPanel();
    return 0;
}

// This process's panel window (other test programs may show theirs on the same display).
HWND FindPanel(DWORD processId) {
    for (int waited = 0; waited < 400; ++waited) {
        for (HWND window = FindWindowA(nullptr, kPanelTitle); window;
             window = FindWindowExA(nullptr, window, nullptr, kPanelTitle)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId && IsWindowVisible(window)) return window;
        }
        Sleep(25);
    }
    return nullptr;
}

// The green lamps of the searching view's lamp row (14 lamps), or -1 when a lamp's centre is
// neither green nor grey.
int GreenSearchingLamps(const Picture& picture) {
    int green = 0;
    for (const PanelLamp& lamp : LampRow(PanelState{})) {
        switch (ShadeOf(picture.At(static_cast<int>(lamp.x), static_cast<int>(lamp.y)))) {
            case Shade::kGreen:
                ++green;
                break;
            case Shade::kGrey:
                break;
            default:
                std::printf("lamp at %.0f, %.0f is %06x\n", lamp.x, lamp.y,
                            picture.At(static_cast<int>(lamp.x), static_cast<int>(lamp.y)));
                return -1;
        }
    }
    return green;
}

// Captures the window until its lamp row shows one green lamp (the panel thread's first pass
// draws it), for at most 10 s.
bool CaptureSearchingView(HWND window, Picture* picture) {
    for (int tries = 0; tries < 100; ++tries) {
        if (CaptureClient(window, picture) && picture->width == kClientWidth &&
            picture->height == kClientHeight && GreenSearchingLamps(*picture) == 1)
            return true;
        Sleep(100);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: marl_panel_smoke <MarlAsioBrindlebox.dll> <picture.bmp>\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    CHECK_MSG(library != nullptr, "LoadLibrary failed (%lu)", GetLastError());
    if (!library) return gChecks.Finish();
    CHECK(SUCCEEDED(CoInitialize(nullptr)));
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    CHECK(getClassObject && getClassObject(kDriverClass, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)) == S_OK);
    IASIO* driver = nullptr;
    if (factory) {
        CHECK(factory->CreateInstance(nullptr, kDriverClass, reinterpret_cast<void**>(&driver)) ==
              S_OK);
        factory->Release();
    }
    if (!driver) return gChecks.Finish();
    CHECK(driver->future(kShowInProcessPanel, nullptr) == ASE_SUCCESS);

    struct Close {
        const char* name;
        UINT message;
        WPARAM wParam;
    } closes[] = {
        {"escape", WM_KEYDOWN, VK_ESCAPE},
        {"enter", WM_KEYDOWN, VK_RETURN},
        {"close box", WM_SYSCOMMAND, SC_CLOSE},
    };
    bool captured = false;
    for (const Close& close : closes) {
        gChecks.Section(close.name);
        PanelCall call{driver};
        HANDLE thread = CreateThread(nullptr, 0, ShowPanel, &call, 0, nullptr);
        HWND panel = FindPanel(GetCurrentProcessId());
        CHECK_MSG(panel != nullptr, "no panel window");
        if (panel) {
            RECT client{};
            GetClientRect(panel, &client);
            CHECK_MSG(client.right == kClientWidth && client.bottom == kClientHeight,
                      "client area %ld x %ld", client.right, client.bottom);
            if (!captured) {
                CHECK(LampRow(PanelState{}).size() == 14);
                Picture picture;
                captured = CHECK_MSG(CaptureSearchingView(panel, &picture),
                                     "the lamp row never showed one green lamp of 14 grey");
                if (picture.width > 0) CHECK(WriteBmp(picture, argv[2]));
            }
            PostMessageA(panel, close.message, close.wParam, 0);
        }
        CHECK_MSG(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0, "controlPanel did not return");
        CHECK(call.result == ASE_OK);
        CloseHandle(thread);
    }
    CHECK(driver->Release() == 0);
    CoUninitialize();
    FreeLibrary(library);
    return gChecks.Finish();
}
