// The values a window keeps for its program: procedure, styles, identifier, user data and the
// class's extra window bytes.
#include <cstring>

#include "platform/win32/gui/src/window_system.h"

using namespace gui::win;

namespace {

template <typename T>
bool ReadExtra(const Window* w, int index, T* value) {
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(T) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    std::memcpy(value, w->extra.data() + index, sizeof(T));
    return true;
}

template <typename T>
bool ExchangeExtra(Window* w, int index, T value, T* previous) {
    if (!ReadExtra(w, index, previous)) return false;
    std::memcpy(w->extra.data() + index, &value, sizeof(T));
    return true;
}

}  // namespace

extern "C" {

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
        case GWLP_ID:
            return static_cast<LONG_PTR>(w->id);
        case GWL_STYLE:
            return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        case GWLP_USERDATA:
            return w->userData;
        default: {
            LONG_PTR value = 0;
            return ReadExtra(w, index, &value) ? value : 0;
        }
    }
}

// Returns the previous value (0 may be one: clear the last error first to tell).
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    Locked guard;
    Window* w = FindOrFail(window);
    if (!w) return 0;
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_WNDPROC:
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWLP_HINSTANCE:
            previous = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return previous;
        case GWLP_HWNDPARENT:
            // The owner of a top-level window; a child keeps its parent.
            if (w->style & WS_CHILD) return reinterpret_cast<LONG_PTR>(w->parent);
            previous = reinterpret_cast<LONG_PTR>(w->owner);
            w->owner = reinterpret_cast<HWND>(value);
            return previous;
        case GWLP_ID:
            previous = static_cast<LONG_PTR>(w->id);
            w->id = static_cast<UINT_PTR>(value);
            return previous;
        case GWL_STYLE:
            previous = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(value);
            return previous;
        case GWL_EXSTYLE:
            previous = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            return previous;
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        default:
            return ExchangeExtra(w, index, value, &previous) ? previous : 0;
    }
}

// Negative indexes as GetWindowLongPtrA, cut to 32 bits; extra bytes 4 at a time.
LONG WINAPI GetWindowLongA(HWND window, int index) {
    if (index < 0) return static_cast<LONG>(GetWindowLongPtrA(window, index));
    Locked guard;
    const Window* w = FindOrFail(window);
    LONG value = 0;
    return w && ReadExtra(w, index, &value) ? value : 0;
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value) {
    if (index < 0) return static_cast<LONG>(SetWindowLongPtrA(window, index, value));
    Locked guard;
    Window* w = FindOrFail(window);
    LONG previous = 0;
    return w && ExchangeExtra(w, index, value, &previous) ? previous : 0;
}

}  // extern "C"
