/* The screen's and the live view's records, constants and functions compile as C. */
#include "sim/include/brindlebox_sim.h"

int bbsim_screen_check_from_c(void);

int bbsim_screen_check_from_c(void) {
    bbsim_window_info info;
    bbsim_live_view_config view;
    bbsim_window window = 0;
    size_t count = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t pixel[4];
    bbsim_live_view_config_init(&view);
    if (view.refresh_ms != 30) return 1;
    if (sizeof info.title != BBSIM_WINDOW_TITLE_MAX) return 2;
    if (bbsim_screen_list_windows(0, &info, 1, &count) != BBSIM_E_INVALID) return 3;
    if (bbsim_screen_capture(0, window, pixel, sizeof pixel, &width, &height, 0) != BBSIM_E_INVALID)
        return 4;
    if (bbsim_screen_key_press(0, window, BBSIM_KEY_ENTER) != BBSIM_E_INVALID) return 5;
    if (bbsim_live_view_start(0, &view) != BBSIM_E_INVALID) return 6;
    if (BBSIM_KEY_ESCAPE != 0x1B || BBSIM_BUTTON_RIGHT != 1) return 7;
    if (BBSIM_E_GONE >= 0 || BBSIM_E_NO_DISPLAY >= 0) return 8;
    return 0;
}
