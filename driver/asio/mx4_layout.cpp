// The records of the exported interface cross into applications built by other compilers:
// their sizes and offsets are fixed here, where the library is linked.
#include <cstddef>

#include "driver/asio/include/mx4.h"

static_assert(sizeof(MX4_version_t) == 16);
static_assert(offsetof(MX4_version_t, build) == 12);
static_assert(sizeof(MX4_usb_port_status_t) == 8);
static_assert(offsetof(MX4_usb_port_status_t, other_port) == 4);
static_assert(sizeof(MX4_midi_beat_clock_t) == 8);
static_assert(offsetof(MX4_midi_beat_clock_t, receive) == 4);
static_assert(sizeof(MX4_hidimsg_data_t) == 59);
static_assert(offsetof(MX4_hidimsg_data_t, data) == 1);
static_assert(sizeof(HidiInputRecord) == 63);
static_assert(offsetof(HidiInputRecord, arrivalTime) == 59);
static_assert(sizeof(MX4_bridgepacket_data_t) == 59);
