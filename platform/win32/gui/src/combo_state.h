// The drop-down-list combo box: its items and selection, and its list. The combo box and its
// list window belong to one thread, which alone uses this state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/gui/winuser.h"

namespace gui::win {

inline constexpr int kDefaultMinVisible = 30;
inline constexpr int kFieldTextMargin = 2;  // field item height beyond the font's cell
inline constexpr int kFieldFrame = 6;       // field height beyond its item height
inline constexpr int kListBorder = 1;

struct ComboState {
    HWND self = nullptr;
    HWND list = nullptr;
    std::vector<std::string> items;
    int selection = -1;
    int minVisible = kDefaultMinVisible;
    int itemHeight = 0;       // list items
    int fieldItemHeight = 0;  // the closed field's text
    bool itemHeightSet = false;
    bool fieldItemHeightSet = false;
    HFONT font = nullptr;
    int droppedHeight = 0;  // what the window's height gave beyond the field
    bool dropped = false;
    // The open list.
    int first = 0;
    int rows = 0;
    int highlight = -1;
};

// The state of a combo box, or null for a window that is none.
std::shared_ptr<ComboState> ComboOf(HWND combo);
// The field's height for the state's item height.
inline int FieldHeight(const ComboState& combo) {
    return combo.fieldItemHeight + kFieldFrame;
}

// Opens the list below the field (CBN_DROPDOWN first) and gives it the mouse capture.
void OpenList(HWND combo);
// Closes the list, choosing the item `index` or cancelling, with the notifications in the order
// winuser.h gives.
void CloseList(HWND combo, bool choose, int index);
// The arrow keys in the open list: the item becomes the selection at once (the closed field
// shows it, CBN_SELCHANGE), and stays so even if the list is then cancelled.
void SelectWithKeys(HWND combo, int index);
// Shows the list's rows from `first` on and tells the screen.
void SetListRows(ComboState& combo, int first);

}  // namespace gui::win
