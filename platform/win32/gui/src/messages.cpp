// The message queues: taking, posting, sending and dispatching messages.
#include "platform/clock/clock.h"
#include "platform/win32/gui/src/painting.h"
#include "platform/win32/gui/src/timers.h"

namespace gui::win {
namespace {

// Runs a message another thread sent, on this thread, and lets the sender go.
void Answer(const std::shared_ptr<SentMessage>& sent) {
    const DWORD error = GetLastError();
    const LRESULT result = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    SetLastError(error);
    {
        Locked guard;
        sent->result = result;
        sent->done = true;
    }
    sent->finished->Set();
}

bool TakeQueued(std::deque<MSG>& queue, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                MSG* msg) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!PassesFilter(*it, filter, filterMin, filterMax)) continue;
        *msg = *it;
        if (remove) queue.erase(it);
        return true;
    }
    return false;
}

// The next message for the calling thread in the system's order; sent messages are handled on
// the way. Without `wait`, false when there is none; with it, waits (through the machine, until
// a timer's due time at the latest) until there is one.
bool NextMessage(MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove, bool wait) {
    Locked guard;
    const QueueRef queue = CurrentQueue();
    for (;;) {
        if (!queue->sent.empty()) {
            const auto sent = queue->sent.front();
            queue->sent.pop_front();
            guard.unlock();
            Answer(sent);
            guard.lock();
            continue;
        }
        if (TakeQueued(queue->posted, filter, filterMin, filterMax, remove, msg)) return true;
        if (TakeQueued(queue->input, filter, filterMin, filterMax, remove, msg)) return true;
        if (queue->quit) {
            *msg = StampedMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0);
            if (remove) queue->quit = false;
            return true;
        }
        if (TakePaintMessage(*queue, filter, filterMin, filterMax, msg)) return true;
        RefreshTimers(*queue, machine::InterruptTime());
        if (TakeTimerMessage(*queue, filter, filterMin, filterMax, remove, msg)) return true;
        if (!wait) return false;

        const machine::Time due = NextTimerDue(*queue);
        const auto wake = queue->wake;
        queue->idle->Set();
        guard.unlock();
        machine::Waitable* objects[] = {wake.get()};
        machine::WaitForObjectsUntil(objects, 1, false, due);
        guard.lock();
        queue->idle->Reset();
    }
}

// A filter window must be one of the caller's.
bool UsableFilter(HWND filter) {
    if (!filter || filter == reinterpret_cast<HWND>(-1)) return true;
    Locked guard;
    const Window* w = FindOrFail(filter);
    if (!w) return false;
    if (w->queue->threadId != CurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

BOOL Post(ThreadQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (queue.ended) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    queue.posted.push_back(StampedMessage(window, message, wParam, lParam));
    Wake(queue);
    return TRUE;
}

char CharacterOfKey(WPARAM key) {
    switch (key) {
        case VK_BACK:
            return '\b';
        case VK_TAB:
            return '\t';
        case VK_RETURN:
            return '\r';
        case VK_ESCAPE:
            return 0x1B;
        case VK_SPACE:
            return ' ';
        default:
            if (key >= '0' && key <= '9') return static_cast<char>(key);
            if (key >= 'A' && key <= 'Z') return static_cast<char>(key - 'A' + 'a');
            return 0;
    }
}

}  // namespace
}  // namespace gui::win

using namespace gui::win;

extern "C" {

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!UsableFilter(window)) return -1;
    NextMessage(msg, window, filterMin, filterMax, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!UsableFilter(window)) return FALSE;
    return NextMessage(msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0, false) ? TRUE
                                                                                            : FALSE;
}

BOOL WINAPI WaitMessage() {
    MSG msg;
    NextMessage(&msg, nullptr, 0, 0, false, true);
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    switch (msg->message) {
        case WM_KEYDOWN:
            if (const char c = CharacterOfKey(msg->wParam))
                PostMessageA(msg->hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<BYTE>(c)),
                             msg->lParam);
            return TRUE;
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        if (msg->hwnd && !IsWindow(msg->hwnd)) return 0;
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                                 static_cast<DWORD>(machine::TickCount64()));
        return 0;
    }
    if (!msg->hwnd) return 0;
    {
        Locked guard;
        const Window* w = FindOrFail(msg->hwnd);
        if (!w) return 0;
        if (w->queue->threadId != CurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// A null window posts to the calling thread.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Locked guard;
    if (!window) return Post(*CurrentQueue(), nullptr, message, wParam, lParam);
    const Window* w = FindOrFail(window);
    if (!w) return FALSE;
    return Post(*w->queue, window, message, wParam, lParam);
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Locked guard;
    ThreadQueue* queue = QueueOf(threadId);
    if (!queue || queue->ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return Post(*queue, nullptr, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
    Locked guard;
    const QueueRef& queue = CurrentQueue();
    queue->quit = true;
    queue->quitCode = exitCode;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return 0;
    if (w->queue->threadId == CurrentThreadId()) {
        guard.unlock();
        return CallProcedure(window, message, wParam, lParam);
    }
    ThreadQueue& target = *w->queue;
    if (target.ended) return 0;
    auto sent = std::make_shared<SentMessage>();
    *sent = SentMessage{
        window, message, wParam, lParam, 0, false, std::make_shared<machine::Event>(true, false)};
    target.sent.push_back(sent);
    Wake(target);

    // Wait for the answer, answering meanwhile what others send to this thread.
    const QueueRef self = CurrentQueue();
    for (;;) {
        if (sent->done) return sent->result;
        if (!self->sent.empty()) {
            const auto incoming = self->sent.front();
            self->sent.pop_front();
            guard.unlock();
            Answer(incoming);
            guard.lock();
            continue;
        }
        const auto wake = self->wake;
        guard.unlock();
        machine::Waitable* objects[] = {sent->finished.get(), wake.get()};
        machine::WaitForObjects(objects, 2, false, machine::kNever);
        guard.lock();
    }
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

}  // extern "C"
