// The class registry, and the system's own classes with their window procedures.
#pragma once

#include "platform/win32/gui/src/window_system.h"

namespace gui::win {

inline constexpr char kDialogClass[] = "#32770";
inline constexpr char kComboBoxClass[] = "COMBOBOX";
inline constexpr char kComboListClass[] = "ComboLBox";
inline constexpr ATOM kDialogAtom = 0x8002;

// Under System().lock: the class a name (or an atom in MAKEINTATOM form) names for windows of
// `instance`, or null.
ClassRef FindClass(LPCSTR name, HINSTANCE instance);
Builtin BuiltinOf(const WindowClass& windowClass);

LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace gui::win
