// The live view: the machine's visible top-level windows mirrored in real windows on a display
// server, and the real mouse and keyboard turned into the machine's input.
//
// The view has a thread of its own on the wall clock; it is not a thread of the machine. It
// talks to the machine only through the window system's screen interface, and only through calls
// that never wait through the machine: the window list, captures that only try (a picture a
// window thread is drawing on is skipped until the next look), and input that is only queued.
// So it never holds virtual time still and never joins the machine's threads.
#pragma once

#include <memory>
#include <string>

namespace liveview {

struct Options {
    unsigned refreshMs = 30;  // wall-clock time between looks at the machine's windows
};

class LiveView {
public:
    ~LiveView();  // closes the real windows and ends the thread
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Opens the display ($DISPLAY) and starts the view's thread; null with the reason in *error
    // when there is no display to open.
    static std::unique_ptr<LiveView> Start(const Options& options, std::string* error);

private:
    struct Thread;
    explicit LiveView(std::unique_ptr<Thread> thread);
    std::unique_ptr<Thread> thread_;
};

// The machine's virtual key for an SDL key code, or 0 for a key the view does not pass on.
unsigned VirtualKeyFor(int sdlKey);

}  // namespace liveview
