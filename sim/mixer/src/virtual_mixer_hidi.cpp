// The mixer's HIDI side: packets from the host, replies, packets of its own, and the reply
// faults that hold, drop or spoil replies.
#include <algorithm>
#include <cstring>

#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace mixer {

namespace {

using namespace isopump;

constexpr std::size_t kFlashAddressBytes = 4;
// A read reply spends four bytes on the address and one on the count before any flash bytes, so 59
// data bytes leave room for 54.
constexpr std::size_t kFlashReadMax = kHidiDataBytes - kFlashAddressBytes - 1;  // 54

// Copied out with memcpy because the marker may sit at an unaligned offset. ReplyLocked writes it
// the same way, so both ends use the machine's own byte order.
std::uint32_t Marker(const std::array<std::uint8_t, kHidiPacketBytes>& packet) {
    std::uint32_t marker;
    std::memcpy(&marker, &packet[kHidiMarkerOffset], sizeof marker);
    return marker;
}

// The address arrives with its highest byte first: 00 01 02 03 gives 0x00010203. The bytes are
// widened before the shift so that a top byte of 0x80 or more does not run into the sign bit of an
// int.
std::uint32_t FlashAddress(const std::uint8_t* data) {
    return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
           (std::uint32_t{data[2]} << 8) | data[3];
}

}  // namespace

// Works in two stages. The first switch serves kinds that are answered in boot mode as well as by
// the running firmware; the second is reached only outside boot mode. A packet without the marker,
// or one that comes while a restart is pending, is ignored without a reply.
void VirtualMixer::HandleHostPacketLocked(const Packet& packet) {
    if (Marker(packet) != kHidiMarker || restarting_) return;
    const std::uint8_t kind = packet[kHidiKindOffset];
    const std::uint8_t* data = &packet[kHidiDataOffset];
    switch (kind) {
        case kHidiKindFirmwareVersion: {
            // The build number goes out highest byte first, so 0x01020304 is sent as 01 02 03 04.
            // The product id further down is sent the other way round.
            const std::uint8_t reply[6] = {version_.major,
                                           version_.minor,
                                           static_cast<std::uint8_t>(version_.build >> 24),
                                           static_cast<std::uint8_t>(version_.build >> 16),
                                           static_cast<std::uint8_t>(version_.build >> 8),
                                           static_cast<std::uint8_t>(version_.build)};
            ReplyLocked(kind, reply);
            return;
        }
        case kHidiKindBootDeviceQuery: {
            const std::uint8_t reply = bootDevice_ ? 1 : 0;
            ReplyLocked(kind, {&reply, 1});
            return;
        }
        case kHidiKindFlashWrite:
            HandleFlashWriteLocked(packet);
            return;
        case kHidiKindFlashRead:
            HandleFlashReadLocked(packet);
            return;
        case kHidiKindFirmwareUpdateFinished:
            // Programming ends and the mixer restarts a moment after it has taken the packet.
            restarting_ = true;
            restartAt_ = machine::InterruptTime() + kRestartLeaveDelay;
            WakeLocked();
            return;
        default:
            break;
    }
    if (bootDevice_) return;  // the loader knows no more than the above

    switch (kind) {
        // No reply is sent. A host learns of the change by asking kHidiKindBootDeviceQuery, which
        // then returns 1, and from here on flash writes reach flash_.
        case kHidiKindEnterBootDevice:
            bootDevice_ = true;
            beatRunning_ = false;
            audio_.StopPlayback();
            return;
        case kHidiKindAltProductIdOff:
        case kHidiKindAltProductIdOn: {
            // Both kinds share this path, and the reply repeats the kind that came in. The id it
            // carries is the one now chosen, low byte first.
            altProductId_ = kind == kHidiKindAltProductIdOn;
            const std::uint16_t id = altProductId_ ? kAltProductId : kProductId;
            const std::uint8_t reply[2] = {static_cast<std::uint8_t>(id),
                                           static_cast<std::uint8_t>(id >> 8)};
            ReplyLocked(kind, reply);
            return;
        }
        case kHidiKindHostAnnouncement:
            ++counters_.hostAnnouncements;
            // The answer is made of port packets, not a reply, so the reply faults cannot hold or
            // drop it. With the mixer on port 0 a second host is reported on port 1, and the
            // reverse.
            SendPortLocked(kHidiKindPortInUse, options_.mixerPort);
            if (otherHost_) SendPortLocked(kHidiKindPortInUse, 1 - options_.mixerPort);
            return;
        case kHidiKindOutput:
            HandleHidiOutLocked({data, kHidiDataBytes});
            return;
        case kHidiKindBridgePacket: {
            ++counters_.bridgePackets;
            // Counted before the reply is built, so the first packet is answered with 1. Only the
            // low byte is sent: the 256th is answered with 0.
            const std::uint8_t reply[2] = {1, static_cast<std::uint8_t>(counters_.bridgePackets)};
            ReplyLocked(kind, reply);
            return;
        }
        case kHidiKindUsbPortStatus: {
            const std::uint8_t reply[2] = {static_cast<std::uint8_t>(options_.mixerPort & 1),
                                           static_cast<std::uint8_t>(otherHost_ ? 1 : 0)};
            ReplyLocked(kind, reply);
            return;
        }
        default:
            return;  // a kind the mixer does not know: recorded, nothing more
    }
}

void VirtualMixer::HandleHidiOutLocked(std::span<const std::uint8_t> data) {
    for (const HostMessage& m : ParseHostMessages(data)) {
        switch (m.kind) {
            case HostMessage::Kind::kNoteOn:
                controls_.SetLamp(m.first, true);
                break;
            case HostMessage::Kind::kNoteOff:
                controls_.SetLamp(m.first, false);
                break;
            case HostMessage::Kind::kControlChange:
                controls_.SetFromHost(m.first, m.second);
                break;
            case HostMessage::Kind::kSysEx:
                // Only a SysEx of exactly one byte asks for the controls. Each message goes out in
                // a packet of its own as unsolicited input, so reply rules do not apply, though
                // each packet still counts towards held replies.
                if (m.sysex.size() == 1 && m.first == kSysExAllControls)
                    for (const auto& message : controls_.AllControlsMessages())
                        SendMessageLocked(message);
                break;
            case HostMessage::Kind::kRealTime:
                if (m.first == kClockTick) ++counters_.beatClockFromHost;
                break;
        }
    }
}

void VirtualMixer::HandleFlashWriteLocked(const Packet& packet) {
    const std::uint8_t* data = &packet[kHidiDataOffset];
    ++counters_.flashWrites;
    // Only the loader programs the flash; the running firmware leaves the request unanswered,
    // so a host that writes to it sees the write fail.
    ChunkWriteResult result;
    // Outside boot mode the result is tested just as it was constructed, so a default
    // ChunkWriteResult has to mean a refusal.
    if (bootDevice_)
        result = flash_.WriteChunk(FlashAddress(data),
                                   {data + kFlashAddressBytes, firmware::kChunkBytes});
    if (!result.accepted) {
        ++counters_.refusedFlashWrites;
        return;
    }
    // An accepted chunk is acknowledged only when the low byte of its address has this value;
    // others succeed silently. The acknowledgement echoes the whole data area, address included.
    if (data[kFlashAddressLowByte] == kFlashAcknowledgedAddressLow)
        ReplyLocked(kHidiKindFlashWrite, {data, kHidiDataBytes});
}

void VirtualMixer::HandleFlashReadLocked(const Packet& packet) {
    const std::uint8_t* data = &packet[kHidiDataOffset];
    std::uint8_t reply[kHidiDataBytes] = {};
    std::memcpy(reply, data, kFlashAddressBytes);
    // A request for 200 bytes is cut to 54 and one for 0 gets an empty answer. The reply states
    // the count after the cut, and the bytes behind the data stay zero.
    const std::size_t count = std::min<std::size_t>(data[kFlashAddressBytes], kFlashReadMax);
    reply[kFlashAddressBytes] = static_cast<std::uint8_t>(count);
    flash_.Read(FlashAddress(data), {reply + kFlashAddressBytes + 1, count});
    ReplyLocked(kHidiKindFlashRead, reply);
}

void VirtualMixer::ReplyLocked(std::uint8_t kind, std::span<const std::uint8_t> data) {
    Packet packet{};
    packet[kHidiKindOffset] = kind;
    std::memcpy(&packet[kHidiMarkerOffset], &kHidiMarker, sizeof kHidiMarker);
    std::copy_n(data.begin(), std::min(data.size(), kHidiDataBytes), &packet[kHidiDataOffset]);

    // The first rule that fits wins, so an earlier kAnyKind rule hides a later one for a
    // particular kind until it is used up.
    auto rule = std::find_if(replyRules_.begin(), replyRules_.end(), [kind](const ReplyRule& r) {
        return r.remaining != 0 && (r.kind == kAnyKind || r.kind == kind);
    });
    if (rule == replyRules_.end()) {
        SendLocked(packet, true);
        return;
    }
    // Fault and parameter are copied first because the erase below invalidates the iterator.
    const ReplyFault fault = rule->fault;
    const std::uint32_t param = rule->param;
    // A rule is spent by each reply it matches, even if the fault then changes nothing. One with
    // remaining 2 serves two replies and is erased at the second; kForever is not counted down.
    if (rule->remaining != kForever && --rule->remaining == 0) replyRules_.erase(rule);
    switch (fault) {
        case ReplyFault::kDrop:
            return;
        case ReplyFault::kNoMarker:
            std::memset(&packet[kHidiMarkerOffset], 0, sizeof kHidiMarker);
            SendLocked(packet, true);
            return;
        case ReplyFault::kLatePackets:
            // Waiting for no packets means sending at once. If held with a count of 0, the reply
            // would be decremented past zero in SendLocked and not come due.
            if (param == 0) break;
            held_.push_back({packet, false, param, 0});
            return;
        case ReplyFault::kLateTime:
            // The wait is turned into an absolute time: a param of 5 means five milliseconds from
            // now. SendLocked passes over such entries, however many packets go out.
            held_.push_back({packet, true, 0,
                             machine::InterruptTime() + param * machine::kTicksPerMillisecond});
            WakeLocked();
            return;
        case ReplyFault::kNone:
            break;
    }
    SendLocked(packet, true);
}

void VirtualMixer::SendMessageLocked(std::span<const std::uint8_t> message) {
    SendUnsolicitedLocked(kHidiKindInput, MakeHidiMessage(message));
}

// Unlike the other senders, this one writes no marker; the port byte has its own offset and is
// masked to the port bits.
void VirtualMixer::SendPortLocked(std::uint8_t kind, unsigned port) {
    Packet packet{};
    packet[kHidiKindOffset] = kind;
    packet[kHidiPortByteOffset] = static_cast<std::uint8_t>(port & kHidiPortMask);
    SendLocked(packet, false);
}

void VirtualMixer::SendUnsolicitedLocked(std::uint8_t kind, std::span<const std::uint8_t> data) {
    Packet packet{};
    packet[kHidiKindOffset] = kind;
    std::memcpy(&packet[kHidiMarkerOffset], &kHidiMarker, sizeof kHidiMarker);
    std::copy_n(data.begin(), std::min(data.size(), kHidiDataBytes), &packet[kHidiDataOffset]);
    SendLocked(packet, false);
}

void VirtualMixer::SendLocked(const Packet& first, bool reply) {
    // Every packet that goes out counts towards the replies held for a number of packets; those
    // that come due go out right behind it, and count in turn.
    std::vector<std::pair<Packet, bool>> queue{{first, reply}};
    // With A held for one packet and B for two, sending X delivers X, A, B: X releases A, and A's
    // own delivery releases B. The loop goes by index because adding to the queue may move its
    // elements.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        DeliverLocked(queue[i].first, queue[i].second);
        for (auto it = held_.begin(); it != held_.end();) {
            if (!it->byTime && --it->packetsLeft == 0) {
                queue.emplace_back(it->packet, true);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// A packet is logged and counted even when there is no link or the link does not take it; the
// entry's queued flag and unqueuedPackets tell the difference.
void VirtualMixer::DeliverLocked(const Packet& packet, bool reply) {
    MixerPacket entry;
    entry.time = machine::InterruptTime();
    entry.reply = reply;
    entry.bytes = packet;
    entry.queued = link_ && link_->SendInterrupt(kHidiInEndpoint, packet);
    ++counters_.mixerPackets;
    if (!entry.queued) ++counters_.unqueuedPackets;
    mixerLog_.Add(entry);
}

}  // namespace mixer
