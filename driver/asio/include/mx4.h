/*
 * The device-control interface of the Marl Brindlebox (MarlAsioBrindlebox library).
 *
 * A flat C interface through which applications control the mixer without going through
 * ASIO: open a handle, send and receive HIDI messages (the mixer's MIDI-like control
 * messages), read versions and the USB port status, switch the beat-clock pass-through, set
 * the audio buffer size and send bridge packets.
 *
 * Handles. MX4_open returns a handle (null only when 512 handles of the process are open or
 * memory is exhausted); a handle may exist while no mixer is connected, and it reconnects by
 * itself when the mixer arrives. Every handle must be given back with MX4_close, and no
 * function may be called with a closed handle.
 *
 * Threads. Every function may be called from any thread, also from inside a callback, except
 * that a callback must not wait for another thread that is opening or closing a handle.
 * Functions that exchange messages with the mixer are synchronous; with no mixer connected
 * they fail after about half a second.
 *
 * Callbacks. The HIDI-message, port-status, beat-clock and bridge-packet callbacks run on the
 * library's status-monitor thread (one per process, time-critical priority): never two at the
 * same time within a process, and never for a handle after MX4_close has returned for it.
 * The record a callback receives is valid only for the duration of the call; copy what you
 * need. A callback should return quickly: while it runs, no other callback of the process
 * runs and no HIDI output is sent. The firmware progress callback runs on the thread that
 * asked for the update.
 *
 * Results. Functions return 0 for success or one of the MX4_ result codes below.
 *
 * Records are packed, little-endian, with the sizes given.
 */
#ifndef MARL_MX4_H
#define MARL_MX4_H

#include <stdint.h>

/* Callbacks use the standard-call convention on 32-bit Windows (the callee removes the
 * arguments); elsewhere the platform's only convention. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define MX4_CALLBACK __stdcall
#else
#define MX4_CALLBACK
#endif

/* The exported functions use the platform's default convention (the caller removes the
 * arguments). On Windows the library's module-definition file lists its exports, under the
 * names clients bind to. */
#if defined(_WIN32)
#if defined(MX4_BUILDING_LIBRARY)
#define MX4_API
#else
#define MX4_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MX4_API __attribute__((visibility("default")))
#else
#define MX4_API
#endif

/* ---- Result codes ---- */
#define MX4_SUCCESS 0
/* A message to the mixer failed (no mixer, or it did not answer), the handle is null where a
 * callback is set, or an output pointer is null for the version and buffer-size getters. */
#define MX4_FAILURE 1
/* The handle is null (MX4_get_is_device_available). */
#define MX4_NULL_HANDLE 3
/* The mixer's shared status is not available, or the library's HIDI output queue does not
 * exist yet (it is created by the status monitor, which the first MX4_open starts). */
#define MX4_NOT_READY 5
/* A required pointer is null or a length is out of range. */
#define MX4_INVALID_PARAMETER 8

/* Largest number of message bytes in one HIDI message. */
#define MX4_HIDIMSG_MAX_BYTES 58
/* Largest number of caller bytes MX4_send_sys_ex wraps. */
#define MX4_SYSEX_MAX_BYTES 55

/* An open handle: opaque. */
typedef void* MX4_handle_t;

#pragma pack(push, 1)

/* A version: major.minor.patch, build. */
typedef struct MX4_version_t {
    uint32_t major;
    uint32_t minor;
    uint32_t patch; /* always 0 */
    uint32_t build;
} MX4_version_t;

/* The mixer's two USB ports as this host sees them. */
typedef struct MX4_usb_port_status_t {
    /* The port (1 or 2) through which this host reaches the mixer; 0 when there is no mixer or
     * the query failed. */
    uint32_t port;
    /* The other port's number when another host is connected there, else 0. */
    uint32_t other_port;
} MX4_usb_port_status_t;

/* The beat-clock pass-through switches (per user, shared by every process). */
typedef struct MX4_midi_beat_clock_t {
    int32_t send;    /* the mixer's MIDI real-time bytes go to MIDI input clients */
    int32_t receive; /* MIDI output clients' real-time bytes go to the mixer */
} MX4_midi_beat_clock_t;

/* A HIDI message: count meaningful bytes (1 to 58) that read like a MIDI byte stream, every
 * status byte present (no running status). */
typedef struct MX4_hidimsg_data_t {
    uint8_t count;
    uint8_t data[MX4_HIDIMSG_MAX_BYTES];
} MX4_hidimsg_data_t;

/* A HIDI message from the mixer as the HIDI callback receives it: the message and its arrival
 * time in milliseconds since the system started. */
typedef struct HidiInputRecord {
    MX4_hidimsg_data_t message;
    uint32_t arrivalTime;
} HidiInputRecord;

/* A bridge packet: 59 bytes passed to the mixer unchanged. */
typedef struct MX4_bridgepacket_data_t {
    uint8_t data[59];
} MX4_bridgepacket_data_t;

#pragma pack(pop)

/* ---- Callbacks ---- */
typedef void(MX4_CALLBACK* MX4_hidimsg_callback_t)(const HidiInputRecord* record);
typedef void(MX4_CALLBACK* MX4_usb_port_status_callback_t)(const MX4_usb_port_status_t* status);
typedef void(MX4_CALLBACK* MX4_midi_beat_clock_callback_t)(const MX4_midi_beat_clock_t* clock);
typedef void(MX4_CALLBACK* MX4_bridgepacket_callback_t)(MX4_bridgepacket_data_t* packet);
/* Firmware update progress: a percentage, 100 once the update has been marked finished. */
typedef void(MX4_CALLBACK* MX4_progress_callback_t)(const uint8_t* percent);

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a handle and starts the status monitor if it is not running (this waits up to 2 s for
 * the monitor's first pass, typically about 1 s). Null when 512 handles are open or memory is
 * exhausted; a missing mixer does not make it fail. */
MX4_API MX4_handle_t MX4_open(void);
/* Closes the handle (null does nothing). No callback for it runs after this returns; closing
 * the process's last handle stops the status monitor. Returns 0. */
MX4_API int32_t MX4_close(MX4_handle_t h);

/* Sends every queued HIDI message now through h, then waits 500 ms. The flush's result: 0, 1
 * when a message failed (the messages still waiting are dropped), 5 when the queue does not
 * exist. */
MX4_API int32_t MX4_flush_hidi_queue(MX4_handle_t h);

/* Whether the mixer runs its boot loader (firmware-loading mode). 0, 1 on failure, 8 for a
 * null pointer. */
MX4_API int32_t MX4_is_boot_device(MX4_handle_t h, int32_t* is_boot_device);
/* The USB port status; {0, 0} (and result 0) when there is no mixer. 8 for a null pointer. */
MX4_API int32_t MX4_get_usb_port_status(MX4_handle_t h, MX4_usb_port_status_t* status);
/* The callback receives the port status whenever the mixer connects or disconnects or
 * another host comes or goes on the other port. Null clears it. 1 for a null handle. */
MX4_API int32_t MX4_set_usb_port_status_callback(MX4_handle_t h,
                                                 MX4_usb_port_status_callback_t callback);

/* USB vendor and product identifiers of the connected mixer (the pointer may be null). 0, or 1
 * on failure. */
MX4_API int32_t MX4_get_vendor_id(MX4_handle_t h, uint32_t* vendor_id);
MX4_API int32_t MX4_get_product_id(MX4_handle_t h, uint32_t* product_id);

/* The version of this interface: 0.17.0.0. 1 for a null pointer. */
MX4_API int32_t MX4_get_api_version(MX4_version_t* version);
/* The kernel driver's version. 1 for a null pointer or when there is no mixer. */
MX4_API int32_t MX4_get_driver_version(MX4_handle_t h, MX4_version_t* version);
/* The mixer's firmware version. 1 for a null pointer or when there is no mixer. */
MX4_API int32_t MX4_get_firmware_version(MX4_handle_t h, MX4_version_t* version);
/* The version of the firmware image built into the library: 1.3.0.0. 1 for a null pointer. */
MX4_API int32_t MX4_get_firmware_embedded_version(MX4_handle_t h, MX4_version_t* version);

/* Asks the mixer for the current value of every control; the answers arrive as control-change
 * messages through the HIDI callback. Queued like any HIDI message (see MX4_send_hidimsg). */
MX4_API int32_t MX4_get_all_controls(MX4_handle_t h);
/* Queues a HIDI message for the mixer; the status monitor sends it within about a
 * millisecond, and the messages of a process reach the mixer in the order they were queued.
 * 0; 8 for a null pointer or a count outside 1 to 58; 5 before the first MX4_open of the
 * process has started the monitor; 1 when sending earlier messages failed while making room
 * (the message is then not queued). */
MX4_API int32_t MX4_send_hidimsg(MX4_handle_t h, const MX4_hidimsg_data_t* message);
/* Note on, note off (velocity 0) and control change on the first channel; the low 8 bits of
 * each number are sent. Results as for MX4_send_hidimsg. */
MX4_API int32_t MX4_send_note_on(MX4_handle_t h, int32_t note, int32_t velocity);
MX4_API int32_t MX4_send_note_off(MX4_handle_t h, int32_t note);
MX4_API int32_t MX4_send_control_change(MX4_handle_t h, int32_t controller, int32_t value);
/* Sends F0 17 <bytes> F7. 8 when length is 0 or above 55 or bytes is null. */
MX4_API int32_t MX4_send_sys_ex(MX4_handle_t h, const uint8_t* bytes, uint8_t length);
/* The callback receives every HIDI message from the mixer, in arrival order. Null clears it.
 * 1 for a null handle. */
MX4_API int32_t MX4_set_hidimsg_callback(MX4_handle_t h, MX4_hidimsg_callback_t callback);

/* Updates the mixer's firmware from the caller's image, on the calling thread. 0 on success,
 * 1 on failure. */
MX4_API int32_t MX4_set_update_firmware(MX4_handle_t h, const uint8_t* image, uint32_t length,
                                        MX4_progress_callback_t progress);
/* Updates the mixer's firmware from the image built into the library. 0 or 1. */
MX4_API int32_t MX4_set_update_firmware_from_embedded(MX4_handle_t h,
                                                      MX4_progress_callback_t progress);

/* The audio buffer size setting in milliseconds (1 to 50). 1 for a null pointer. */
MX4_API int32_t MX4_get_buffer_millisecs(MX4_handle_t h, int32_t* millisecs);
/* Stores the buffer size setting and asks the kernel driver for the matching block size
 * (16 x m samples at 48 kHz, m = 3 to 48 in steps of 3); streaming restarts with it. 0 when the
 * driver took it, else 1 (the setting is stored either way). */
MX4_API int32_t MX4_set_buffer_millisecs(MX4_handle_t h, int32_t millisecs);
/* The beat-clock switches. 8 for a null pointer. */
MX4_API int32_t MX4_get_midi_beat_clock(MX4_handle_t h, MX4_midi_beat_clock_t* clock);
/* Stores both switches (any non-zero value is on); the beat-clock callbacks of every process
 * hear of the change. 8 for a null pointer. */
MX4_API int32_t MX4_set_midi_beat_clock(MX4_handle_t h, const MX4_midi_beat_clock_t* clock);
/* The callback receives the switches whenever they change. Null clears it. 1 for a null
 * handle. */
MX4_API int32_t MX4_set_midi_beat_clock_callback(MX4_handle_t h,
                                                 MX4_midi_beat_clock_callback_t callback);

/* Stores 1 in *available while the handle holds an open connection to the mixer, else 0.
 * 3 for a null handle, 8 for a null pointer. */
MX4_API int32_t MX4_get_is_device_available(MX4_handle_t h, int32_t* available);

/* 1 when a mixer is present on the system, else 0. Opens nothing. */
MX4_API int32_t uMarlAudioIsDeviceAvailable(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- The three functions with decorated names ----
 *
 * MX4_send_bridge_packet, MX4_set_alt_product_id and MX4_set_bridgepacket_callback are exported
 * under the names the platform's C++ compiler gives them, which encode their parameter types.
 * 0 on success, 1 on failure (for the bridge packet also when the mixer does not acknowledge
 * it), 8 for a null packet, 1 for a null handle when setting the callback.
 *
 * C++ clients declare them through this header and bind to them like every other function.
 * C clients look them up at run time by the name for their platform (MX4_..._NAME below) and
 * call them through the matching pointer type, for example on Windows:
 *
 *     MX4_send_bridge_packet_fn_t send_bridge_packet =
 *         (MX4_send_bridge_packet_fn_t)GetProcAddress(library, MX4_SEND_BRIDGE_PACKET_NAME);
 *
 * and elsewhere through dlsym(library, MX4_SEND_BRIDGE_PACKET_NAME). The names of every
 * platform the library is built for are given too, for tools that load it for another one. */
typedef int32_t (*MX4_send_bridge_packet_fn_t)(void* h, MX4_bridgepacket_data_t* packet);
typedef int32_t (*MX4_set_alt_product_id_fn_t)(void* h);
typedef int32_t (*MX4_set_bridgepacket_callback_fn_t)(void* h,
                                                      MX4_bridgepacket_callback_t callback);

/* Linux, and any platform whose C++ compiler decorates names as GCC and Clang do there. */
#define MX4_SEND_BRIDGE_PACKET_NAME_LINUX "_Z22MX4_send_bridge_packetPvP23MX4_bridgepacket_data_t"
#define MX4_SET_ALT_PRODUCT_ID_NAME_LINUX "_Z22MX4_set_alt_product_idPv"
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME_LINUX \
    "_Z29MX4_set_bridgepacket_callbackPvPFvP23MX4_bridgepacket_data_tE"

/* 32-bit Windows (x86). The callback's standard-call convention is part of the name. */
#define MX4_SEND_BRIDGE_PACKET_NAME_WIN_X86 \
    "?MX4_send_bridge_packet@@YAHPAXPAUMX4_bridgepacket_data_t@@@Z"
#define MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X86 "?MX4_set_alt_product_id@@YAHPAX@Z"
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X86 \
    "?MX4_set_bridgepacket_callback@@YAHPAXP6GXPAUMX4_bridgepacket_data_t@@@Z@Z"

/* 64-bit Windows (x64). */
#define MX4_SEND_BRIDGE_PACKET_NAME_WIN_X64 \
    "?MX4_send_bridge_packet@@YAHPEAXPEAUMX4_bridgepacket_data_t@@@Z"
#define MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X64 "?MX4_set_alt_product_id@@YAHPEAX@Z"
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X64 \
    "?MX4_set_bridgepacket_callback@@YAHPEAXP6AXPEAUMX4_bridgepacket_data_t@@@Z@Z"

/* The names on the platform being compiled for. Not defined for a Windows architecture the
 * library is not built for. */
#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define MX4_SEND_BRIDGE_PACKET_NAME MX4_SEND_BRIDGE_PACKET_NAME_WIN_X86
#define MX4_SET_ALT_PRODUCT_ID_NAME MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X86
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X86
#elif (defined(_M_X64) && !defined(_M_ARM64EC)) || defined(__x86_64__)
#define MX4_SEND_BRIDGE_PACKET_NAME MX4_SEND_BRIDGE_PACKET_NAME_WIN_X64
#define MX4_SET_ALT_PRODUCT_ID_NAME MX4_SET_ALT_PRODUCT_ID_NAME_WIN_X64
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME MX4_SET_BRIDGEPACKET_CALLBACK_NAME_WIN_X64
#endif
#else
#define MX4_SEND_BRIDGE_PACKET_NAME MX4_SEND_BRIDGE_PACKET_NAME_LINUX
#define MX4_SET_ALT_PRODUCT_ID_NAME MX4_SET_ALT_PRODUCT_ID_NAME_LINUX
#define MX4_SET_BRIDGEPACKET_CALLBACK_NAME MX4_SET_BRIDGEPACKET_CALLBACK_NAME_LINUX
#endif

#ifdef __cplusplus
MX4_API int32_t MX4_send_bridge_packet(void* h, MX4_bridgepacket_data_t* packet);
MX4_API int32_t MX4_set_alt_product_id(void* h);
MX4_API int32_t MX4_set_bridgepacket_callback(void* h, MX4_bridgepacket_callback_t callback);
#endif

#endif /* MARL_MX4_H */
