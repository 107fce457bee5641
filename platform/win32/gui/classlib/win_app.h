// Stand-in for the class library's application object: one per module, with its module
// handle and virtual start-up and shut-down that the module's entry runs.
#pragma once

#include "platform/win32/gui/classlib/wnd.h"
#include "platform/win32/gui/resources.h"

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The module the application belongs to; set by AfxWinInit from the module's entry.
    HINSTANCE m_hInstance = nullptr;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    // An icon group of the module by identifier, null when it has none.
    HICON LoadIcon(UINT id) const;
};

// The module's application object (the last one constructed), or null.
CWinApp* AfxGetApp();
// The module whose resources dialogs and icons come from: the application's module.
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Called from the module's entry on process attach, before InitInstance.
BOOL AfxWinInit(HINSTANCE instance);
// Called from the module's entry on process detach, once none of its windows and threads is
// left: frees the class library's tables of the module, which may be loaded again later.
void AfxWinTerm();
