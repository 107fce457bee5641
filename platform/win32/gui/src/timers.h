// Timers of a thread's queue on the machine's clock. Under System().lock.
#pragma once

#include "platform/win32/gui/src/window_system.h"

namespace gui::win {

// Marks the timers whose due time has come; a timer that is already pending only moves its
// next due time on past now.
void RefreshTimers(ThreadQueue& queue, machine::Time now);
// WM_TIMER for the first pending timer that passes the filter; `remove` clears the pending mark.
bool TakeTimerMessage(ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                      MSG* msg);
// The earliest due time of a timer that is not pending (machine::kNever when none).
machine::Time NextTimerDue(const ThreadQueue& queue);

}  // namespace gui::win
