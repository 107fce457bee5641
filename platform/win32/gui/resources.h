// Module resources: the images, dialog templates and icons built into a library (or the
// program) from its resource script, found by type and name, and icons loaded from them.
//
// A resource is addressed by a name and a type, each either a 16-bit number (given as
// MAKEINTRESOURCEA(n)) or a text ("PNG"). Texts match ignoring case, and a text "#n" is the
// number n, as on the system. The module handle says whose resources: a library's handle (its
// load address, as LoadLibraryA and GetModuleHandleA hand out and DllMain receives) finds that
// library's own resources only, never those of another module; a null handle means the
// program's.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/types.h"

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_CURSOR_HANDLE 1402L

// A number as a resource name or type, and the test whether a name or type is one.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// The resource types a script makes. An ICON statement makes one RT_GROUP_ICON resource (the
// icon directory) and one RT_ICON resource per image, as on the system; other types are named
// by text ("PNG").
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

extern "C" {

// The resource of that name and type in the module, or null with ERROR_RESOURCE_TYPE_NOT_FOUND
// (the module has no resource of that type), ERROR_RESOURCE_NAME_NOT_FOUND (none of that name
// among them) or ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources at all). Nothing
// is logged: looking for a resource that may be missing is normal use.
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// The resource's data: a handle that LockResource turns into the address of its bytes, which
// stay valid as long as the module is loaded. Null with ERROR_INVALID_HANDLE for a resource
// that was not found in that module.
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
// The address of the resource's bytes (read only), null for a null handle.
LPVOID WINAPI LockResource(HGLOBAL resourceData);
// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE for a resource that was not found
// in that module.
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
// Nothing to free: resource data lives as long as its module. Answers FALSE, as the system does.
BOOL WINAPI FreeResource(HGLOBAL resourceData);

// The icon of the module's icon group (RT_GROUP_ICON) of that name. The icon is shared: every
// load of the same group gives the same handle, valid until the module is unloaded. A null
// instance asks for the system's predefined icons, of which this window system has none. Null
// with FindResourceA's errors when the group is missing, or ERROR_INVALID_DATA when none of its
// images can be read (images are PNG or 32-bit bitmaps).
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
// Icons from LoadIconA are shared and stay until their module goes, so there is nothing to
// destroy: TRUE for an icon, FALSE with ERROR_INVALID_CURSOR_HANDLE for a handle that is none.
BOOL WINAPI DestroyIcon(HICON icon);

}  // extern "C"

#define FindResource FindResourceA
#define LoadIcon LoadIconA

#endif  // !_WIN32
