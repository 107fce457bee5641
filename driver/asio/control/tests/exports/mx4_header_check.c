/* The public header as a C application uses it, compiled as strict C99: the records, the
 * constants, a function bound by its plain name, and the three functions with decorated names
 * looked up by the header's names for this platform and called through its pointer types. */
#include "driver/asio/control/tests/exports/mx4_header_check.h"

#include <string.h>

#include "driver/asio/include/mx4.h"

static void MX4_CALLBACK on_bridge_packet(MX4_bridgepacket_data_t* packet) {
    (void)packet;
}

int mx4_header_check_from_c(mx4_lookup_t lookup, void* context) {
    MX4_version_t version;
    MX4_bridgepacket_data_t packet;
    MX4_hidimsg_data_t message;
    MX4_send_bridge_packet_fn_t send_bridge_packet;
    MX4_set_alt_product_id_fn_t set_alt_product_id;
    MX4_set_bridgepacket_callback_fn_t set_bridgepacket_callback;

    if (sizeof packet != 59 || sizeof message != 1 + MX4_HIDIMSG_MAX_BYTES) return 1;
    if (sizeof(HidiInputRecord) != 63 || sizeof version != 16) return 2;
    if (MX4_get_api_version(&version) != MX4_SUCCESS || version.minor != 17) return 3;

    /* A function pointer converts to another function pointer type and back unchanged. */
    send_bridge_packet = (MX4_send_bridge_packet_fn_t)lookup(context, MX4_SEND_BRIDGE_PACKET_NAME);
    set_alt_product_id = (MX4_set_alt_product_id_fn_t)lookup(context, MX4_SET_ALT_PRODUCT_ID_NAME);
    set_bridgepacket_callback =
        (MX4_set_bridgepacket_callback_fn_t)lookup(context, MX4_SET_BRIDGEPACKET_CALLBACK_NAME);
    if (!send_bridge_packet) return 4;
    if (!set_alt_product_id) return 5;
    if (!set_bridgepacket_callback) return 6;

    /* Without a handle each returns its code for that. */
    memset(&packet, 0, sizeof packet);
    if (send_bridge_packet(0, 0) != MX4_INVALID_PARAMETER) return 7;
    if (send_bridge_packet(0, &packet) != MX4_FAILURE) return 8;
    if (set_alt_product_id(0) != MX4_FAILURE) return 9;
    if (set_bridgepacket_callback(0, on_bridge_packet) != MX4_FAILURE) return 10;
    return 0;
}
