// The live view of the machine's windows on a display server.
#include "sim/api/src/api_internal.h"

using bbsim::Fail;
using bbsim::Ok;

namespace bbsim {

void StopLiveView(bbsim_machine* machine) {
    std::unique_ptr<liveview::LiveView> view;
    {
        std::lock_guard guard(machine->viewLock);
        view = std::move(machine->view);
    }
    view.reset();  // joins the view's thread, which waits for nothing of the machine
}

}  // namespace bbsim

extern "C" {

void bbsim_live_view_config_init(bbsim_live_view_config* config) {
    if (!config) return;
    *config = {};
    config->refresh_ms = 30;
}

int bbsim_live_view_start(bbsim_machine* machine, const bbsim_live_view_config* config) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    bbsim_live_view_config defaults;
    bbsim_live_view_config_init(&defaults);
    if (!config) config = &defaults;
    if (config->refresh_ms < 5 || config->refresh_ms > 1000)
        return Fail(BBSIM_E_INVALID, "the view refreshes every 5 to 1000 ms, not every " +
                                         std::to_string(config->refresh_ms));
    std::lock_guard guard(machine->viewLock);
    if (machine->view) return Fail(BBSIM_E_STATE, "the machine shows a live view already");
    liveview::Options options;
    options.refreshMs = config->refresh_ms;
    std::string error;
    machine->view = liveview::LiveView::Start(options, &error);
    if (!machine->view) return Fail(BBSIM_E_NO_DISPLAY, error);
    return Ok();
}

int bbsim_live_view_stop(bbsim_machine* machine) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    std::unique_ptr<liveview::LiveView> view;
    {
        std::lock_guard guard(machine->viewLock);
        view = std::move(machine->view);
    }
    if (!view) return Fail(BBSIM_E_STATE, "no live view is open");
    view.reset();
    return Ok();
}

}  // extern "C"
