#include "platform/win32/gui/src/window_system.h"

#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/clock/thread.h"

namespace gui::win {
namespace {

// Ends a queue whose thread has ended.
void EndQueue(ThreadQueue& queue, std::vector<WindowRef>* released) {
    queue.ended = true;
    for (const auto& sent : queue.sent) {
        sent->done = true;
        sent->finished->Set();
    }
    queue.sent.clear();
    const std::vector<HWND> windows = queue.windows;
    for (HWND hwnd : windows)
        if (Window* window = Find(hwnd)) Unlink(window, released);
    queue.idle->Set();
}

void EndEndedQueues(std::vector<WindowRef>* released) {
    auto& queues = System().queues;
    for (auto it = queues.begin(); it != queues.end();) {
        if (!it->second->thread->HasEnded()) {
            ++it;
            continue;
        }
        EndQueue(*it->second, released);
        it = queues.erase(it);
    }
}

// Ends the thread's queue when the thread ends, if nobody did so before.
struct QueueHolder {
    QueueRef queue;
    ~QueueHolder() {
        if (!queue) return;
        Locked guard;
        if (queue->ended) return;
        std::vector<WindowRef> released;
        EndQueue(*queue, &released);
        System().queues.erase(queue->threadId);
        guard.unlock();
    }
};

thread_local QueueHolder tQueue;

template <typename T, typename Pred>
void EraseIf(T& container, Pred pred) {
    container.erase(std::remove_if(container.begin(), container.end(), pred), container.end());
}

}  // namespace

Surface::Surface(SIZE size)
    : lock(std::make_shared<machine::Mutex>(false)),
      image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max<LONG>(size.cx, 0),
                                       std::max<LONG>(size.cy, 0))) {}

Surface::~Surface() {
    cairo_surface_destroy(image);
}

ThreadQueue::ThreadQueue(machine::ThreadRef record)
    : thread(std::move(record)),
      threadId(thread->id()),
      wake(std::make_shared<machine::Event>(false, false)),
      idle(std::make_shared<machine::Event>(true, false)) {}

WindowSystem& System() {
    static auto* system = new WindowSystem;  // lives until the process ends
    return *system;
}

void Locked::lock() {
    System().lock.lock();
    owns_ = true;
    EndEndedQueues(&released_);
}

void Locked::unlock() {
    owns_ = false;
    System().lock.unlock();
    released_.clear();
}

Locked::~Locked() {
    if (owns_) unlock();
}

DWORD CurrentThreadId() {
    return machine::CurrentThread()->id();
}

Window* Find(HWND window) {
    WindowSystem& system = System();
    auto it = system.windows.find(window);
    return it == system.windows.end() ? nullptr : it->second.get();
}

Window* FindOrFail(HWND window) {
    Window* found = Find(window);
    if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return found;
}

const QueueRef& CurrentQueue() {
    if (!tQueue.queue) {
        tQueue.queue = std::make_shared<ThreadQueue>(machine::CurrentThreadRef());
        System().queues[tQueue.queue->threadId] = tQueue.queue;
    }
    return tQueue.queue;
}

ThreadQueue* QueueOf(DWORD threadId) {
    WindowSystem& system = System();
    auto it = system.queues.find(threadId);
    return it == system.queues.end() ? nullptr : it->second.get();
}

void Wake(ThreadQueue& queue) {
    queue.idle->Reset();
    queue.wake->Set();
}

bool IsSelfOrDescendant(const Window* ancestor, HWND window) {
    for (Window* w = Find(window); w; w = w->parent ? Find(w->parent) : nullptr)
        if (w == ancestor) return true;
    return false;
}

bool IsShown(const Window* window) {
    for (const Window* w = window; w; w = w->parent ? Find(w->parent) : nullptr)
        if (!(w->style & WS_VISIBLE)) return false;
    return true;
}

Window* TopLevelOf(Window* window) {
    Window* w = window;
    while (w && (w->style & WS_CHILD) && w->parent) w = Find(w->parent);
    return w;
}

MSG StampedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(machine::TickCount64());
    msg.pt = System().cursor;
    return msg;
}

bool PassesFilter(const MSG& msg, HWND filter, UINT filterMin, UINT filterMax) {
    if (filter == reinterpret_cast<HWND>(-1)) {
        if (msg.hwnd) return false;
    } else if (filter) {
        const Window* w = Find(filter);
        if (!w || !IsSelfOrDescendant(w, msg.hwnd)) return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

void Unlink(Window* window, std::vector<WindowRef>* released) {
    WindowSystem& system = System();
    const HWND hwnd = window->hwnd;
    auto self = system.windows.find(hwnd);
    if (self == system.windows.end()) return;
    released->push_back(self->second);

    const std::vector<HWND> children = window->children;
    for (HWND child : children)
        if (Window* c = Find(child)) Unlink(c, released);
    if (Window* parent = window->parent ? Find(window->parent) : nullptr)
        EraseIf(parent->children, [hwnd](HWND h) { return h == hwnd; });
    EraseIf(system.topLevel, [hwnd](HWND h) { return h == hwnd; });
    for (auto& [handle, other] : system.windows)
        if (other->owner == hwnd) other->owner = nullptr;

    if (ThreadQueue* queue = window->queue.get()) {
        EraseIf(queue->windows, [hwnd](HWND h) { return h == hwnd; });
        EraseIf(queue->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
        EraseIf(queue->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
        EraseIf(queue->input, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
        if (queue->capture == hwnd) queue->capture = nullptr;
        if (queue->focus == hwnd) queue->focus = nullptr;
    }
    if (window->cls) --window->cls->windows;
    system.windows.erase(self);
}

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    WindowRef keep;
    {
        WindowSystem& system = System();
        Locked guard;
        auto it = system.windows.find(window);
        if (it == system.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        keep = it->second;
        proc = keep->proc;
    }
    return proc ? proc(window, message, wParam, lParam) : 0;
}

}  // namespace gui::win
