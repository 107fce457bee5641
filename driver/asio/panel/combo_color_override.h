// The dropdown host of a deck column: a combo box that is never shown itself, only its list,
// which it colours white on black in the dropdown font to match the dark panel.
#pragma once

#include "platform/win32/gui/classlib/combo_box.h"
#include "platform/win32/gui/classlib/dc.h"

class AComboBoxColorOverride : public CComboBox {
public:
    AComboBoxColorOverride() = default;
    ~AComboBoxColorOverride() override = default;

    // The font of the list (not owned; it must outlive the list's painting).
    void SetFont(CFont* font) { font_ = font; }
    // The list shows at most 16 items at once.
    void LimitList();

protected:
    // Asks the combo box first; for its dropdown list, white text on black, transparent, in the
    // stored font, with the stock black brush.
    HBRUSH OnCtlColor(CDC* dc, CWnd* child, UINT kind);

    DECLARE_MESSAGE_MAP()

private:
    CFont* font_ = nullptr;
};
