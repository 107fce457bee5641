#include "sim/mixer/control_surface.h"

#include <algorithm>

namespace mixer {

namespace {

constexpr std::size_t kControlChangeBytes = 3;

}  // namespace

ControlSurface::ControlSurface() {
    for (const ControlInfo& c : kControls) values_[c.controller] = c.initial;
}

const ControlInfo* ControlSurface::Find(std::uint8_t controller) {
    for (const ControlInfo& c : kControls)
        if (c.controller == controller) return &c;
    return nullptr;
}

std::optional<std::uint8_t> ControlSurface::Value(std::uint8_t controller) const {
    if (!Find(controller)) return std::nullopt;
    return values_[controller];
}

bool ControlSurface::SetFromHost(std::uint8_t controller, std::uint8_t value) {
    const ControlInfo* c = Find(controller);
    if (!c || !c->hostWritable) return false;
    values_[controller] = std::min(value, c->maximum);
    return true;
}

bool ControlSurface::SetFromUser(std::uint8_t controller, std::uint8_t value) {
    const ControlInfo* c = Find(controller);
    if (!c || value > c->maximum) return false;
    values_[controller] = value;
    return true;
}

std::vector<std::vector<std::uint8_t>> ControlSurface::AllControlsMessages() const {
    std::vector<std::vector<std::uint8_t>> messages;
    for (const ControlInfo& c : kControls) {
        if (messages.empty() || messages.back().size() + kControlChangeBytes > kMaxMessageBytes)
            messages.emplace_back();
        messages.back().insert(messages.back().end(),
                               {kControlChange, c.controller, values_[c.controller]});
    }
    return messages;
}

std::array<std::uint8_t, isopump::kHidiDataBytes> MakeHidiMessage(
    std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, isopump::kHidiDataBytes> data{};
    const std::size_t n = std::min(bytes.size(), kMaxMessageBytes);
    data[0] = static_cast<std::uint8_t>(n);
    std::copy_n(bytes.begin(), n, data.begin() + 1);
    return data;
}

std::vector<HostMessage> ParseHostMessages(std::span<const std::uint8_t> data) {
    std::vector<HostMessage> out;
    if (data.empty()) return out;
    const std::size_t count = std::min<std::size_t>(data[0], kMaxMessageBytes);
    const auto bytes = data.subspan(1, std::min(count, data.size() - 1));
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t status = bytes[i];
        if (status < 0x80) {  // a data byte without its status
            ++i;
            continue;
        }
        if (status >= 0xF8) {  // real-time bytes stand alone
            out.push_back({HostMessage::Kind::kRealTime, status, 0, {}});
            ++i;
            continue;
        }
        if (status == kSysExStart) {
            std::size_t end = i + 1;
            while (end < bytes.size() && bytes[end] != kSysExEnd) ++end;
            if (end >= bytes.size()) break;  // unterminated: nothing more to read
            if (end >= i + 2 && bytes[i + 1] == kSysExId) {
                HostMessage m{HostMessage::Kind::kSysEx,
                              0,
                              0,
                              {bytes.begin() + static_cast<std::ptrdiff_t>(i + 2),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end)}};
                if (!m.sysex.empty()) m.first = m.sysex[0];
                if (m.sysex.size() > 1) m.second = m.sysex[1];
                out.push_back(std::move(m));
            }
            i = end + 1;
            continue;
        }
        if (status == kNoteOn || status == kNoteOff || status == kControlChange) {
            // The two bytes after the status are its data, whatever their top bit (the host's
            // builders take the low 8 bits of any integer); values are limited where applied.
            if (i + 2 >= bytes.size()) break;
            HostMessage::Kind kind = status == kControlChange ? HostMessage::Kind::kControlChange
                                     : status == kNoteOff     ? HostMessage::Kind::kNoteOff
                                     : bytes[i + 2] == 0      ? HostMessage::Kind::kNoteOff
                                                              : HostMessage::Kind::kNoteOn;
            out.push_back({kind, bytes[i + 1], bytes[i + 2], {}});
            i += 3;
            continue;
        }
        ++i;  // another status the mixer does not take
    }
    return out;
}

}  // namespace mixer
