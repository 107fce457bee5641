/* The machine's system functions and the mixer's named limits compile as C. */
#include "sim/include/brindlebox_sim.h"

int bbsim_system_check_from_c(void);

int bbsim_system_check_from_c(void) {
    char path[8];
    size_t length = 0;
    bbsim_mixer_state state;
    state.restarting = 0;
    if (bbsim_machine_root(0, 0, &length) != BBSIM_OK || length == 0) return 1;
    if (bbsim_map_windows_path(0, path, sizeof path, &length) != BBSIM_E_INVALID) return 2;
    if (bbsim_machine_unload_midi_drivers(0) != BBSIM_E_INVALID) return 3;
    if (bbsim_machine_thread_count() < 0) return 4;
    if (BBSIM_MAX_DRIFT_PPM != 100000 || BBSIM_MAX_LOOPBACK_DELAY_FRAMES != 48000) return 5;
    return state.restarting;
}
