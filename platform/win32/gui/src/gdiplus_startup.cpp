// Starting and ending the GDI+ library, and its notification hook.
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/win32/gui/src/gdiplus_native.h"

namespace gui {
namespace {

struct Startups {
    std::mutex mutex;
    std::set<ULONG_PTR> tokens;
    ULONG_PTR next = 1;
};

// Never destroyed: a library may shut GDI+ down from its own exit, which at process exit runs
// after this library's static objects are gone.
Startups& State() {
    static Startups* const state = new Startups;
    return *state;
}

Gdiplus::Status WINAPI NotificationHook(ULONG_PTR* token) {
    if (token == nullptr) return Gdiplus::InvalidParameter;
    if (!GdiplusStarted()) return Gdiplus::GdiplusNotInitialized;
    // No work waits for the hook here; the token only has to be one the unhook takes back.
    *token = 1;
    return Gdiplus::Ok;
}

VOID WINAPI NotificationUnhook(ULONG_PTR) {}

}  // namespace

bool GdiplusStarted() {
    Startups& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return !state.tokens.empty();
}

void SetSource(cairo_t* cr, Gdiplus::Color color) {
    cairo_set_source_rgba(cr, color.GetRed() / 255.0, color.GetGreen() / 255.0,
                          color.GetBlue() / 255.0, color.GetAlpha() / 255.0);
}

}  // namespace gui

namespace Gdiplus {

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                             GdiplusStartupOutput* output) {
    if (token == nullptr || input == nullptr) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && output == nullptr) return InvalidParameter;
    if (output != nullptr) {
        output->NotificationHook = gui::NotificationHook;
        output->NotificationUnhook = gui::NotificationUnhook;
    }
    gui::Startups& state = gui::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    *token = state.next++;
    state.tokens.insert(*token);
    return Ok;
}

VOID WINAPI GdiplusShutdown(ULONG_PTR token) {
    gui::Startups& state = gui::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.tokens.erase(token);
}

}  // namespace Gdiplus
