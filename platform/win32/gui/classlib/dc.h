// Stand-ins for the class library's device contexts and fonts, over the plain drawing API.
#pragma once

#include "platform/win32/gui/classlib/wnd.h"
#include "platform/win32/gui/wingdi.h"

class CGdiObject {
public:
    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL DeleteObject();
};

class CFont : public CGdiObject {
public:
    // A font of pointTenths tenths of a point (80: 8 points) at the screen's 96 dots per inch.
    BOOL CreatePointFont(int pointTenths, LPCSTR faceName);
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

// A device context the object does not own (one handed to a handler, or from FromHandle).
class CDC {
public:
    CDC() = default;
    explicit CDC(HDC dc) : m_hDC(dc) {}
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // The object selected before, null on failure.
    HGDIOBJ SelectObject(CGdiObject* object);
    HGDIOBJ SelectObject(HGDIOBJ object);
    CSize GetTextExtent(LPCSTR text, int length) const;
    COLORREF SetTextColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
    int SetBkMode(int mode);
};

// The device context of a painting: BeginPaint at construction, EndPaint at destruction.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    HWND window_;
};
