/*
 * brindlebox_sim.h: the simulated machine with the virtual Brindlebox mixer, for tests, tools and
 * application developers who want to run their code with no mixer on the desk.
 *
 * A machine is a simulated computer: its clock, its kernel with Plug and Play, and a USB host
 * controller with a few ports. Into a port you plug a virtual mixer, described by a
 * configuration record; the mixer then behaves as the real one does on the USB bus: it streams
 * capture audio by its own sample clock, records and plays what it receives, answers the HIDI
 * packets of the drivers, keeps its firmware in a flash memory with a boot loader, and lets you
 * act as its user (move controls, press buttons, run a beat clock) and inject faults at any
 * moment. When a kernel driver library is named at start, the machine loads it for the mixer.
 *
 * The clock runs in virtual time by default: time stands still while any thread of the machine
 * runs and jumps ahead when every one waits, so seconds of mixer time cost no real time and runs
 * repeat exactly. Wait only through this interface (bbsim_run_for, bbsim_wait, ...) or the
 * machine's own services; a thread that blocks otherwise holds the clock still.
 *
 * One machine runs in a process at a time. Every function may be called from any thread; the
 * thread that starts the machine becomes one of its threads, and so does any thread that waits
 * through this interface. Functions return BBSIM_OK (0) or a negative BBSIM_E_ code; after a
 * failure bbsim_last_error() tells why, in words, on the calling thread.
 *
 * Example: plug a mixer whose capture channel 0 carries a ramp and channel 2 returns playback
 * channel 0, press a button, and wait until the host has sent the mixer ten packets.
 *
 *     static int ten_packets(void* mixer) {
 *         bbsim_mixer_state state;
 *         return bbsim_mixer_get_state((bbsim_mixer*)mixer, &state) == BBSIM_OK &&
 *                state.host_packets >= 10;
 *     }
 *
 *     bbsim_machine_config mc;
 *     bbsim_machine_config_init(&mc);
 *     mc.driver_library = "./libisopump.so";
 *     bbsim_machine* machine;
 *     if (bbsim_machine_start(&mc, &machine) != BBSIM_OK) return 1;
 *
 *     bbsim_mixer_config config;
 *     bbsim_mixer_config_init(&config);
 *     config.sources[0].kind = BBSIM_SOURCE_RAMP;
 *     config.sources[2].kind = BBSIM_SOURCE_LOOPBACK;
 *     config.sources[2].playback_channel = 0;
 *     bbsim_mixer* mixer;
 *     if (bbsim_mixer_plug(machine, &config, &mixer) == BBSIM_OK) {
 *         bbsim_mixer_press_button(mixer, 12);
 *         if (bbsim_wait(machine, ten_packets, mixer, 5000) == BBSIM_E_TIMEOUT)
 *             printf("%s\n", bbsim_last_error());
 *     }
 *     bbsim_machine_stop(machine);
 */
#ifndef BRINDLEBOX_SIM_H
#define BRINDLEBOX_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BBSIM_API __attribute__((visibility("default")))
#else
#define BBSIM_API
#endif

/* ---- Result codes ---- */
#define BBSIM_OK 0
#define BBSIM_E_INVALID (-1) /* a null pointer or an argument out of range */
#define BBSIM_E_STATE                                                                        \
    (-2)                     /* not now: no machine, a machine already running, a mixer that \
                                is (not) plugged, an action the mixer cannot take in its mode */
#define BBSIM_E_TIMEOUT (-3) /* the condition did not come true within the time given */
#define BBSIM_E_BUSY (-4)    /* the USB port is taken */
#define BBSIM_E_FILE (-5)    /* an audio file cannot be read or is not at 48000 frames/s */
#define BBSIM_E_IMAGE (-6)   /* not a firmware image of this mixer */
#define BBSIM_E_DRIVER (-7)  /* the kernel driver library cannot be loaded */
#define BBSIM_E_FAILED (-8)  /* the machine or the bus failed (see bbsim_last_error) */
#define BBSIM_E_GONE (-9)    /* no such window on the machine's screen (never was, or destroyed) */
#define BBSIM_E_NO_DISPLAY (-10) /* no display server to show the live view on */

/* Text of the calling thread's last failure ("" when none). */
BBSIM_API const char* bbsim_last_error(void);

typedef struct bbsim_machine bbsim_machine;
typedef struct bbsim_mixer bbsim_mixer;

/* ---- The machine ---- */
#define BBSIM_CLOCK_VIRTUAL 0
#define BBSIM_CLOCK_REAL 1

typedef struct bbsim_machine_config {
    int clock;                  /* BBSIM_CLOCK_VIRTUAL (default) or BBSIM_CLOCK_REAL */
    const char* root;           /* folder below which the machine keeps its files and registry;
                                   NULL keeps the process's current one */
    const char* driver_library; /* kernel driver library to bind to the mixer, or NULL */
    unsigned usb_ports;         /* ports of the host controller, 1 to 16 (default 4) */
} bbsim_machine_config;

BBSIM_API void bbsim_machine_config_init(bbsim_machine_config* config);
/* Starts the machine. BBSIM_E_STATE when one runs already, BBSIM_E_DRIVER when the driver
 * library cannot be loaded (nothing keeps running then). */
BBSIM_API int bbsim_machine_start(const bbsim_machine_config* config, bbsim_machine** machine);
/* Unplugs and releases every mixer, stops the machine and frees it. BBSIM_E_FAILED when
 * threads of the machine were still running afterwards. */
BBSIM_API int bbsim_machine_stop(bbsim_machine* machine);
/* The host goes to sleep and wakes up, as a computer does: every device leaves its working
 * state, then every thread of the machine but the caller stops where it waits, until the
 * resume; each then sees the sleep as one jump of the clock, and the devices come back. While
 * the machine sleeps the caller may let time pass (bbsim_run_for: in virtual time one jump),
 * but must wait for nothing that a thread of the machine would have to do. BBSIM_E_STATE when
 * the machine sleeps already (or, for the resume, does not); BBSIM_E_FAILED when a thread did
 * not stop within 20 s (the machine then stays awake). */
BBSIM_API int bbsim_machine_sleep(bbsim_machine* machine);
BBSIM_API int bbsim_machine_resume(bbsim_machine* machine);
/* Ends the MIDI drivers the machine's multimedia service loaded (each driver is closed, disabled
 * and freed, then its library is unloaded), as the system does when a session ends; the next
 * MIDI call loads the drivers listed in the registry afresh. Call it before stopping a machine
 * on which MIDI ports were used. BBSIM_E_STATE, and nothing ended, while a MIDI device of any
 * driver is open. */
BBSIM_API int bbsim_machine_unload_midi_drivers(bbsim_machine* machine);
/* Machine threads that exist now in the process, running or waiting (the threads that joined the
 * machine by starting it or waiting through this interface count too). After
 * bbsim_machine_stop: the machine's threads that had not ended. */
BBSIM_API int bbsim_machine_thread_count(void);
/* Machine time in microseconds since the machine started. */
BBSIM_API uint64_t bbsim_now_us(const bbsim_machine* machine);
/* Lets `ms` milliseconds of machine time pass. */
BBSIM_API int bbsim_run_for(bbsim_machine* machine, uint32_t ms);
/* Waits until condition(context) returns non-zero, testing it every millisecond of machine
 * time, for at most timeout_ms. BBSIM_OK or BBSIM_E_TIMEOUT. */
BBSIM_API int bbsim_wait(bbsim_machine* machine, int (*condition)(void* context), void* context,
                         uint32_t timeout_ms);

/* ---- The machine's files ---- */
/* The folder below which the machine keeps its drives and registry (absolute, no trailing
 * slash): the root the running machine was started with; otherwise the last one given to a
 * machine in this process, or with none, $BRINDLEBOX_ROOT, else $XDG_STATE_HOME/brindlebox,
 * else $HOME/.local/state/brindlebox. Needs no machine.
 * The functions that hand back a path copy it with its terminating 0 into `path` when it fits
 * in `capacity` bytes; *length receives its length without the 0 either way. With path NULL and
 * capacity 0 only the length is asked for; a capacity too small gives BBSIM_E_INVALID. */
BBSIM_API int bbsim_machine_root(char* path, size_t capacity, size_t* length);
/* The host path of a Windows path of the machine ("c:\windows\system32\x.dll" is
 * <root>/c/windows/system32/x.dll), as the machine's own file functions map it: both
 * separators count, existing folders and files match case-insensitively, ".." stops at the
 * drive's root, and a path without a drive is below c:\. BBSIM_E_INVALID for an empty path,
 * an unknown drive, a network path or a character Windows forbids in file names. */
BBSIM_API int bbsim_map_windows_path(const char* windows_path, char* path, size_t capacity,
                                     size_t* length);

/* ---- Mixers ---- */
#define BBSIM_CAPTURE_CHANNELS 12
#define BBSIM_PLAYBACK_CHANNELS 10

/* What a capture channel carries. Frame index s counts the mixer's frames since the machine
 * started (48000 a second, see drift_ppm).
 *   SILENCE   0.0
 *   SINE      amplitude * sin(2 pi * frequency * s / 48000)
 *   RAMP      bbsim_ramp_sample(s, channel): exact, tells frame and channel back
 *   FILE      channel file_channel of the audio file at file_path (48000 frames/s), looped
 *   LOOPBACK  playback channel playback_channel as the mixer played it loopback_delay_frames
 *             frames earlier (see bbsim_playback_frame.play_index); silence where none played */
#define BBSIM_SOURCE_SILENCE 0
#define BBSIM_SOURCE_SINE 1
#define BBSIM_SOURCE_RAMP 2
#define BBSIM_SOURCE_FILE 3
#define BBSIM_SOURCE_LOOPBACK 4

typedef struct bbsim_source {
    int kind;
    double frequency;
    double amplitude;
    unsigned playback_channel;
    const char* file_path;
    unsigned file_channel;
} bbsim_source;

#define BBSIM_SPEED_HIGH 0
#define BBSIM_SPEED_FULL 1 /* the audio streams carry nothing; the HIDI pipes work */

#define BBSIM_MAX_DRIFT_PPM 100000            /* drift_ppm runs from minus this to this */
#define BBSIM_MAX_LOOPBACK_DELAY_FRAMES 48000 /* loopback_delay_frames runs from 0 to this */

/* NORMAL: audio control, playback, capture and HIDI interfaces. SINGLE_INTERFACE: the recovery
 * state of a mixer whose firmware loader runs without its USB functions: one interface with
 * settings 0 and 1 and no pipes. */
#define BBSIM_CONFIGURATION_NORMAL 0
#define BBSIM_CONFIGURATION_SINGLE_INTERFACE 1

typedef struct bbsim_mixer_config {
    unsigned usb_port;              /* port of the machine's host controller (default 0) */
    unsigned mixer_port;            /* which of the mixer's two USB ports the cable is in: 0, 1 */
    int speed;                      /* BBSIM_SPEED_ */
    int configuration;              /* BBSIM_CONFIGURATION_ */
    int32_t drift_ppm;              /* sample clock drift, -100000 to 100000 */
    uint32_t loopback_delay_frames; /* 0 to 48000 (default 64) */
    bbsim_source sources[BBSIM_CAPTURE_CHANNELS]; /* default: silence */
    /* The flash holds a standard firmware of this version (default 1.2 build 100) ... */
    uint8_t firmware_major;
    uint8_t firmware_minor;
    uint32_t firmware_build;
    /* ... or this firmware image, when given. */
    const uint8_t* firmware_image;
    size_t firmware_image_size;
    /* 0: the firmware is whole. Otherwise only so many of its section bytes were written
     * before the power went: the mixer starts in boot-device mode. */
    size_t firmware_written_bytes;
    uint32_t playback_record_frames; /* frames the playback record keeps (default 48000) */
    /* A host file that keeps the mixer's flash between runs, or NULL (default) for a flash that
     * lasts as long as the mixer. The file holds the flash's 1 MiB as they are. When it exists,
     * the mixer starts with what it holds and the firmware fields above are not used: a
     * firmware left half written, or a flash whose content is damaged, starts the boot loader
     * (boot_device in the state) as it would on the desk. When it does not, or with
     * flash_file_replace non-zero, the flash starts as the firmware fields say and the file is
     * written at once. The mixer writes it again whenever it restarts (after an update or a
     * power cycle) and when it is released. A file that cannot be read or written, or that is
     * no flash of this mixer (another size, another boot loader), fails the plug with
     * BBSIM_E_FILE. */
    const char* flash_file;
    int flash_file_replace;
} bbsim_mixer_config;

BBSIM_API void bbsim_mixer_config_init(bbsim_mixer_config* config);
/* Makes a mixer and plugs it in; returns once the machine has seen it arrive. */
BBSIM_API int bbsim_mixer_plug(bbsim_machine* machine, const bbsim_mixer_config* config,
                               bbsim_mixer** mixer);
/* Pulls the cable (surprise non-zero) or removes the mixer in order. The mixer keeps running
 * (it has its own power supply) and keeps its state. */
BBSIM_API int bbsim_mixer_unplug(bbsim_mixer* mixer, int surprise);
/* Plugs the mixer back into its port. */
BBSIM_API int bbsim_mixer_replug(bbsim_mixer* mixer);
/* Unplugs the mixer if it is plugged and frees it. */
BBSIM_API int bbsim_mixer_release(bbsim_mixer* mixer);

/* ---- The user at the mixer ---- */
#define BBSIM_INPUT_PHONO 0
#define BBSIM_INPUT_LINE 1

/* A control (controllers 21-33, 39-43, 46, 47, 49, 112-115) moved to a value in its range. */
BBSIM_API int bbsim_mixer_move_control(bbsim_mixer* mixer, unsigned controller, unsigned value);
BBSIM_API int bbsim_mixer_press_button(bbsim_mixer* mixer, unsigned note);
BBSIM_API int bbsim_mixer_release_button(bbsim_mixer* mixer, unsigned note);
/* Deck column 0 to 3 switched to BBSIM_INPUT_PHONO or BBSIM_INPUT_LINE (controller 112 + deck). */
BBSIM_API int bbsim_mixer_set_deck_input(bbsim_mixer* mixer, unsigned deck, int input);
/* The mixer reports control point 0 or 1 (F0 17 52 point F7). */
BBSIM_API int bbsim_mixer_select_control_point(bbsim_mixer* mixer, unsigned point);
/* Beat clock: start (0xFA), 24 clock bytes (0xF8) a beat at the tempo, stop (0xFC).
 * 20 to 999 beats a minute. */
BBSIM_API int bbsim_mixer_start_beat_clock(bbsim_mixer* mixer, double beats_per_minute);
BBSIM_API int bbsim_mixer_stop_beat_clock(bbsim_mixer* mixer);
/* A second host connects to (non-zero) or leaves the mixer's other USB port. */
BBSIM_API int bbsim_mixer_set_other_host(bbsim_mixer* mixer, int connected);
/* The other host works the controls: the mixer sends its other-port control status (0xFD). */
BBSIM_API int bbsim_mixer_other_port_activity(bbsim_mixer* mixer);
/* Sends a C packet (0x43) with up to 59 data bytes. */
BBSIM_API int bbsim_mixer_send_c_packet(bbsim_mixer* mixer, const uint8_t* data, size_t length);
/* Sends a HIDI input message (0x40) of 1 to 58 bytes. */
BBSIM_API int bbsim_mixer_send_hidi(bbsim_mixer* mixer, const uint8_t* bytes, size_t count);
/* The mixer is switched off and on: it leaves the bus and starts again from its flash. */
BBSIM_API int bbsim_mixer_power_cycle(bbsim_mixer* mixer);
BBSIM_API int bbsim_mixer_set_source(bbsim_mixer* mixer, unsigned channel,
                                     const bbsim_source* source);
BBSIM_API int bbsim_mixer_set_drift(bbsim_mixer* mixer, int32_t drift_ppm);
BBSIM_API int bbsim_mixer_set_loopback_delay(bbsim_mixer* mixer, uint32_t frames);

/* ---- Faults, switchable at any moment ---- */
#define BBSIM_FOREVER 0xFFFFFFFFu /* a count: until the fault is set again */
#define BBSIM_ANY_KIND (-1)

/* Replies of a packet kind (or BBSIM_ANY_KIND), for the next `count` replies:
 *   NORMAL        replies come as they should (clears the rules of the kind)
 *   DROP          the reply never comes
 *   LATE_PACKETS  the reply comes after `param` other packets of the mixer
 *   LATE_MS       the reply comes `param` milliseconds late
 *   NO_MARKER     the reply comes without its marker */
#define BBSIM_REPLY_NORMAL 0
#define BBSIM_REPLY_DROP 1
#define BBSIM_REPLY_LATE_PACKETS 2
#define BBSIM_REPLY_LATE_MS 3
#define BBSIM_REPLY_NO_MARKER 4
BBSIM_API int bbsim_fault_reply(bbsim_mixer* mixer, int kind, int fault, uint32_t param,
                                uint32_t count);

/* The next `count` capture packets: empty, over-long (350 bytes), cut short (not a multiple of
 * 48 bytes), or failing with a transaction error. */
#define BBSIM_CAPTURE_NORMAL 0
#define BBSIM_CAPTURE_EMPTY 1
#define BBSIM_CAPTURE_OVERLONG 2
#define BBSIM_CAPTURE_ODD_LENGTH 3
#define BBSIM_CAPTURE_PACKET_ERROR 4
BBSIM_API int bbsim_fault_capture(bbsim_mixer* mixer, int fault, uint32_t count);

#define BBSIM_STREAM_CAPTURE 0
#define BBSIM_STREAM_PLAYBACK 1
/* The stream's next `count` transfers fail as a whole (transaction error). */
BBSIM_API int bbsim_fault_transfer_error(bbsim_mixer* mixer, int stream, uint32_t count);
/* The stream's endpoint halts (non-zero) until the host resets its pipe, or runs again (0). */
BBSIM_API int bbsim_fault_stall(bbsim_mixer* mixer, int stream, int stalled);

/* The host's next `count` HIDI writes fail with STATUS_NO_SUCH_DEVICE or
 * STATUS_INVALID_PARAMETER. */
#define BBSIM_WRITE_NORMAL 0
#define BBSIM_WRITE_NO_SUCH_DEVICE 1
#define BBSIM_WRITE_INVALID_PARAMETER 2
BBSIM_API int bbsim_fault_hidi_write(bbsim_mixer* mixer, int fault, uint32_t count);
/* The mixer leaves the bus and comes back at this speed, or in this configuration. */
BBSIM_API int bbsim_fault_speed(bbsim_mixer* mixer, int speed);
BBSIM_API int bbsim_fault_configuration(bbsim_mixer* mixer, int configuration);

/* ---- What happened ---- */
typedef struct bbsim_version {
    uint8_t major;
    uint8_t minor;
    uint32_t build;
} bbsim_version;

typedef struct bbsim_mixer_state {
    int plugged;             /* in a port (or coming back to it after a restart) */
    int attached;            /* on the bus now */
    int configuration_value; /* selected by the host, 0 while unconfigured */
    uint8_t settings[4];     /* alternate setting selected per interface */
    int speed;               /* BBSIM_SPEED_ */
    int configuration;       /* BBSIM_CONFIGURATION_ */
    int boot_device;         /* the boot loader runs */
    bbsim_version firmware;  /* the firmware that started; 0.0.0 when none could */
    uint16_t product_id;     /* presented at the current (or next) enumeration */
    unsigned mixer_port;
    int other_host;
    unsigned control_point;
    uint64_t enumerations;
    uint64_t restarts;
    uint64_t capture_packets;
    uint64_t capture_frames;
    uint64_t faulted_capture_packets;
    uint64_t playback_packets;
    uint64_t playback_frames;
    uint64_t underrun_frames; /* frames the mixer had to play while no data had come */
    uint64_t overrun_frames;  /* frames dropped because the playback FIFO was full */
    uint64_t playback_starts;
    uint64_t host_packets;     /* HIDI packets taken from the host */
    uint64_t mixer_packets;    /* HIDI packets the mixer sent */
    uint64_t unqueued_packets; /* of those, packets the bus did not take */
    uint64_t host_announcements;
    uint64_t bridge_packets;
    uint64_t flash_writes;
    uint64_t refused_flash_writes;
    uint64_t pipe_resets;
    uint64_t beat_clock_from_host;
    int restarting; /* a firmware update has finished: the mixer leaves the bus in a moment and
                       starts again from its flash (its controls report nothing meanwhile) */
} bbsim_mixer_state;

BBSIM_API int bbsim_mixer_get_state(bbsim_mixer* mixer, bbsim_mixer_state* state);

#define BBSIM_NOT_PLAYED UINT64_MAX
typedef struct bbsim_playback_frame {
    uint64_t seq;        /* frames received since the mixer was made */
    uint64_t play_index; /* mixer frame at which it played, or BBSIM_NOT_PLAYED */
    uint32_t usb_frame;  /* USB frame number and microframe of its packet */
    uint32_t microframe;
    float samples[BBSIM_PLAYBACK_CHANNELS];
} bbsim_playback_frame;

/* Copies recorded playback frames with seq >= from_seq (the oldest still kept first), at most
 * `max`; *count receives how many. */
BBSIM_API int bbsim_mixer_read_playback(bbsim_mixer* mixer, uint64_t from_seq,
                                        bbsim_playback_frame* frames, size_t max, size_t* count);
/* Compares every recorded playback packet's frame count with that of the capture packet sent
 * offset_microframes earlier (packets without a recorded or with a faulted capture packet are
 * left out). */
BBSIM_API int bbsim_mixer_check_playback_lengths(bbsim_mixer* mixer, uint32_t offset_microframes,
                                                 uint64_t* checked, uint64_t* mismatches);

#define BBSIM_PACKET_REFUSED 1  /* host packet failed by an injected write fault */
#define BBSIM_PACKET_REPLY 2    /* mixer packet answering a request */
#define BBSIM_PACKET_UNQUEUED 4 /* mixer packet the bus did not take */
typedef struct bbsim_packet {
    uint64_t seq;
    uint64_t time_us;
    uint32_t length;
    uint32_t flags;
    uint8_t bytes[64];
} bbsim_packet;

/* HIDI packets the host wrote to the mixer, and packets the mixer sent, with seq >= from_seq
 * (the last 4096 are kept). */
BBSIM_API int bbsim_mixer_read_host_packets(bbsim_mixer* mixer, uint64_t from_seq,
                                            bbsim_packet* packets, size_t max, size_t* count);
BBSIM_API int bbsim_mixer_read_mixer_packets(bbsim_mixer* mixer, uint64_t from_seq,
                                             bbsim_packet* packets, size_t max, size_t* count);
/* Waits up to timeout_ms for a packet of `kind` from the host with seq >= from_seq. */
BBSIM_API int bbsim_mixer_wait_host_packet(bbsim_mixer* mixer, int kind, uint64_t from_seq,
                                           uint32_t timeout_ms, bbsim_packet* packet);

BBSIM_API int bbsim_mixer_get_control(bbsim_mixer* mixer, unsigned controller, unsigned* value);
/* Whether the user holds the button down, and whether the host has lit its lamp. */
BBSIM_API int bbsim_mixer_get_note(bbsim_mixer* mixer, unsigned note, int* pressed, int* lit);
BBSIM_API int bbsim_mixer_read_flash(bbsim_mixer* mixer, uint32_t address, uint8_t* buffer,
                                     size_t length);
/* Writes the mixer's flash file now (BBSIM_OK without one). BBSIM_E_FILE when it cannot be
 * written; the mixer's own writes leave the file as it was when they fail, and this call tells. */
BBSIM_API int bbsim_mixer_save_flash(bbsim_mixer* mixer);

/* ---- Helpers ---- */
/* ((frame mod 2^20) * 16 + channel) / 2^24: exact as a float. */
BBSIM_API float bbsim_ramp_sample(uint64_t frame, unsigned channel);
/* 1 and the frame (mod 2^20) and channel when the value can be a ramp sample, else 0. */
BBSIM_API int bbsim_ramp_decode(float value, uint32_t* frame_low, unsigned* channel);
/* Builds a standard firmware image of the version with code_bytes of code (1 to 900000) for
 * this mixer, as an update would carry it. *size receives the image's size; with image NULL
 * nothing more happens, with a capacity below the size BBSIM_E_INVALID is returned. */
BBSIM_API int bbsim_build_firmware_image(uint8_t major, uint8_t minor, uint32_t build,
                                         size_t code_bytes, uint8_t* image, size_t capacity,
                                         size_t* size);

/* Checks an image as the mixer's updater does (signature, file type and USB identifiers,
 * payload size and CRC, table bounds, every section's CRC), without a machine: BBSIM_OK and its
 * version in *major, *minor and *build (each may be NULL) for an image of this mixer, else
 * BBSIM_E_IMAGE with the reason in bbsim_last_error(). */
BBSIM_API int bbsim_check_firmware_image(const uint8_t* image, size_t size, uint8_t* major,
                                         uint8_t* minor, uint32_t* build);

/* ---- The machine's screen ----
 * Each top-level window of the machine (the control panel's dialog, its drop-down lists, a
 * window of the caller's own) draws into a picture of its own. These functions look at the
 * pictures and work the mouse and keyboard as a person at the machine would. Input goes into
 * the queue of the window's thread in the order given, as the system delivers it: mouse input
 * to the deepest visible, enabled child window under the point (or to the window that holds its
 * thread's mouse capture, such as an open drop-down list), keys to the thread's open drop-down
 * list, else to its focus window within the window, else to the window itself. None of them runs
 * window code on the calling thread: input is only queued, so to look at its effect call
 * bbsim_screen_wait_until_idle first.
 * The functions that wait (capture with a time-out above 0, waiting until idle) wait through the
 * machine: in virtual time the calling thread joins the machine's threads if it has to wait.
 * The others take no time of the machine and never make the caller a machine thread. */

/* A window of the machine: its handle value there (what the window system's HWND holds);
 * 0 is never a window. Child windows have ids too; the functions below take either. */
typedef uint64_t bbsim_window;

#define BBSIM_WINDOW_TITLE_MAX 256

typedef struct bbsim_window_info {
    bbsim_window window;
    char title[BBSIM_WINDOW_TITLE_MAX]; /* UTF-8, cut to fit, always 0-terminated */
    int32_t client_width;               /* size of the client area in pixels */
    int32_t client_height;
    int32_t client_x; /* where the client area's top left corner lies on the machine's screen */
    int32_t client_y;
    uint32_t thread_id; /* the machine thread that owns the window (GetCurrentThreadId there) */
    int visible;        /* WS_VISIBLE */
    int drop_down_list; /* the open list of a combo box (pick an item with
                           bbsim_screen_choose_list_item) */
} bbsim_window_info;

/* The machine's top-level windows, top of the z-order first, visible or not. Copies the first
 * min(max, total) of them into `windows`; *count receives the total either way, so that a call
 * with windows NULL and max 0 asks for the number only. */
BBSIM_API int bbsim_screen_list_windows(bbsim_machine* machine, bbsim_window_info* windows,
                                        size_t max, size_t* count);

/* What the window's client area shows now (for a child window, its part of its top-level
 * window's picture): straight (not premultiplied) RGBA, 4 bytes a pixel, rows top down with no
 * gap, so width * height * 4 bytes. *width and *height receive the size either way; with pixels
 * NULL and capacity 0 only the size is asked for (the picture may change size before the next
 * call), a capacity below the size gives BBSIM_E_INVALID. Pixels never painted have alpha 0.
 * While a window thread draws on the picture the capture waits for it up to timeout_ms of
 * machine time (BBSIM_E_TIMEOUT then); 0 only tries, and never waits. */
BBSIM_API int bbsim_screen_capture(bbsim_machine* machine, bbsim_window window, uint8_t* pixels,
                                   size_t capacity, int32_t* width, int32_t* height,
                                   uint32_t timeout_ms);
/* The same picture written to a PNG file (a host path). BBSIM_E_FILE when it cannot be
 * written. */
BBSIM_API int bbsim_screen_write_png(bbsim_machine* machine, bbsim_window window, const char* path,
                                     uint32_t timeout_ms);

#define BBSIM_BUTTON_LEFT 0
#define BBSIM_BUTTON_RIGHT 1

/* The mouse, at a point of the window's client area (x, y in pixels from its top left corner):
 * the cursor moves there (WM_MOUSEMOVE with the buttons held), a button goes down or up there,
 * or a click: move, left button down and up. BBSIM_E_STATE, and nothing sent, when the window
 * is hidden or disabled, or the point lies outside its top-level window's client area while no
 * window holds the mouse capture. */
BBSIM_API int bbsim_screen_mouse_move(bbsim_machine* machine, bbsim_window window, int32_t x,
                                      int32_t y);
BBSIM_API int bbsim_screen_mouse_down(bbsim_machine* machine, bbsim_window window, int32_t x,
                                      int32_t y, int button);
BBSIM_API int bbsim_screen_mouse_up(bbsim_machine* machine, bbsim_window window, int32_t x,
                                    int32_t y, int button);
BBSIM_API int bbsim_screen_click(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y);

/* Keys: the machine's virtual key codes. Any code from 1 to 254 may be sent; these have names. */
#define BBSIM_KEY_BACKSPACE 0x08
#define BBSIM_KEY_TAB 0x09
#define BBSIM_KEY_ENTER 0x0D
#define BBSIM_KEY_ESCAPE 0x1B
#define BBSIM_KEY_SPACE 0x20
#define BBSIM_KEY_PAGE_UP 0x21
#define BBSIM_KEY_PAGE_DOWN 0x22
#define BBSIM_KEY_END 0x23
#define BBSIM_KEY_HOME 0x24
#define BBSIM_KEY_LEFT 0x25
#define BBSIM_KEY_UP 0x26
#define BBSIM_KEY_RIGHT 0x27
#define BBSIM_KEY_DOWN 0x28
#define BBSIM_KEY_DELETE 0x2E

/* A key pressed and let go (WM_KEYDOWN, WM_KEYUP) in the window. BBSIM_E_STATE when the window
 * is hidden or the one the key would go to is disabled. */
BBSIM_API int bbsim_screen_key_press(bbsim_machine* machine, bbsim_window window, int key);
/* A click on the close box of a top-level window (what its caption's cross does: the window
 * gets WM_CLOSE through its system command). BBSIM_E_STATE when the window has no close box,
 * is a child, hidden or disabled. While a window of its thread holds the mouse capture (an open
 * drop-down list), that window sees a click outside itself instead, as on the real screen. */
BBSIM_API int bbsim_screen_press_close_box(bbsim_machine* machine, bbsim_window window);
/* A click on item `item` (counted from 0 over all items) of an open drop-down list where it
 * shows. BBSIM_E_STATE when the window is not an open list or the item is not in view. */
BBSIM_API int bbsim_screen_choose_list_item(bbsim_machine* machine, bbsim_window list, int item);
/* Waits, through the machine, until the window's thread has handled everything queued for it
 * (posted and sent messages, input, painting) and waits for messages again. BBSIM_E_TIMEOUT
 * after timeout_ms of machine time, BBSIM_E_GONE when the window is gone (or went meanwhile). */
BBSIM_API int bbsim_screen_wait_until_idle(bbsim_machine* machine, bbsim_window window,
                                           uint32_t timeout_ms);

/* ---- The live view ----
 * Where a display server exists ($DISPLAY names one and SDL can open it), the machine's visible
 * top-level windows show in real windows on it, one each, at the size of their client areas and
 * titled as they are; they follow the machine (new windows appear, gone or hidden ones close, a
 * new title or size shows, a drop-down list opens beside its window as on the machine's screen),
 * and a person drives them: the real mouse (moves, left and right buttons) and keyboard (Enter,
 * Escape, Tab, Backspace, Space, Delete, the arrows, Home, End, Page Up and Page Down) reach the
 * machine window as bbsim_screen_ input does, and closing a real window presses its machine
 * window's close box.
 * The view runs in a thread of its own on the wall clock, not a thread of the machine: it never
 * holds virtual time still, and it only reads pictures that are free (it never waits for a
 * window thread) and queues input. A window thread that wants its picture while the view
 * copies it waits for the copy to end (a moment of wall-clock time); in virtual time, when
 * every other machine thread waits then, the clock may move on meanwhile, so a run with the
 * view on does not repeat exactly. One view per machine; bbsim_machine_stop ends it too. */
typedef struct bbsim_live_view_config {
    uint32_t refresh_ms; /* wall-clock milliseconds between looks at the machine's windows, 5 to
                            1000 (default 30) */
} bbsim_live_view_config;

BBSIM_API void bbsim_live_view_config_init(bbsim_live_view_config* config);
/* Opens the view (config NULL: the defaults); returns once its display is open.
 * BBSIM_E_NO_DISPLAY when $DISPLAY is unset or its display cannot be opened (nothing changes
 * then and the machine keeps running off screen), BBSIM_E_STATE when the machine shows a view
 * already. */
BBSIM_API int bbsim_live_view_start(bbsim_machine* machine, const bbsim_live_view_config* config);
/* Closes the view's windows and ends its thread; the machine windows stay as they are.
 * BBSIM_E_STATE when no view is open. */
BBSIM_API int bbsim_live_view_stop(bbsim_machine* machine);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLEBOX_SIM_H */
