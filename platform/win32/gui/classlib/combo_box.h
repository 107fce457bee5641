// Stand-in for the class library's combo box: a control window of the system's combo box
// class, subclassed so that its own message map sees its messages (WM_CTLCOLORLISTBOX of its
// drop-down list among them) before the control's own handling.
#pragma once

#include "platform/win32/gui/classlib/dc.h"
#include "platform/win32/gui/classlib/wnd.h"

class CComboBox : public CWnd {
public:
    ~CComboBox() override;

    // Creates the control as a child of parent (style: CBS_DROPDOWNLIST, WS_VISIBLE, ...; the
    // child style is added) and attaches it.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(LPCSTR text);
    // CB_ERR when index is out of range (the selection is cleared then).
    int SetCurSel(int index);
    // CB_ERR when nothing is selected.
    int GetCurSel() const;
    BOOL SetMinVisibleItems(int count);
    int SetItemHeight(int index, UINT height);
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;

protected:
    // The base answer is the control's own (what its procedure gives for the message).
    HBRUSH OnCtlColor(CDC* dc, CWnd* child, UINT kind);

    DECLARE_MESSAGE_MAP()
};
