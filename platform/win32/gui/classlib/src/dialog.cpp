#include "platform/win32/gui/classlib/dialog.h"

#include "platform/win32/gui/classlib/win_app.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), templateId_(templateId) {}

INT_PTR CDialog::DoModal() {
    return ::DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId_),
                             m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, &CDialog::DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

// What the map leaves goes to the dialog manager's own handling (the dialog procedure answers
// FALSE for it).
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) {
    unhandled_ = true;
    return 0;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->Attach(window);
    } else {
        dialog = static_cast<CDialog*>(FromHandlePermanent(window));
    }
    if (!dialog) return FALSE;
    // Messages nest (a handler may send the dialog another one): each keeps its own flag.
    const bool outer = dialog->unhandled_;
    dialog->unhandled_ = false;
    const LRESULT result = AWindowDispatch::Call(dialog, message, wParam, lParam);
    const bool unhandled = dialog->unhandled_;
    dialog->unhandled_ = outer;
    if (unhandled) return FALSE;
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return static_cast<INT_PTR>(result);  // these answer in the procedure's result
        default:
            if (message != WM_NCDESTROY) ::SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
            return TRUE;
    }
}
