#include "platform/win32/gui/classlib/wnd.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/win32/gui/classlib/dc.h"

namespace {

// The objects attached to windows, for every thread of the module.
struct HandleMap {
    std::mutex lock;
    std::unordered_map<HWND, CWnd*> objects;
};

// Made at the first use; AfxWinTerm frees it with the module.
std::atomic<HandleMap*> gHandles{nullptr};

HandleMap& Handles() {
    HandleMap* map = gHandles.load(std::memory_order_acquire);
    if (map) return *map;
    auto* made = new HandleMap;
    if (gHandles.compare_exchange_strong(map, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made it first
    return *map;
}

}  // namespace

void AfxWinTerm() {
    delete gHandles.exchange(nullptr, std::memory_order_acq_rel);
}

// Runs one message through an object: keeps the message for Default, and lets the object go
// once the window's last message has been handled.
LRESULT AWindowDispatch::Call(CWnd* window, UINT message, WPARAM wParam, LPARAM lParam) {
    const CWnd::CurrentMessage saved = window->current_;
    window->current_ = {message, wParam, lParam};
    const LRESULT result = window->WindowProc(message, wParam, lParam);
    window->current_ = saved;
    if (message == WM_NCDESTROY) {
        window->Detach();
        window->m_pfnSuper = nullptr;
        window->PostNcDestroy();
    }
    return result;
}

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (!object) return ::DefWindowProcA(window, message, wParam, lParam);
    return AWindowDispatch::Call(object, message, wParam, lParam);
}

CWnd::~CWnd() {
    if (!m_hWnd) return;
    if (::IsWindow(m_hWnd)) {
        ::DestroyWindow(m_hWnd);  // its last message detaches the object
    }
    if (m_hWnd) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    if (!window) return nullptr;
    HandleMap& map = Handles();
    std::lock_guard guard(map.lock);
    auto it = map.objects.find(window);
    return it == map.objects.end() ? nullptr : it->second;
}

void CWnd::Attach(HWND window) {
    m_hWnd = window;
    HandleMap& map = Handles();
    std::lock_guard guard(map.lock);
    map.objects[window] = this;
}

HWND CWnd::Detach() {
    HWND window = m_hWnd;
    if (window) {
        HandleMap& map = Handles();
        std::lock_guard guard(map.lock);
        auto it = map.objects.find(window);
        if (it != map.objects.end() && it->second == this) map.objects.erase(it);
    }
    m_hWnd = nullptr;
    return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
    if (!window || m_hWnd || FromHandlePermanent(window)) return FALSE;
    Attach(window);
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!m_pfnSuper) {
        Detach();
        return FALSE;
    }
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd || !m_pfnSuper) return nullptr;
    ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

const AMessageMap* CWnd::GetThisMessageMap() {
    static const AMessageMapEntry entries[] = {{0, 0, false, 0, 0, nullptr}};
    static const AMessageMap map{nullptr, entries};
    return &map;
}

const AMessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    for (const AMessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const AMessageMapEntry* entry = map->entries; entry->handler; ++entry) {
            if (message < entry->message || message > entry->lastMessage) continue;
            if (entry->command &&
                (HIWORD(wParam) != entry->code || LOWORD(wParam) != entry->id))
                continue;
            *result = entry->handler(this, message, wParam, lParam);
            return TRUE;
        }
    }
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wParam, current_.lParam); }

HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

BOOL CWnd::SetWindowText(LPCSTR text) { return ::SetWindowTextA(m_hWnd, text); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(icon)));
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC callback) {
    return ::SetTimer(m_hWnd, id, elapseMs, callback);
}

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

CDC* CWnd::GetDC() {
    HDC dc = ::GetDC(m_hWnd);
    return dc ? new CDC(dc) : nullptr;
}

int CWnd::ReleaseDC(CDC* dc) {
    if (!dc) return 0;
    const int released = ::ReleaseDC(m_hWnd, dc->m_hDC);
    delete dc;
    return released;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
