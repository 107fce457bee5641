// Window classes: registration by the program's modules, and the system's classes.
#include "platform/win32/gui/src/classes.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace gui::win {
namespace {

bool IsAtom(LPCSTR name) {
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

ATOM AtomOf(LPCSTR name) {
    return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
}

bool NameIs(const WindowClass& c, LPCSTR name) {
    if (IsAtom(name)) return c.atom == AtomOf(name);
    return strcasecmp(c.name.c_str(), name) == 0;
}

void AddSystemClass(const char* name, ATOM atom, WNDPROC proc, int windowExtra, UINT style) {
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->atom = atom;
    c->proc = proc;
    c->windowExtra = windowExtra;
    c->style = style | CS_GLOBALCLASS;
    c->system = true;
    System().classes.push_back(std::move(c));
}

// The system's classes exist from the first use of the registry on.
void EnsureSystemClasses() {
    WindowSystem& system = System();
    if (!system.classes.empty()) return;
    AddSystemClass(kDialogClass, kDialogAtom, &DefDlgProcA, DLGWINDOWEXTRA,
                   CS_DBLCLKS | CS_SAVEBITS);
    AddSystemClass(kComboBoxClass, system.nextAtom++, &ComboBoxProc, 0,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_PARENTDC);
    AddSystemClass(kComboListClass, system.nextAtom++, &ComboListProc, 0, CS_DBLCLKS | CS_SAVEBITS);
}

ClassRef FindRegistered(LPCSTR name, HINSTANCE instance, bool systemToo) {
    EnsureSystemClasses();
    const auto& classes = System().classes;
    for (const auto& c : classes)
        if (!c->system && c->instance == instance && NameIs(*c, name)) return c;
    for (const auto& c : classes)
        if (!c->system && (c->style & CS_GLOBALCLASS) && NameIs(*c, name)) return c;
    if (systemToo)
        for (const auto& c : classes)
            if (c->system && NameIs(*c, name)) return c;
    return nullptr;
}

}  // namespace

ClassRef FindClass(LPCSTR name, HINSTANCE instance) {
    if (!name) return nullptr;
    return FindRegistered(name, instance, true);
}

Builtin BuiltinOf(const WindowClass& windowClass) {
    if (!windowClass.system) return Builtin::None;
    if (windowClass.name == kDialogClass) return Builtin::Dialog;
    if (windowClass.name == kComboBoxClass) return Builtin::ComboBox;
    if (windowClass.name == kComboListClass) return Builtin::ComboList;
    return Builtin::None;
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
        IsAtom(wc->lpszClassName) || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& system = System();
    Locked guard;
    EnsureSystemClasses();
    for (const auto& c : system.classes) {
        if (c->system || !NameIs(*c, wc->lpszClassName)) continue;
        const bool clash = (wc->style & CS_GLOBALCLASS) ? (c->style & CS_GLOBALCLASS) != 0
                                                        : c->instance == wc->hInstance;
        if (clash) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->atom = system.nextAtom++;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->classExtra = wc->cbClsExtra;
    c->windowExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    if (wc->lpszMenuName && !IsAtom(wc->lpszMenuName)) c->menuName = wc->lpszMenuName;
    const ATOM atom = c->atom;
    system.classes.push_back(std::move(c));
    return atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowSystem& system = System();
    Locked guard;
    EnsureSystemClasses();
    auto& classes = system.classes;
    auto it = std::find_if(classes.begin(), classes.end(), [&](const ClassRef& c) {
        return !c->system && c->instance == instance && NameIs(*c, className);
    });
    if (it == classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if ((*it)->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    classes.erase(it);
    return TRUE;
}

// A null instance asks for the system's classes.
BOOL WINAPI GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* wc) {
    if (!className || !wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Locked guard;
    const ClassRef c = FindRegistered(className, instance, true);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    const LPCSTR name = IsAtom(className) ? nullptr : className;
    *wc = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->style,    c->proc, c->classExtra,
                      c->windowExtra,      c->instance, c->icon, c->cursor,
                      c->background,       nullptr,     name,    c->iconSmall};
    return c->atom;
}

int WINAPI GetClassNameA(HWND window, LPSTR name, int size) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return 0;
    if (!name || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string& text = w->cls->name;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return static_cast<int>(n);
}

}  // extern "C"
