// The live view's thread: one SDL window per visible top-level window of the machine, kept in
// step with the machine's window list, drawn from the windows' pictures, and its mouse, key and
// close events passed to the machine's screen.
#include "sim/liveview/live_view.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/gui/screen.h"

namespace liveview {
namespace {

// A real window and the machine window it shows.
struct Mirror {
    HWND machine = nullptr;
    bool list = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    Uint32 id = 0;
    int width = 0;  // of the texture and the real window
    int height = 0;
    std::string title;
    std::vector<gui::screen::Rgba> shown;  // the picture on the real window now
    bool stale = true;                     // drawn again at the next look, whatever it shows
    bool seen = false;                     // in the machine's list at this look
};

void Close(Mirror& m) {
    if (m.texture) SDL_DestroyTexture(m.texture);
    if (m.renderer) SDL_DestroyRenderer(m.renderer);
    if (m.window) SDL_DestroyWindow(m.window);
    m = Mirror{};
}

POINT ClientOrigin(HWND window) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return origin;
}

}  // namespace

struct LiveView::Thread {
    Options options;
    std::atomic<bool> stop{false};
    std::thread thread;

    // The start: the thread tells whether its display opened.
    std::mutex lock;
    std::condition_variable started;
    bool ready = false;  // under lock
    std::string error;   // under lock

    std::vector<Mirror> mirrors;  // the thread's own

    void Run();
    bool Open();
    void Look();
    void Follow(const gui::screen::WindowInfo& info,
                const std::vector<gui::screen::WindowInfo>& all);
    void Draw(Mirror& m);
    void Handle(const SDL_Event& event);
    Mirror* ByRealId(Uint32 id);
    Mirror* ByMachine(HWND window);
};

bool LiveView::Thread::Open() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the process's signals stay its own
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The pictures are copied, not drawn: software rendering, no graphics library loaded.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_EXTERNAL_CONTEXT, "1");
    // $DISPLAY names an X server; SDL_VIDEODRIVER, when set, still chooses.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    bool opened = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    std::string why = opened ? "" : SDL_GetError();
    // SDL's drivers without a screen are no display to show the windows on.
    if (opened) {
        const std::string driver = SDL_GetCurrentVideoDriver();
        if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
            why = "SDL found only its " + driver + " video driver";
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            opened = false;
        }
    }
    std::lock_guard guard(lock);
    if (!opened) error = "the display cannot be opened: " + why;
    ready = true;
    started.notify_all();
    return opened;
}

void LiveView::Thread::Run() {
    if (!Open()) {
        SDL_Quit();
        return;
    }
    while (!stop.load()) {
        Look();
        SDL_Event event;
        // The wall clock paces the view; events that come meanwhile end the wait early.
        if (SDL_WaitEventTimeout(&event, static_cast<int>(options.refreshMs))) {
            Handle(event);
            while (SDL_PollEvent(&event)) Handle(event);
        }
    }
    for (Mirror& m : mirrors) Close(m);
    mirrors.clear();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

Mirror* LiveView::Thread::ByRealId(Uint32 id) {
    for (Mirror& m : mirrors)
        if (m.window && m.id == id) return &m;
    return nullptr;
}

Mirror* LiveView::Thread::ByMachine(HWND window) {
    for (Mirror& m : mirrors)
        if (m.machine == window) return &m;
    return nullptr;
}

// Follows the machine's list: a mirror for each visible window (bottom of the z-order first, so
// that the real windows stack as the machine's do when they are made), none for the others.
void LiveView::Thread::Look() {
    const std::vector<gui::screen::WindowInfo> windows = gui::screen::ListWindows();
    for (Mirror& m : mirrors) m.seen = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->visible) Follow(*it, windows);
    for (Mirror& m : mirrors)
        if (!m.seen) Close(m);
    std::erase_if(mirrors, [](const Mirror& m) { return m.window == nullptr; });
    for (Mirror& m : mirrors) Draw(m);
}

void LiveView::Thread::Follow(const gui::screen::WindowInfo& info,
                              const std::vector<gui::screen::WindowInfo>& all) {
    const int width = std::max<int>(1, info.clientSize.cx);
    const int height = std::max<int>(1, info.clientSize.cy);
    const POINT origin = ClientOrigin(info.window);
    // A drop-down list opens beside its window: where it lies from the client area of the
    // topmost other visible window of its thread on the machine, it lies from that window's
    // real one.
    int x = origin.x;
    int y = origin.y;
    bool placed = !info.dropDownList;
    if (info.dropDownList) {
        for (const gui::screen::WindowInfo& other : all) {
            if (other.window == info.window || other.dropDownList || !other.visible ||
                other.threadId != info.threadId)
                continue;
            if (const Mirror* owner = ByMachine(other.window); owner && owner->window) {
                const POINT ownerOrigin = ClientOrigin(other.window);
                int ownerX = 0;
                int ownerY = 0;
                SDL_GetWindowPosition(owner->window, &ownerX, &ownerY);
                x = ownerX + origin.x - ownerOrigin.x;
                y = ownerY + origin.y - ownerOrigin.y;
                placed = true;
            }
            break;
        }
    }

    Mirror* m = ByMachine(info.window);
    if (!m) {
        Uint32 flags = SDL_WINDOW_SHOWN;
        if (info.dropDownList)
            flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR;
        Mirror made;
        made.machine = info.window;
        made.list = info.dropDownList;
        made.window = SDL_CreateWindow(info.title.c_str(), x, y, width, height, flags);
        if (!made.window) return;  // tried again at the next look
        made.renderer = SDL_CreateRenderer(made.window, -1, SDL_RENDERER_SOFTWARE);
        if (made.renderer)
            made.texture = SDL_CreateTexture(made.renderer, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!made.texture) {
            Close(made);
            return;
        }
        SDL_SetTextureBlendMode(made.texture, SDL_BLENDMODE_BLEND);
        made.id = SDL_GetWindowID(made.window);
        made.width = width;
        made.height = height;
        made.title = info.title;
        mirrors.push_back(std::move(made));
        m = &mirrors.back();
    } else {
        if (m->title != info.title) {
            SDL_SetWindowTitle(m->window, info.title.c_str());
            m->title = info.title;
        }
        if (m->width != width || m->height != height) {
            SDL_Texture* texture = SDL_CreateTexture(m->renderer, SDL_PIXELFORMAT_RGBA32,
                                                     SDL_TEXTUREACCESS_STREAMING, width, height);
            if (!texture) return;
            SDL_DestroyTexture(m->texture);
            m->texture = texture;
            SDL_SetTextureBlendMode(m->texture, SDL_BLENDMODE_BLEND);
            SDL_SetWindowSize(m->window, width, height);
            m->width = width;
            m->height = height;
            m->stale = true;
        }
        if (m->list && placed) SDL_SetWindowPosition(m->window, x, y);
    }
    m->seen = true;
}

// Shows the machine window's picture when it changed. A picture that a window thread is drawing
// on right now is left for the next look: the view never waits for the machine.
void LiveView::Thread::Draw(Mirror& m) {
    gui::screen::Image image;
    if (!gui::screen::Capture(m.machine, &image, 0)) return;
    if (image.width != m.width || image.height != m.height) return;  // resized since the look
    if (!m.stale && image.pixels == m.shown) return;
    SDL_UpdateTexture(m.texture, nullptr, image.pixels.data(), image.width * 4);
    // Pixels the window never painted show white, as an unpainted real window would.
    SDL_SetRenderDrawColor(m.renderer, 255, 255, 255, 255);
    SDL_RenderClear(m.renderer);
    SDL_RenderCopy(m.renderer, m.texture, nullptr, nullptr);
    SDL_RenderPresent(m.renderer);
    m.shown = std::move(image.pixels);
    m.stale = false;
}

void LiveView::Thread::Handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            if (Mirror* m = ByRealId(event.motion.windowID))
                gui::screen::MouseMove(m->machine, POINT{event.motion.x, event.motion.y});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            Mirror* m = ByRealId(event.button.windowID);
            if (!m ||
                (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT))
                break;
            const auto button = event.button.button == SDL_BUTTON_LEFT ? gui::screen::Button::Left
                                                                       : gui::screen::Button::Right;
            const POINT point{event.button.x, event.button.y};
            if (event.type == SDL_MOUSEBUTTONDOWN)
                gui::screen::MouseDown(m->machine, point, button);
            else
                gui::screen::MouseUp(m->machine, point, button);
            break;
        }
        case SDL_KEYDOWN:
            if (Mirror* m = ByRealId(event.key.windowID))
                if (const unsigned key = VirtualKeyFor(event.key.keysym.sym))
                    gui::screen::KeyPress(m->machine, key);
            break;
        case SDL_WINDOWEVENT:
            if (Mirror* m = ByRealId(event.window.windowID)) {
                if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                    gui::screen::PressCloseBox(m->machine);
                else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                         event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    m->stale = true;
            }
            break;
        default:
            break;
    }
}

LiveView::LiveView(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}

LiveView::~LiveView() {
    thread_->stop.store(true);
    thread_->thread.join();
}

std::unique_ptr<LiveView> LiveView::Start(const Options& options, std::string* error) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *error = "no display: DISPLAY is not set";
        return nullptr;
    }
    auto thread = std::make_unique<Thread>();
    thread->options = options;
    Thread* t = thread.get();
    t->thread = std::thread([t] { t->Run(); });
    std::string failure;
    {
        std::unique_lock guard(t->lock);
        t->started.wait(guard, [t] { return t->ready; });
        failure = t->error;
    }
    if (!failure.empty()) {
        t->thread.join();
        *error = failure;
        return nullptr;
    }
    return std::unique_ptr<LiveView>(new LiveView(std::move(thread)));
}

}  // namespace liveview
