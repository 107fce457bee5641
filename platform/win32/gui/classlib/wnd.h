// Small stand-ins for the window class library's classes, written over the plain window API so
// that the same sources build over our window system and over the system's own: windows with
// message maps (CWnd), points and rectangles (CPoint, CSize, CRect).
//
// A message map lists, per class, the messages it handles; a window looks through its class's
// map and then its base classes' maps, and hands an unhandled message to the window's previous
// procedure (a subclassed control's own) or to the default handling. Declare a map in the class
// with DECLARE_MESSAGE_MAP() and define it with
//
//   BEGIN_MESSAGE_MAP(ADerived, CBase)
//       ON_WM_PAINT()
//       ON_CBN_CLOSEUP(300, &ADerived::OnCloseUp)
//   END_MESSAGE_MAP()
#pragma once

#include <cstddef>

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/gui/winuser.h"

class CWnd;
class CDC;

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(LONG px, LONG py) : POINT{px, py} {}
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(LONG width, LONG height) : SIZE{width, height} {}
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    explicit CRect(const RECT& r) : RECT(r) {}
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// One entry of a message map. A plain entry matches its message; a command entry matches
// WM_COMMAND with its notification code and control identifier.
struct AMessageMapEntry {
    UINT message;
    UINT lastMessage;  // the entry matches message..lastMessage
    bool command;
    UINT code;
    UINT id;
    LRESULT (*handler)(CWnd* self, UINT message, WPARAM wParam, LPARAM lParam);
};

struct AMessageMap {
    const AMessageMap* (*base)();  // null for CWnd's own map
    const AMessageMapEntry* entries;  // ends with an entry whose handler is null
};

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to a window, or null.
    static CWnd* FromHandlePermanent(HWND window);

    BOOL SetWindowText(LPCSTR text);
    HICON SetIcon(HICON icon, BOOL bigIcon);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    // rect null: the whole client area.
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void Invalidate(BOOL erase = TRUE) { InvalidateRect(nullptr, erase); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC callback);
    BOOL KillTimer(UINT_PTR id);
    // A device context of the client area (null when none can be had); give it back with
    // ReleaseDC.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL ShowWindow(int command);
    BOOL DestroyWindow();

    // Attaches the object to an existing window and routes its messages through the object's
    // message map, the window's own procedure handling what the map leaves.
    BOOL SubclassWindow(HWND window);
    HWND UnsubclassWindow();

protected:
    static const AMessageMap* GetThisMessageMap();
    virtual const AMessageMap* GetMessageMap() const;

    // Every message of the window comes here first.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Looks the message up in the maps; true when a handler took it (its result in *result).
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The message being handled, to the window's previous procedure or the default handling.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default();
    // After the window's last message (WM_NCDESTROY).
    virtual void PostNcDestroy() {}

    void Attach(HWND window);
    HWND Detach();

    // Handlers that a message map may name.
    void OnPaint() { Default(); }
    BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnClose() { Default(); }
    HBRUSH OnCtlColor(CDC* dc, CWnd* child, UINT kind);

    WNDPROC m_pfnSuper = nullptr;

    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend struct AWindowDispatch;

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage current_{};
};

// The procedure of every window attached to a CWnd.
LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs one message through an object (the window procedure and the dialog procedure use it).
struct AWindowDispatch {
    static LRESULT Call(CWnd* window, UINT message, WPARAM wParam, LPARAM lParam);
};

#define DECLARE_MESSAGE_MAP()                               \
protected:                                                  \
    static const AMessageMap* GetThisMessageMap();          \
    const AMessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AMessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AMessageMap* theClass::GetThisMessageMap() {                                \
        using ThisClass = theClass;                                                   \
        using BaseClass = baseClass;                                                  \
        static const AMessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                              \
    {0, 0, false, 0, 0, nullptr}                                       \
    }                                                                  \
    ;                                                                  \
    static const AMessageMap map{&BaseClass::GetThisMessageMap, entries}; \
    return &map;                                                       \
    }

// The entries.
#define ON_WM_PAINT()                                                                   \
    {WM_PAINT, WM_PAINT, false, 0, 0, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT {     \
         static_cast<ThisClass*>(w)->OnPaint();                                         \
         return 0;                                                                      \
     }},
#define ON_WM_ERASEBKGND()                                                                   \
    {WM_ERASEBKGND, WM_ERASEBKGND, false, 0, 0,                                              \
     [](CWnd* w, UINT, WPARAM wParam, LPARAM) -> LRESULT {                                   \
         CDC dc(reinterpret_cast<HDC>(wParam));                                              \
         return static_cast<ThisClass*>(w)->OnEraseBkgnd(&dc);                               \
     }},
#define ON_WM_LBUTTONDOWN()                                                           \
    {WM_LBUTTONDOWN, WM_LBUTTONDOWN, false, 0, 0,                                     \
     [](CWnd* w, UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {                     \
         static_cast<ThisClass*>(w)->OnLButtonDown(static_cast<UINT>(wParam),         \
                                                   AfxPointFromLParam(lParam));       \
         return 0;                                                                    \
     }},
#define ON_WM_MOUSEMOVE()                                                            \
    {WM_MOUSEMOVE, WM_MOUSEMOVE, false, 0, 0,                                        \
     [](CWnd* w, UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {                    \
         static_cast<ThisClass*>(w)->OnMouseMove(static_cast<UINT>(wParam),          \
                                                 AfxPointFromLParam(lParam));        \
         return 0;                                                                   \
     }},
#define ON_WM_TIMER()                                                                     \
    {WM_TIMER, WM_TIMER, false, 0, 0, [](CWnd* w, UINT, WPARAM wParam, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(w)->OnTimer(static_cast<UINT_PTR>(wParam));              \
         return 0;                                                                        \
     }},
#define ON_WM_CLOSE()                                                                 \
    {WM_CLOSE, WM_CLOSE, false, 0, 0, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT {   \
         static_cast<ThisClass*>(w)->OnClose();                                       \
         return 0;                                                                    \
     }},
// WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC, the kind (CTLCOLOR_LISTBOX, ...) from the message.
#define ON_WM_CTLCOLOR()                                                                   \
    {WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, false, 0, 0,                                    \
     [](CWnd* w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {                  \
         CDC dc(reinterpret_cast<HDC>(wParam));                                            \
         CWnd* child = CWnd::FromHandlePermanent(reinterpret_cast<HWND>(lParam));          \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnCtlColor(         \
             &dc, child, message - WM_CTLCOLORMSGBOX));                                    \
     }},
#define ON_COMMAND(id, memberFunction)                                              \
    {WM_COMMAND, WM_COMMAND, true, 0, static_cast<UINT>(id),                         \
     [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT {                                  \
         (static_cast<ThisClass*>(w)->*(memberFunction))();                          \
         return 0;                                                                   \
     }},
#define ON_CONTROL(code, id, memberFunction)                                        \
    {WM_COMMAND, WM_COMMAND, true, static_cast<UINT>(code), static_cast<UINT>(id),   \
     [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT {                                  \
         (static_cast<ThisClass*>(w)->*(memberFunction))();                          \
         return 0;                                                                   \
     }},
#define ON_CBN_CLOSEUP(id, memberFunction) ON_CONTROL(CBN_CLOSEUP, id, memberFunction)

inline CPoint AfxPointFromLParam(LPARAM lParam) {
    return CPoint(static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
}
