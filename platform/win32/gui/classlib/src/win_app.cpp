#include "platform/win32/gui/classlib/win_app.h"

namespace {
CWinApp* gApp = nullptr;
HINSTANCE gInstance = nullptr;
}  // namespace

CWinApp::CWinApp() { gApp = this; }

CWinApp::~CWinApp() {
    if (gApp == this) gApp = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }

CWinApp* AfxGetApp() { return gApp; }
HINSTANCE AfxGetInstanceHandle() { return gInstance; }
HINSTANCE AfxGetResourceHandle() { return gInstance; }

BOOL AfxWinInit(HINSTANCE instance) {
    gInstance = instance;
    if (gApp) gApp->m_hInstance = instance;
    return TRUE;
}
