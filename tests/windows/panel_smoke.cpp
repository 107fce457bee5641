// Smoke test of the control panel in MarlAsioBrindlebox.dll on Windows (run under Wine, with a
// display, no mixer attached): a host creates the driver object through the library's class
// factory, asks for the in-process panel and calls controlPanel on a thread of its own; this
// thread finds the panel's window, checks its title and client size, captures its client area
// (the searching view: of the 14 lamps one is green, the others grey, at the places the panel's
// layout gives) and closes it, with Escape, with Enter and with the close box, each time seeing
// controlPanel return.
//
// Then the same through the program: the library registered, "InstallPath" naming the folder of
// ControlPanel.exe, controlPanel without the selector starts the program, whose panel (in a
// process of its own) is found, checked, clicked and closed with its close box, and the program
// ends with 0.
//
//   marl_panel_smoke <MarlAsioBrindlebox.dll> <ControlPanel.exe> <picture.bmp>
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

// A panel window of this process (inProcess) or of another one, visible; null after 10 s.
HWND FindPanel(bool inProcess) {
    for (int waited = 0; waited < 400; ++waited) {
        for (HWND window = FindWindowA(nullptr, kPanelTitle); window;
             window = FindWindowExA(nullptr, window, nullptr, kPanelTitle)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((owner == GetCurrentProcessId()) == inProcess && IsWindowVisible(window))
                return window;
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

// The panel as it opens without a mixer: its title, icon and client size, the searching view,
// and clicks (the page button, the middle, the lamp row) that change nothing.
void CheckSearchingPanel(HWND panel, const char* picturePath) {
    char title[128] = {};
    GetWindowTextA(panel, title, sizeof title);
    CHECK(std::strcmp(title, kPanelTitle) == 0);
    // The icon, asked of a window of this process (Wine answers WM_GETICON from another process
    // with none).
    DWORD owner = 0;
    GetWindowThreadProcessId(panel, &owner);
    if (owner == GetCurrentProcessId()) CHECK(SendMessageA(panel, WM_GETICON, ICON_SMALL, 0) != 0);
    RECT client{};
    GetClientRect(panel, &client);
    CHECK_MSG(client.right == kClientWidth && client.bottom == kClientHeight,
              "client area %ld x %ld", client.right, client.bottom);
    CHECK(LampRow(PanelState{}).size() == 14);
    Picture picture;
    CHECK_MSG(CaptureSearchingView(panel, &picture),
              "the lamp row never showed one green lamp of 14 grey");
    if (picturePath && picture.width > 0) CHECK(WriteBmp(picture, picturePath));
    for (const POINT p : {POINT{20, 25}, POINT{250, 120}, POINT{200, 296}}) {
        PostMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        PostMessageA(panel, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }
    CHECK_MSG(CaptureSearchingView(panel, &picture), "a click changed the searching view");
}

bool RegisterLibrary(HMODULE library, const char* name) {
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function =
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return function && function() == S_OK;
}

// The folder of a file's Windows path.
std::string FolderOf(const char* path) {
    const std::string text = path;
    const std::size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

bool SetInstallPath(const std::string& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marl\\Brindlebox", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG set = RegSetValueExA(key, "InstallPath", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(folder.c_str()),
                                    static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

void DeleteInstallPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marl\\Brindlebox", 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "InstallPath");
        RegCloseKey(key);
    }
}

IASIO* CreateDriver(HMODULE library) {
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
    return driver;
}

// ControlPanel.exe started by controlPanel from "InstallPath".
void CheckPanelProgram(HMODULE library, const char* program) {
    gChecks.Section("ControlPanel.exe");
    if (!CHECK(RegisterLibrary(library, "DllRegisterServer"))) return;
    CHECK(SetInstallPath(FolderOf(program)));
    IASIO* driver = CreateDriver(library);
    if (driver) {
        CHECK(driver->controlPanel() == ASE_OK);
        HWND panel = FindPanel(false);
        CHECK_MSG(panel != nullptr, "the program's panel did not show");
        if (panel) {
            DWORD processId = 0;
            GetWindowThreadProcessId(panel, &processId);
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
            CHECK(process != nullptr);
            CheckSearchingPanel(panel, nullptr);
            PostMessageA(panel, WM_SYSCOMMAND, SC_CLOSE, 0);
            if (process) {
                CHECK_MSG(WaitForSingleObject(process, 20000) == WAIT_OBJECT_0,
                          "the program did not end");
                DWORD code = 1;
                CHECK(GetExitCodeProcess(process, &code) && code == 0);
                CloseHandle(process);
            }
        }
        CHECK(driver->Release() == 0);
    }
    DeleteInstallPath();
    CHECK(RegisterLibrary(library, "DllUnregisterServer"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: marl_panel_smoke <MarlAsioBrindlebox.dll> <ControlPanel.exe> "
                    "<picture.bmp>\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    CHECK_MSG(library != nullptr, "LoadLibrary failed (%lu)", GetLastError());
    if (!library) return gChecks.Finish();
    CHECK(SUCCEEDED(CoInitialize(nullptr)));
    IASIO* driver = CreateDriver(library);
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
    bool first = true;
    for (const Close& close : closes) {
        gChecks.Section(close.name);
        PanelCall call{driver};
        HANDLE thread = CreateThread(nullptr, 0, ShowPanel, &call, 0, nullptr);
        HWND panel = FindPanel(true);
        CHECK_MSG(panel != nullptr, "no panel window");
        if (panel) {
            CheckSearchingPanel(panel, first ? argv[3] : nullptr);
            first = false;
            PostMessageA(panel, close.message, close.wParam, 0);
        }
        CHECK_MSG(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0, "controlPanel did not return");
        CHECK(call.result == ASE_OK);
        CloseHandle(thread);
    }
    CHECK(driver->Release() == 0);

    CheckPanelProgram(library, argv[2]);
    CoUninitialize();
    FreeLibrary(library);
    return gChecks.Finish();
}
