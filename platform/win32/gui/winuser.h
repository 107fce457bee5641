// The window system: window classes and windows, per-thread message queues, timers on the
// machine's clock, painting, dialogs and the drop-down-list combo box.
//
// Windows and queues. A window belongs to the thread that creates it, and every thread that
// creates a window or asks for messages has a message queue of its own. GetMessageA returns, in
// this order: messages other threads send (handled inside the call, never returned), posted
// messages, input (mouse and keys from the machine's screen), WM_QUIT, WM_PAINT for a visible
// window with a non-empty update region, and last WM_TIMER for a timer that has come due (at
// most one pending per timer: timers do not pile up). SendMessageA calls the window procedure
// directly on the window's own thread; from another thread it queues the message and waits until
// the window's thread handles it inside its own wait for messages, handling meanwhile what is
// sent to the caller. Every wait is a wait of the machine (virtual time advances only while all
// threads wait, and a timer's due time is a deadline of its thread's wait).
//
// Screen and frames. The machine's screen is 1920 x 1080 pixels. Window frames have fixed sizes
// (see AdjustWindowRectEx): a caption (WS_CAPTION) is 20 pixels high (16 with
// WS_EX_TOOLWINDOW); a sizing frame (WS_THICKFRAME) is 4 pixels on each side, a dialog frame
// (WS_DLGFRAME, WS_CAPTION or WS_EX_DLGMODALFRAME) 3 pixels, a plain border (WS_BORDER alone) 1
// pixel; WS_EX_CLIENTEDGE adds 2 pixels and WS_EX_STATICEDGE 1 pixel on each side. There are no
// menus or scroll bars. The close box is the 18 x 14 pixel box at the right end of the caption.
//
// Painting. Each top-level window has a picture of its own, 32-bit ARGB at its client size,
// which keeps what was drawn until it is drawn over; a child window draws into its top-level
// window's picture within its own rectangle. A device context from BeginPaint is clipped to the
// update region, one from GetDC to the window's visible client area (without its visible
// children's rectangles under WS_CLIPCHILDREN); a window that is not visible (itself and its
// parents) draws nothing. A device context goes back (EndPaint, ReleaseDC) on the thread that
// took it; while it is out, the top-level window's picture is held for drawing. InvalidateRect and
// ValidateRect may be called from any thread: they only change the update region and wake the
// window's thread, which alone paints.
//
// Gone windows. Every call on a handle that names no window (never made, or destroyed) fails
// with ERROR_INVALID_WINDOW_HANDLE. DestroyWindow works on the window's own thread; windows that
// a thread leaves behind are destroyed without messages when the thread ends.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/last_error.h"
#include "platform/win32/types.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_INVALID_DWP_HANDLE 1405L

struct HMENU__;
using HMENU = HMENU__*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELRESULT(l, h) (static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKEINTATOM(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L

// Class styles. CS_HREDRAW and CS_VREDRAW repaint the whole window when its width or height
// changes (otherwise only the part a resize uncovers); CS_GLOBALCLASS makes a class found from
// every module. The other styles are accepted and change nothing here.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

#define CW_USEDEFAULT (static_cast<int>(0x80000000))

// Window data indexes: a non-negative index addresses the class's extra window bytes.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
// A dialog's extra bytes: the message result, the dialog procedure and the user's value.
#define DLGWINDOWEXTRA (static_cast<int>(sizeof(void*) == 8 ? 48 : 30))
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + sizeof(DLGPROC))

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSELAST 0x0209
#define WM_CAPTURECHANGED 0x0215
#define WM_USER 0x0400
#define WM_APP 0x8000

// The kinds of WM_CTLCOLORMSGBOX + kind.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

// Key flags of the mouse messages.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

// Virtual keys ('0'-'9' and 'A'-'Z' are their characters).
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F4 0x73

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// ShowWindow. There is no minimised or maximised state: every command but SW_HIDE shows.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))

#define SC_CLOSE 0xF060
#define HTCLIENT 1
#define HTCAPTION 2
#define HTCLOSE 20

#define ICON_SMALL 0
#define ICON_BIG 1

#define IDOK 1
#define IDCANCEL 2

// GetSystemMetrics: the screen and the frame sizes above.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXFIXEDFRAME 7
#define SM_CYFIXEDFRAME 8
#define SM_CXDLGFRAME SM_CXFIXEDFRAME
#define SM_CYDLGFRAME SM_CYFIXEDFRAME
#define SM_CXSIZEFRAME 32
#define SM_CYSIZEFRAME 33
#define SM_CXFRAME SM_CXSIZEFRAME
#define SM_CYFRAME SM_CYSIZEFRAME
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CYSMCAPTION 51

// System colours (GetSysColor, GetSysColorBrush; a class brush may be COLOR_x + 1).
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18

// Timers: periods are limited to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM milliseconds.
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

// Dialog styles and the dialog manager.
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x04L
#define DS_FIXEDSYS 0x08L
#define DS_NOFAILCREATE 0x10L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTCHARS 0x0080
#define BN_CLICKED 0
// The class of dialogs made from templates that name none.
#define WC_DIALOG (MAKEINTATOM(0x8002))

// Combo box. Only the drop-down list (CBS_DROPDOWNLIST) is offered; its window is the closed
// field, 6 pixels higher than the field's item height (CB_GETITEMHEIGHT -1: the font's cell
// height + 2 until set); list items are the font's cell height high until set. A height given
// at creation or by SetWindowPos beyond the field's is the height left for the list. The
// list opens as a top-level popup ("ComboLBox") of the combo box's thread just below the field,
// as wide as the field, showing min(count, min-visible count) items (one empty row for an empty
// box; the min-visible count is 30 until CB_SETMINVISIBLE), scrolled so that the selection
// shows; it draws with the combo box's font and with the colours and brush that
// WM_CTLCOLORLISTBOX (sent to the combo box, which hands it to its parent and else gives the
// system's colours) returns; the highlighted item (at first the selection, then following the
// mouse and the arrow keys) is drawn in the highlight colours; the arrow keys also make it the
// selection at once (CBN_SELCHANGE), which a cancel then leaves as it is. While
// open it holds the mouse capture and takes the keyboard: a click on an item (on the button's
// release over it) or Enter chooses the highlighted item, a press outside it or Escape cancels.
//
// Order of the notifications (WM_COMMAND to the parent, the combo box in lParam):
//  - opening: CBN_DROPDOWN, then the list shows;
//  - choosing item i: the list hides, the selection becomes i, then CBN_SELENDOK, CBN_CLOSEUP,
//    and CBN_SELCHANGE last when i differs from the old selection;
//  - cancelling (press outside, Escape, CB_SHOWDROPDOWN FALSE): the list hides, the selection
//    stays (moved by the arrow keys, if they moved it), then CBN_SELENDCANCEL and CBN_CLOSEUP.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_SETMINVISIBLE 0x1701
#define CB_GETMINVISIBLE 0x1702
#define CBN_SELCHANGE 1
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // tick count when the message was queued
    POINT pt;    // the cursor's screen position then
};
using LPMSG = MSG*;

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;  // TRUE when WM_ERASEBKGND did not erase
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// WM_WINDOWPOSCHANGING (a window procedure may change the values) and WM_WINDOWPOSCHANGED
// (whose default handling sends WM_MOVE and WM_SIZE for what changed).
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

// In-memory dialog templates (DialogBoxIndirectParamA): a DLGTEMPLATE, or the extended form,
// each followed by its menu, class, caption, font and items as in a dialog resource.
#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)
using LPCDLGTEMPLATEA = const DLGTEMPLATE*;

extern "C" {

// Classes. A class is found by name (ignoring case) among the classes of the module given to
// CreateWindowExA, then the CS_GLOBALCLASS ones, then the system's ("#32770", "COMBOBOX",
// "ComboLBox"); an atom from registration may stand for the name (MAKEINTATOM).
ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL WINAPI GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* windowClass);
int WINAPI GetClassNameA(HWND window, LPSTR name, int size);

// Windows. A top-level window at CW_USEDEFAULT is placed in a cascade from (40, 40) and gets
// 640 x 480 pixels when its width is CW_USEDEFAULT too; WS_OVERLAPPED windows always have a
// caption. Creation sends WM_NCCREATE (FALSE refuses), WM_CREATE (-1 refuses), WM_SIZE and
// WM_MOVE, and shows the window when WS_VISIBLE is given. DestroyWindow hides the window, destroys
// the windows it owns, sends WM_DESTROY to it and then its children, WM_NCDESTROY to the
// children and then to it, and frees its timers, queued messages and picture.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI IsWindowEnabled(HWND window);
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI IsChild(HWND parent, HWND window);
// The parent of a child window, the owner of a WS_POPUP window, else null.
HWND WINAPI GetParent(HWND window);
int WINAPI GetDlgCtrlID(HWND window);
HWND WINAPI GetDlgItem(HWND dialog, int id);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG WINAPI GetWindowLongA(HWND window, int index);
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
LRESULT WINAPI CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam);
// The default handling: WM_NCCREATE takes the window text; WM_SETTEXT, WM_GETTEXT,
// WM_GETTEXTLENGTH; WM_SETICON and WM_GETICON keep the icons; WM_PAINT validates;
// WM_ERASEBKGND fills with the class brush (0 without one); WM_CLOSE destroys the window;
// WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE; WM_NCLBUTTONDOWN on HTCLOSE sends WM_SYSCOMMAND
// SC_CLOSE; WM_CTLCOLOR* sets the system's colours and returns their brush;
// WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE. Everything else gives 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sent as WM_SETTEXT and WM_GETTEXT (across threads too).
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
int WINAPI GetWindowTextA(HWND window, LPSTR text, int size);
int WINAPI GetWindowTextLengthA(HWND window);

// Geometry: window rectangles in screen coordinates, client rectangles from (0, 0).
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
int WINAPI GetSystemMetrics(int index);
// Sends WM_WINDOWPOSCHANGING, moves, sizes, orders and shows or hides the window, resizes a
// top-level window's picture (keeping its pixels), invalidates what the change uncovers, then
// sends WM_WINDOWPOSCHANGED.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Sends WM_SHOWWINDOW when the visibility changes; returns whether the window was visible.
BOOL WINAPI ShowWindow(HWND window, int command);

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL WINAPI SetRectEmpty(LPRECT rect);
BOOL WINAPI CopyRect(LPRECT to, const RECT* from);
BOOL WINAPI IsRectEmpty(const RECT* rect);
BOOL WINAPI EqualRect(const RECT* a, const RECT* b);
BOOL WINAPI PtInRect(const RECT* rect, POINT point);
BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy);
BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy);
BOOL WINAPI IntersectRect(LPRECT to, const RECT* a, const RECT* b);
BOOL WINAPI UnionRect(LPRECT to, const RECT* a, const RECT* b);

// Messages. A window filter takes the window and its descendants ((HWND)-1: thread messages
// only); a range of 0, 0 takes every message; WM_QUIT comes whatever the filter. GetMessageA
// returns 0 for WM_QUIT and -1 for a filter window that is not the caller's.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Waits until the calling thread's queue has something to take.
BOOL WINAPI WaitMessage();
// WM_KEYDOWN of a key with a character posts WM_CHAR with it (letters in lower case: there is
// no shift state). Nonzero for every key message.
BOOL WINAPI TranslateMessage(const MSG* msg);
// Calls the window's procedure (or the TIMERPROC of a WM_TIMER); only on the window's thread.
LRESULT WINAPI DispatchMessageA(const MSG* msg);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Mouse capture and keyboard focus, per thread. SetFocus sends WM_KILLFOCUS and WM_SETFOCUS.
HWND WINAPI SetCapture(HWND window);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();
HWND WINAPI SetFocus(HWND window);
HWND WINAPI GetFocus();

// Timers on the machine's clock. A window timer is named by its window and identifier (setting
// it again restarts it); a timer without a window gets an identifier of its own. A timer of
// period P set at time t comes due at t + P, t + 2P, ...; a due timer yields one WM_TIMER
// (lParam: its TIMERPROC) when the queue has nothing else, and due times that pass while one is
// pending are not counted again.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Painting. rect null: the whole client area. Invalidating a window without WS_CLIPCHILDREN
// invalidates its visible children under the rectangle too.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
// Sends WM_PAINT at once when the update region is not empty.
BOOL WINAPI UpdateWindow(HWND window);
BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Takes the update region (the window is then valid), sends WM_ERASEBKGND when an invalidation
// asked for erasing, and gives a device context clipped to the region; EndPaint releases it.
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
// A device context of the client area (window null: one for measuring only, drawing nowhere);
// ReleaseDC gives it back (1, or 0 for one that is not out).
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
DWORD WINAPI GetSysColor(int index);
// Brushes of the system, never to be deleted.
HBRUSH WINAPI GetSysColorBrush(int index);

// Dialogs. The template's size is the client size in dialog units: x * base-x / 4 and
// y * base-y / 8 pixels (MulDiv rounding), where base-x = (average width of the 52 letters of
// the alphabet + 1) / 2 and base-y = the height of the dialog font (DS_SETFONT; else
// SYSTEM_FONT). DialogBoxParamA takes the template from the module's RT_DIALOG resource. The
// dialog manager creates the dialog (class "#32770" unless the template names one) hidden,
// sends WM_SETFONT and WM_INITDIALOG, shows it, disables the owner and runs a modal loop until
// EndDialog; -1 when the dialog could not be made. In the modal loop Enter becomes WM_COMMAND
// IDOK (or the DM_SETDEFID identifier) and Escape WM_COMMAND IDCANCEL for the dialog and its
// children; the default dialog handling turns WM_CLOSE into a posted WM_COMMAND IDCANCEL.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC procedure, LPARAM param);
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate,
                                       HWND parent, DLGPROC procedure, LPARAM param);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);

}  // extern "C"

#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define LPCREATESTRUCT LPCREATESTRUCTA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassInfoEx GetClassInfoExA
#define GetClassName GetClassNameA
#define CreateWindowEx CreateWindowExA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA
#define CallWindowProc CallWindowProcA
#define DefWindowProc DefWindowProcA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define SendMessage SendMessageA
#define SendDlgItemMessage SendDlgItemMessageA
#define DialogBoxParam DialogBoxParamA
#define DialogBoxIndirectParam DialogBoxIndirectParamA
#define DefDlgProc DefDlgProcA
#define IsDialogMessage IsDialogMessageA

#endif  // !_WIN32
