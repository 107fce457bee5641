// SetTimer and KillTimer. A timer is no thread: its due time is a deadline of its thread's wait
// for messages, so in virtual time it comes due exactly at its period.
#include "platform/win32/gui/src/timers.h"

#include <algorithm>

#include "platform/clock/clock.h"

namespace gui::win {

void RefreshTimers(ThreadQueue& queue, machine::Time now) {
    for (Timer& t : queue.timers) {
        if (t.due > now) continue;
        t.ready = true;
        t.due += t.period * ((now - t.due) / t.period + 1);
    }
}

bool TakeTimerMessage(ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                      MSG* msg) {
    for (Timer& t : queue.timers) {
        if (!t.ready) continue;
        const MSG timer = StampedMessage(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        if (!PassesFilter(timer, filter, filterMin, filterMax)) continue;
        *msg = timer;
        if (remove) t.ready = false;
        return true;
    }
    return false;
}

machine::Time NextTimerDue(const ThreadQueue& queue) {
    machine::Time next = machine::kNever;
    for (const Timer& t : queue.timers)
        if (!t.ready) next = std::min(next, t.due);
    return next;
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    Locked guard;
    ThreadQueue* queue = nullptr;
    if (window) {
        const Window* w = FindOrFail(window);
        if (!w) return 0;
        queue = w->queue.get();
    } else {
        queue = CurrentQueue().get();
    }
    const UINT period = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const machine::Time ticks = machine::Time(period) * machine::kTicksPerMillisecond;
    const machine::Time now = machine::InterruptTime();

    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(),
                                 [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (!window && existing == queue->timers.end()) {
        // A timer without a window gets an identifier of its own.
        do {
            id = queue->nextThreadTimer++;
        } while (std::any_of(queue->timers.begin(), queue->timers.end(),
                             [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
    if (existing != queue->timers.end()) {
        *existing = Timer{window, id, procedure, ticks, now + ticks, false};
    } else {
        queue->timers.push_back(Timer{window, id, procedure, ticks, now + ticks, false});
    }
    // A thread that waits for messages waits for the new due time from now on.
    if (queue->threadId != CurrentThreadId()) Wake(*queue);
    return window ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
    Locked guard;
    ThreadQueue* queue = nullptr;
    if (window) {
        const Window* w = FindOrFail(window);
        if (!w) return FALSE;
        queue = w->queue.get();
    } else {
        queue = CurrentQueue().get();
    }
    auto& timers = queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (it == timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}

}  // extern "C"
