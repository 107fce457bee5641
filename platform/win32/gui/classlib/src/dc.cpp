#include "platform/win32/gui/classlib/dc.h"

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

BOOL CFont::CreatePointFont(int pointTenths, LPCSTR faceName) {
    DeleteObject();
    // Character height in pixels at 96 dots per inch, rounded as the system rounds it.
    const LONG height = -static_cast<LONG>((pointTenths * 96 + 360) / 720);
    m_hObject = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, faceName);
    return m_hObject ? TRUE : FALSE;
}

HGDIOBJ CDC::SelectObject(CGdiObject* object) {
    return object ? ::SelectObject(m_hDC, object->m_hObject) : nullptr;
}

HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }

CSize CDC::GetTextExtent(LPCSTR text, int length) const {
    SIZE size{0, 0};
    if (!::GetTextExtentPoint32A(m_hDC, text, length, &size)) return CSize();
    return CSize(size.cx, size.cy);
}

COLORREF CDC::SetTextColor(COLORREF colour) { return ::SetTextColor(m_hDC, colour); }
COLORREF CDC::SetBkColor(COLORREF colour) { return ::SetBkColor(m_hDC, colour); }
int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }

CPaintDC::CPaintDC(CWnd* window) : window_(window->m_hWnd) { m_hDC = ::BeginPaint(window_, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(window_, &m_ps); }
