/* The public header compiles as C: this file uses its records, constants and functions from C. */
#include "sim/include/brindlebox_sim.h"

int bbsim_header_check_from_c(void);

static int always(void* context) {
    return context != 0;
}

int bbsim_header_check_from_c(void) {
    bbsim_machine_config machine_config;
    bbsim_mixer_config mixer_config;
    bbsim_mixer_state state;
    bbsim_packet packet;
    bbsim_playback_frame frame;
    bbsim_version version = {1, 2, 3};
    size_t size = 0;
    uint32_t frame_low = 0;
    unsigned channel = 0;

    bbsim_machine_config_init(&machine_config);
    bbsim_mixer_config_init(&mixer_config);
    mixer_config.sources[0].kind = BBSIM_SOURCE_RAMP;
    mixer_config.sources[BBSIM_CAPTURE_CHANNELS - 1].kind = BBSIM_SOURCE_LOOPBACK;
    (void)state;
    (void)packet;
    (void)frame;
    (void)always;
    if (machine_config.clock != BBSIM_CLOCK_VIRTUAL || machine_config.usb_ports != 4) return 1;
    if (mixer_config.loopback_delay_frames != 64 || mixer_config.firmware_minor != 2) return 2;
    if (version.build != 3 || sizeof packet.bytes != 64) return 3;
    if (!bbsim_ramp_decode(bbsim_ramp_sample(77, 5), &frame_low, &channel)) return 4;
    if (frame_low != 77 || channel != 5) return 5;
    if (bbsim_build_firmware_image(1, 3, 0, 1024, 0, 0, &size) != BBSIM_OK || size == 0) return 6;
    if (bbsim_mixer_get_state(0, &state) != BBSIM_E_INVALID) return 7;
    if (BBSIM_FOREVER != 0xFFFFFFFFu || BBSIM_NOT_PLAYED != UINT64_MAX) return 8;
    return 0;
}
