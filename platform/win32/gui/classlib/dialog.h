// Stand-in for the class library's modal dialog, over the plain dialog API: a dialog made from
// a template resource of the application's module, run modally by DoModal.
#pragma once

#include "platform/win32/gui/classlib/wnd.h"

class CDialog : public CWnd {
public:
    // The dialog of template `templateId` of the module AfxGetResourceHandle gives.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override = default;

    // Runs the dialog modally on the calling thread; the value given to EndDialog, or -1 when
    // the dialog could not be made.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

protected:
    // WM_INITDIALOG; TRUE lets the dialog manager give the focus.
    virtual BOOL OnInitDialog();
    // IDOK and IDCANCEL (Enter, Escape and the close box); both end the dialog.
    virtual void OnOK();
    virtual void OnCancel();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    UINT templateId_;
    bool unhandled_ = false;  // the current message went to the default handling
};
