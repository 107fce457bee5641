// What the dialog manager keeps for each dialog it made.
#pragma once

#include <memory>
#include <mutex>

#include "platform/win32/gui/winuser.h"

namespace gui::win {

struct DialogState {
    SIZE baseUnits{};         // dialog units: 4 across, 8 down
    HFONT font = nullptr;     // WM_SETFONT's, WM_GETFONT's answer
    HFONT ownFont = nullptr;  // the template's font, deleted with the dialog
    WORD defaultId = IDOK;
    HWND owner = nullptr;  // disabled while the dialog runs
    bool ownerWasEnabled = false;
    bool ended = false;
    INT_PTR result = 0;
};

// The state of a dialog the manager made, or null. Its fields are read and written under
// DialogLock().
std::mutex& DialogLock();
// value * unit / per, rounded to the nearest (halves away from zero); per > 0.
inline LONG ScaleUnits(LONG value, LONG unit, LONG per) {
    const long long product = static_cast<long long>(value) * unit;
    return static_cast<LONG>((product >= 0 ? product + per / 2 : product - per / 2) / per);
}
std::shared_ptr<DialogState> FindDialog(HWND dialog);
void AddDialog(HWND dialog, std::shared_ptr<DialogState> state);
void RemoveDialog(HWND dialog);

}  // namespace gui::win
