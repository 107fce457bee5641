#include "driver/asio/panel/combo_color_override.h"

#include "driver/asio/panel/panel_layout.h"

BEGIN_MESSAGE_MAP(AComboBoxColorOverride, CComboBox)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void AComboBoxColorOverride::LimitList() {
    SetMinVisibleItems(kDropdownVisibleItems);
}

HBRUSH AComboBoxColorOverride::OnCtlColor(CDC* dc, CWnd* child, UINT kind) {
    const HBRUSH base = CComboBox::OnCtlColor(dc, child, kind);
    if (kind != CTLCOLOR_LISTBOX) return base;
    dc->SetTextColor(RGB(0xFF, 0xFF, 0xFF));
    dc->SetBkColor(RGB(0, 0, 0));
    dc->SetBkMode(TRANSPARENT);
    if (font_) dc->SelectObject(font_);
    return static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
}
