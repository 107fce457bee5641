// What happened: the mixer's state, its records, and the helpers for ramps and images.
#include <algorithm>
#include <cstring>

#include "platform/clock/dispatcher.h"
#include "sim/api/src/api_internal.h"
#include "sim/mixer/firmware_image.h"

using bbsim::Fail;
using bbsim::Ok;
using bbsim::Valid;

namespace {

constexpr std::size_t kMaxCodeBytes = 900000;

bbsim_packet ToPacket(const mixer::HostPacket& p) {
    bbsim_packet out{};
    out.seq = p.seq;
    out.time_us = p.time / 10;
    out.length = p.length;
    out.flags = p.refused ? BBSIM_PACKET_REFUSED : 0;
    std::memcpy(out.bytes, p.bytes.data(), sizeof out.bytes);
    return out;
}

bbsim_packet ToPacket(const mixer::MixerPacket& p) {
    bbsim_packet out{};
    out.seq = p.seq;
    out.time_us = p.time / 10;
    out.length = isopump::kHidiPacketBytes;
    out.flags = (p.reply ? BBSIM_PACKET_REPLY : 0) | (p.queued ? 0 : BBSIM_PACKET_UNQUEUED);
    std::memcpy(out.bytes, p.bytes.data(), sizeof out.bytes);
    return out;
}

template <typename Read>
int CopyPackets(bbsim_mixer* m, std::uint64_t from, bbsim_packet* packets, size_t max,
                size_t* count, Read read) {
    if (!Valid(m)) return Fail(BBSIM_E_INVALID, "no mixer");
    if (!count || (!packets && max != 0)) return Fail(BBSIM_E_INVALID, "no place for the packets");
    const auto entries = read(from, max);
    for (std::size_t i = 0; i < entries.size(); ++i) packets[i] = ToPacket(entries[i]);
    *count = entries.size();
    return Ok();
}

}  // namespace

extern "C" {

int bbsim_mixer_get_state(bbsim_mixer* m, bbsim_mixer_state* state) {
    if (!Valid(m) || !state) return Fail(BBSIM_E_INVALID, "no mixer or no place for its state");
    const mixer::MixerStatus s = m->model->Status();
    bbsim_mixer_state out{};
    {
        std::lock_guard guard(m->lock);
        out.plugged = m->plugged;
    }
    out.attached = s.attached;
    out.configuration_value = s.configuration;
    std::copy(s.settings.begin(), s.settings.end(), out.settings);
    out.speed = s.speed == usbsim::Speed::Full ? BBSIM_SPEED_FULL : BBSIM_SPEED_HIGH;
    out.configuration = s.configurationKind == mixer::ConfigurationKind::kSingleInterface
                            ? BBSIM_CONFIGURATION_SINGLE_INTERFACE
                            : BBSIM_CONFIGURATION_NORMAL;
    out.boot_device = s.bootDevice;
    out.firmware = {s.firmwareVersion.major, s.firmwareVersion.minor, s.firmwareVersion.build};
    out.product_id = s.productId;
    out.mixer_port = s.mixerPort;
    out.other_host = s.otherHost;
    out.control_point = s.controlPoint;
    out.enumerations = s.enumerations;
    out.restarts = s.restarts;
    out.capture_packets = s.audio.capturePackets;
    out.capture_frames = s.audio.captureFrames;
    out.faulted_capture_packets = s.audio.faultedCapturePackets;
    out.playback_packets = s.audio.playbackPackets;
    out.playback_frames = s.audio.playbackFrames;
    out.underrun_frames = s.audio.underrunFrames;
    out.overrun_frames = s.audio.overrunFrames;
    out.playback_starts = s.audio.playbackStarts;
    out.host_packets = s.hostPackets;
    out.mixer_packets = s.mixerPackets;
    out.unqueued_packets = s.unqueuedPackets;
    out.host_announcements = s.hostAnnouncements;
    out.bridge_packets = s.bridgePackets;
    out.flash_writes = s.flashWrites;
    out.refused_flash_writes = s.refusedFlashWrites;
    out.pipe_resets = s.pipeResets;
    out.beat_clock_from_host = s.beatClockFromHost;
    out.restarting = s.restarting;
    *state = out;
    return Ok();
}

int bbsim_mixer_read_playback(bbsim_mixer* m, uint64_t from, bbsim_playback_frame* frames,
                              size_t max, size_t* count) {
    if (!Valid(m)) return Fail(BBSIM_E_INVALID, "no mixer");
    if (!count || (!frames && max != 0)) return Fail(BBSIM_E_INVALID, "no place for the frames");
    const auto record = m->model->PlaybackRecord(from, max);
    for (std::size_t i = 0; i < record.size(); ++i) {
        bbsim_playback_frame& f = frames[i];
        f.seq = record[i].seq;
        f.play_index = record[i].playIndex;
        f.usb_frame = record[i].usbFrame;
        f.microframe = record[i].microframe;
        std::copy(record[i].samples.begin(), record[i].samples.end(), f.samples);
    }
    *count = record.size();
    return Ok();
}

int bbsim_mixer_check_playback_lengths(bbsim_mixer* m, uint32_t offset, uint64_t* checked,
                                       uint64_t* mismatches) {
    if (!Valid(m) || !checked || !mismatches) return Fail(BBSIM_E_INVALID, "no mixer or no place");
    const mixer::LengthCheck r = m->model->CheckPlaybackLengths(offset);
    *checked = r.checked;
    *mismatches = r.mismatches;
    return Ok();
}

int bbsim_mixer_read_host_packets(bbsim_mixer* m, uint64_t from, bbsim_packet* packets, size_t max,
                                  size_t* count) {
    return CopyPackets(m, from, packets, max, count,
                       [m](std::uint64_t f, std::size_t n) { return m->model->HostPackets(f, n); });
}

int bbsim_mixer_read_mixer_packets(bbsim_mixer* m, uint64_t from, bbsim_packet* packets, size_t max,
                                   size_t* count) {
    return CopyPackets(m, from, packets, max, count, [m](std::uint64_t f, std::size_t n) {
        return m->model->MixerPackets(f, n);
    });
}

int bbsim_mixer_wait_host_packet(bbsim_mixer* m, int kind, uint64_t from, uint32_t timeout_ms,
                                 bbsim_packet* packet) {
    if (!Valid(m)) return Fail(BBSIM_E_INVALID, "no mixer");
    if (kind < 0 || kind > 255) return Fail(BBSIM_E_INVALID, "a packet kind is 0 to 255");
    const machine::Time deadline =
        machine::InterruptTime() + machine::Time{timeout_ms} * machine::kTicksPerMillisecond;
    for (;;) {
        for (const mixer::HostPacket& p : m->model->HostPackets(from, SIZE_MAX)) {
            if (p.refused || p.bytes[0] != kind) continue;
            if (packet) *packet = ToPacket(p);
            return Ok();
        }
        const machine::Time now = machine::InterruptTime();
        if (now >= deadline) return Fail(BBSIM_E_TIMEOUT, "no such packet from the host in time");
        machine::Delay(std::min(machine::kTicksPerMillisecond, deadline - now));
    }
}

int bbsim_mixer_get_control(bbsim_mixer* m, unsigned controller, unsigned* value) {
    if (!Valid(m) || !value) return Fail(BBSIM_E_INVALID, "no mixer or no place for the value");
    const auto v = controller <= 127 ? m->model->ControlValue(static_cast<std::uint8_t>(controller))
                                     : std::nullopt;
    if (!v) return Fail(BBSIM_E_INVALID, "no such control");
    *value = *v;
    return Ok();
}

int bbsim_mixer_get_note(bbsim_mixer* m, unsigned note, int* pressed, int* lit) {
    if (!Valid(m) || note > 127) return Fail(BBSIM_E_INVALID, "no mixer or a note above 127");
    if (pressed) *pressed = m->model->ButtonPressed(static_cast<std::uint8_t>(note));
    if (lit) *lit = m->model->LampLit(static_cast<std::uint8_t>(note));
    return Ok();
}

int bbsim_mixer_read_flash(bbsim_mixer* m, uint32_t address, uint8_t* buffer, size_t length) {
    if (!Valid(m) || (!buffer && length != 0))
        return Fail(BBSIM_E_INVALID, "no mixer or no buffer");
    if (std::uint64_t{address} + length > mixer::firmware::kFlashBytes)
        return Fail(BBSIM_E_INVALID, "past the end of the flash");
    m->model->ReadFlash(address, {buffer, length});
    return Ok();
}

float bbsim_ramp_sample(uint64_t frame, unsigned channel) {
    return mixer::RampSample(frame, channel);
}

int bbsim_ramp_decode(float value, uint32_t* frame_low, unsigned* channel) {
    std::uint32_t f = 0;
    unsigned c = 0;
    if (!mixer::DecodeRamp(value, &f, &c)) return 0;
    if (frame_low) *frame_low = f;
    if (channel) *channel = c;
    return 1;
}

int bbsim_build_firmware_image(uint8_t major, uint8_t minor, uint32_t build, size_t code_bytes,
                               uint8_t* image, size_t capacity, size_t* size) {
    if (!size || code_bytes == 0 || code_bytes > kMaxCodeBytes)
        return Fail(BBSIM_E_INVALID, "no place for the size, or code size out of range");
    mixer::firmware::ImageContents contents;
    contents.version = {major, minor, build};
    contents.sections = mixer::firmware::StandardSections(contents.version, code_bytes);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!mixer::firmware::BuildImage(contents, &bytes, &error)) return Fail(BBSIM_E_INVALID, error);
    *size = bytes.size();
    if (!image) return Ok();
    if (capacity < bytes.size()) return Fail(BBSIM_E_INVALID, "the image does not fit");
    std::memcpy(image, bytes.data(), bytes.size());
    return Ok();
}

int bbsim_check_firmware_image(const uint8_t* image, size_t size, uint8_t* major, uint8_t* minor,
                               uint32_t* build) {
    if (!image && size != 0) return Fail(BBSIM_E_INVALID, "no image");
    mixer::firmware::ParsedImage parsed;
    std::string error;
    if (!mixer::firmware::ParseImage({image, size}, &parsed, &error))
        return Fail(BBSIM_E_IMAGE, error);
    if (major) *major = parsed.version.major;
    if (minor) *minor = parsed.version.minor;
    if (build) *build = parsed.version.build;
    return Ok();
}

}  // extern "C"
