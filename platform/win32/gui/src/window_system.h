// The window system's state: classes, windows and the threads' message queues.
//
// One lock guards all of it. It is held only for short steps and never while a window
// procedure runs or a thread waits; signalling an event of the machine under it is fine (the
// dispatcher's lock comes after it and never calls back). Waits happen without it, on the
// queue's events and on the pictures' mutexes, all through the machine's dispatcher.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/gui/src/region.h"
#include "platform/win32/gui/winuser.h"

namespace gui::win {

struct ThreadQueue;

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    bool system = false;
    int windows = 0;  // windows of the class that exist
};
using ClassRef = std::shared_ptr<WindowClass>;

// The picture of a top-level window. Whoever draws on it or reads its pixels holds `lock`, a
// mutex of the machine (so that waiting for it is a wait of the machine): a device context from
// BeginPaint or GetDC until EndPaint or ReleaseDC, a resize, a capture of the screen.
struct Surface {
    explicit Surface(SIZE size);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    std::shared_ptr<machine::Mutex> lock;
    cairo_surface_t* image = nullptr;  // replaced only under `lock`
};

// The system's own classes, whose windows the dialog manager, the input routing and the screen
// treat specially.
enum class Builtin { None, Dialog, ComboBox, ComboList };

struct Window {
    HWND hwnd = nullptr;
    ClassRef cls;
    Builtin builtin = Builtin::None;
    std::shared_ptr<ThreadQueue> queue;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // child windows
    HWND owner = nullptr;   // top-level windows
    UINT_PTR id = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    std::string text;
    // The window rectangle: in screen coordinates for a top-level window, in the parent's
    // client coordinates for a child.
    RECT rect{};
    std::vector<HWND> children;  // top of the z-order first
    Region update;               // client coordinates
    bool erase = false;
    HICON iconSmall = nullptr;
    HICON iconBig = nullptr;
    std::shared_ptr<Surface> surface;  // top-level windows
    bool destroying = false;
    // The built-in class's state; used on the window's thread only.
    std::shared_ptr<void> data;
    // A drop-down list's rows as they show, for the screen.
    struct ListLayout {
        int first = 0;  // the item in the top row
        int rows = 0;
        int count = 0;
        int itemHeight = 0;
    } listLayout;
};
using WindowRef = std::shared_ptr<Window>;

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<machine::Event> finished;  // manual reset, set when done
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    TIMERPROC proc;
    machine::Time period;
    machine::Time due;  // the next due time not yet counted
    bool ready;         // a WM_TIMER is pending
};

struct ThreadQueue {
    explicit ThreadQueue(machine::ThreadRef thread);

    machine::ThreadRef thread;
    DWORD threadId;
    // Set whenever something is queued for the thread (auto reset).
    std::shared_ptr<machine::Event> wake;
    // Set while the thread waits for messages and has nothing to take (manual reset).
    std::shared_ptr<machine::Event> idle;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimer = 1;
    std::vector<HWND> windows;  // in creation order
    HWND capture = nullptr;
    HWND focus = nullptr;
    bool ended = false;
};
using QueueRef = std::shared_ptr<ThreadQueue>;

struct WindowSystem {
    std::mutex lock;
    std::unordered_map<HWND, WindowRef> windows;
    std::vector<HWND> topLevel;  // z-order, top first
    std::uintptr_t nextHandle = 0x10010;
    std::unordered_map<DWORD, QueueRef> queues;
    std::vector<ClassRef> classes;
    ATOM nextAtom = 0xC000;
    int cascade = 0;
    // The machine's mouse.
    POINT cursor{0, 0};
    bool leftDown = false;
    bool rightDown = false;
};

WindowSystem& System();

// Holds System().lock. Taking it first ends the queues of threads that have ended: their windows
// go without messages and what was sent to them is answered with 0, so that a thread's windows
// are gone as soon as the thread is. What that lets go is freed once the lock is given back.
class Locked {
public:
    Locked() { lock(); }
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    void lock();
    void unlock();

private:
    bool owns_ = false;
    std::vector<std::shared_ptr<Window>> released_;
};

// The calling thread's identifier.
DWORD CurrentThreadId();

// Everything below runs under the lock (Locked).

// The window a handle names, or null (never made, or destroyed).
Window* Find(HWND window);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
Window* FindOrFail(HWND window);
// The calling thread's queue, made on first use.
const QueueRef& CurrentQueue();
ThreadQueue* QueueOf(DWORD threadId);
// Something was queued for the queue's thread.
void Wake(ThreadQueue& queue);
// window is ancestor itself or lies below it.
bool IsSelfOrDescendant(const Window* ancestor, HWND window);
// The window and all its parents are visible.
bool IsShown(const Window* window);
Window* TopLevelOf(Window* window);
// A message stamped with the time and the cursor's position.
MSG StampedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether a queued message passes a GetMessageA filter.
bool PassesFilter(const MSG& msg, HWND filter, UINT filterMin, UINT filterMax);
// Takes a window out of every table without messages (its children with it) and returns what
// must be let go outside the lock.
void Unlink(Window* window, std::vector<WindowRef>* released);

// Calls the window's procedure on the calling thread (the lock is not held); 0 and
// ERROR_INVALID_WINDOW_HANDLE for a window that is gone.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace gui::win
