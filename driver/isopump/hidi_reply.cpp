/*
 * Tests a packet's kind and marker, then copies out its data if the caller gave a destination.
 */
#include "driver/isopump/hidi_reply.h"

#include <cstring>

#include "driver/shared/hidi_packet.h"

namespace isopump {

ReplyMatch MatchHidiReply(const std::uint8_t* packet, std::uint8_t kind, std::size_t length,
                          std::uint8_t* destination) {
    std::uint32_t marker;
    std::memcpy(&marker, packet + kHidiMarkerOffset, sizeof marker);
    if (packet[kHidiKindOffset] != kind || marker != kHidiMarker) return ReplyMatch::kNotIt;
    if (destination) {
        // A length that exactly fills the packet passes; without a destination it is not checked.
        if (length + kHidiDataOffset > kHidiPacketBytes) return ReplyMatch::kTooLong;
        std::memcpy(destination, packet + kHidiDataOffset, length);
    }
    return ReplyMatch::kFound;
}

}  // namespace isopump
