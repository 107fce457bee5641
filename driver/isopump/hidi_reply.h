// Recognising the mixer's reply to a request among the packets it sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isopump {

enum class ReplyMatch {
    kNotIt,    // another kind, or the kind without the marker: the search goes on
    kFound,    // the reply; its data was copied
    kTooLong,  // the reply, but the asked length does not fit a packet: the search fails
};

// Whether a 64-byte packet is the reply of `kind`; copies `length` data bytes to destination
// (when given) for a reply.
ReplyMatch MatchHidiReply(const std::uint8_t* packet, std::uint8_t kind, std::size_t length,
                          std::uint8_t* destination);

}  // namespace isopump
