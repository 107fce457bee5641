// The window system's basic records and handles: rectangles, points, sizes, colours, and the
// handles of device contexts, drawing objects, icons, resources and memory blocks.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/types.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE*;

// 0x00BBGGRR.
using COLORREF = DWORD;
#define RGB(r, g, b)                                                     \
    (static_cast<COLORREF>(static_cast<BYTE>(r) |                        \
                           (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
// Drawing objects are kinds of HGDIOBJ, as on the system, so that SelectObject and
// DeleteObject take any of them.
using HFONT = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

#endif  // !_WIN32
