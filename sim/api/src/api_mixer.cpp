// Mixers: plugging, the user's actions and the faults.
#include <cstdio>
#include <cstring>

#include "sim/api/src/api_internal.h"

namespace bbsim {

int ToSource(const bbsim_source& in, unsigned channel, mixer::CaptureSource* out) {
    const std::string where = "capture channel " + std::to_string(channel) + ": ";
    switch (in.kind) {
        case BBSIM_SOURCE_SILENCE:
            *out = {};
            return BBSIM_OK;
        case BBSIM_SOURCE_SINE:
            if (!(in.frequency >= 0.0 && in.frequency < 24000.0) || !(in.amplitude >= 0.0))
                return Fail(BBSIM_E_INVALID, where + "sine frequency or amplitude out of range");
            *out = mixer::CaptureSource::Sine(in.frequency, in.amplitude);
            return BBSIM_OK;
        case BBSIM_SOURCE_RAMP:
            *out = mixer::CaptureSource::Ramp();
            return BBSIM_OK;
        case BBSIM_SOURCE_LOOPBACK:
            if (in.playback_channel >= BBSIM_PLAYBACK_CHANNELS)
                return Fail(BBSIM_E_INVALID, where + "no such playback channel");
            *out = mixer::CaptureSource::Loopback(in.playback_channel);
            return BBSIM_OK;
        case BBSIM_SOURCE_FILE: {
            if (!in.file_path) return Fail(BBSIM_E_INVALID, where + "no file");
            std::shared_ptr<const mixer::AudioFile> file;
            std::string error;
            if (!mixer::LoadAudioFile(in.file_path, &file, &error))
                return Fail(BBSIM_E_FILE, where + error);
            if (in.file_channel >= file->channels)
                return Fail(BBSIM_E_INVALID,
                            where + "the file has no channel " + std::to_string(in.file_channel));
            *out = mixer::CaptureSource::File(std::move(file), in.file_channel);
            return BBSIM_OK;
        }
        default:
            return Fail(BBSIM_E_INVALID, where + "unknown source kind");
    }
}

namespace {

std::string StatusText(NTSTATUS status) {
    char text[32];
    std::snprintf(text, sizeof text, "NTSTATUS 0x%08X", static_cast<unsigned>(status));
    return text;
}

int PlugLocked(bbsim_mixer* m) {
    const NTSTATUS status = m->owner->machine->Plug(m->model, m->port);
    if (status == STATUS_DEVICE_BUSY) return Fail(BBSIM_E_BUSY, "the USB port is taken");
    if (!NT_SUCCESS(status))
        return Fail(BBSIM_E_FAILED, "the bus did not take the mixer: " + StatusText(status));
    m->plugged = true;
    return Ok();
}

int Done(bool ok, const char* why) {
    return ok ? Ok() : Fail(BBSIM_E_INVALID, why);
}

// Actions the mixer takes only while its firmware runs.
int Acted(bbsim_mixer* m, bool ok, const char* why) {
    if (ok) return Ok();
    const mixer::MixerStatus s = m->model->Status();
    if (s.bootDevice || s.restarting)
        return Fail(BBSIM_E_STATE, "the mixer's firmware is not running");
    return Fail(BBSIM_E_INVALID, why);
}

}  // namespace

}  // namespace bbsim

using bbsim::Fail;
using bbsim::Ok;
using bbsim::Valid;

#define BBSIM_CHECK(m) \
    if (!Valid(m)) return Fail(BBSIM_E_INVALID, "no mixer")

extern "C" {

void bbsim_mixer_config_init(bbsim_mixer_config* config) {
    if (!config) return;
    const mixer::MixerOptions defaults;
    *config = {};
    config->speed = BBSIM_SPEED_HIGH;
    config->configuration = BBSIM_CONFIGURATION_NORMAL;
    config->loopback_delay_frames = defaults.loopbackDelayFrames;
    config->firmware_major = defaults.firmwareVersion.major;
    config->firmware_minor = defaults.firmwareVersion.minor;
    config->firmware_build = defaults.firmwareVersion.build;
    config->playback_record_frames = static_cast<uint32_t>(defaults.playbackRecordFrames);
}

int bbsim_mixer_plug(bbsim_machine* machine, const bbsim_mixer_config* config, bbsim_mixer** out) {
    if (!machine || !config || !out)
        return Fail(BBSIM_E_INVALID, "no machine, configuration or place");
    if (config->usb_port >= machine->ports) return Fail(BBSIM_E_INVALID, "no such USB port");
    if (config->speed != BBSIM_SPEED_HIGH && config->speed != BBSIM_SPEED_FULL)
        return Fail(BBSIM_E_INVALID, "unknown speed");
    if (config->configuration != BBSIM_CONFIGURATION_NORMAL &&
        config->configuration != BBSIM_CONFIGURATION_SINGLE_INTERFACE)
        return Fail(BBSIM_E_INVALID, "unknown configuration");
    if (config->playback_record_frames == 0)
        return Fail(BBSIM_E_INVALID, "the playback record needs room for a frame");
    if (config->firmware_image_size != 0 && !config->firmware_image)
        return Fail(BBSIM_E_INVALID, "a firmware image size without an image");

    mixer::MixerOptions options;
    options.speed = config->speed == BBSIM_SPEED_FULL ? usbsim::Speed::Full : usbsim::Speed::High;
    options.configuration = config->configuration == BBSIM_CONFIGURATION_SINGLE_INTERFACE
                                ? mixer::ConfigurationKind::kSingleInterface
                                : mixer::ConfigurationKind::kNormal;
    options.driftPpm = config->drift_ppm;
    options.loopbackDelayFrames = config->loopback_delay_frames;
    options.mixerPort = config->mixer_port;
    for (unsigned c = 0; c < BBSIM_CAPTURE_CHANNELS; ++c) {
        const int result = bbsim::ToSource(config->sources[c], c, &options.sources[c]);
        if (result != BBSIM_OK) return result;
    }
    options.firmwareVersion = {config->firmware_major, config->firmware_minor,
                               config->firmware_build};
    if (config->firmware_image)
        options.firmwareImage.assign(config->firmware_image,
                                     config->firmware_image + config->firmware_image_size);
    options.firmwareWrittenBytes = config->firmware_written_bytes;
    options.playbackRecordFrames = config->playback_record_frames;
    if (config->flash_file) options.flashFile = config->flash_file;
    options.replaceFlashFile = config->flash_file_replace != 0;

    std::string error;
    auto model = mixer::VirtualMixer::Create(options, &error);
    if (!model) {
        if (error.rfind("firmware image", 0) == 0) return Fail(BBSIM_E_IMAGE, error);
        if (error.rfind("the mixer's flash file", 0) == 0) return Fail(BBSIM_E_FILE, error);
        return Fail(BBSIM_E_INVALID, error);
    }
    auto* m = new bbsim_mixer;
    m->owner = machine;
    m->model = std::move(model);
    m->port = config->usb_port;
    int result;
    {
        std::lock_guard guard(m->lock);
        result = bbsim::PlugLocked(m);
    }
    if (result != BBSIM_OK) {
        const std::string why = bbsim_last_error();
        m->model->Shutdown();
        m->owner = nullptr;
        delete m;
        return Fail(result, why);
    }
    {
        std::lock_guard guard(machine->lock);
        machine->mixers.push_back(m);
    }
    *out = m;
    return Ok();
}

int bbsim_mixer_unplug(bbsim_mixer* m, int surprise) {
    BBSIM_CHECK(m);
    std::lock_guard guard(m->lock);
    if (!m->plugged) return Fail(BBSIM_E_STATE, "the mixer is not plugged in");
    m->plugged = false;
    const NTSTATUS status = m->owner->machine->Unplug(m->port, surprise != 0);
    // A mixer away for a restart is unplugged all the same: it stays away.
    if (!NT_SUCCESS(status) && status != STATUS_NO_SUCH_DEVICE)
        return Fail(BBSIM_E_FAILED,
                    "the bus did not let the mixer go: " + bbsim::StatusText(status));
    return Ok();
}

int bbsim_mixer_replug(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    std::lock_guard guard(m->lock);
    if (m->plugged) return Fail(BBSIM_E_STATE, "the mixer is plugged in already");
    return bbsim::PlugLocked(m);
}

int bbsim_mixer_release(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    {
        std::lock_guard guard(m->lock);
        if (m->plugged) m->owner->machine->Unplug(m->port, true);
        m->plugged = false;
    }
    m->model->Shutdown();
    bbsim::Forget(m);
    return Ok();
}

int bbsim_mixer_move_control(bbsim_mixer* m, unsigned controller, unsigned value) {
    BBSIM_CHECK(m);
    if (controller > 127 || value > 127)
        return Fail(BBSIM_E_INVALID, "controller or value above 127");
    return bbsim::Done(m->model->MoveControl(static_cast<std::uint8_t>(controller),
                                             static_cast<std::uint8_t>(value)),
                       "no such control, or a value out of its range");
}

int bbsim_mixer_press_button(bbsim_mixer* m, unsigned note) {
    BBSIM_CHECK(m);
    if (note > 127) return Fail(BBSIM_E_INVALID, "note above 127");
    m->model->PressButton(static_cast<std::uint8_t>(note));
    return Ok();
}

int bbsim_mixer_release_button(bbsim_mixer* m, unsigned note) {
    BBSIM_CHECK(m);
    if (note > 127) return Fail(BBSIM_E_INVALID, "note above 127");
    m->model->ReleaseButton(static_cast<std::uint8_t>(note));
    return Ok();
}

int bbsim_mixer_set_deck_input(bbsim_mixer* m, unsigned deck, int input) {
    BBSIM_CHECK(m);
    if (input != BBSIM_INPUT_PHONO && input != BBSIM_INPUT_LINE)
        return Fail(BBSIM_E_INVALID, "unknown input");
    return bbsim::Done(m->model->SetDeckInput(deck, input == BBSIM_INPUT_LINE), "no such deck");
}

int bbsim_mixer_select_control_point(bbsim_mixer* m, unsigned point) {
    BBSIM_CHECK(m);
    if (point > 1) return Fail(BBSIM_E_INVALID, "control points are 0 and 1");
    m->model->SelectControlPoint(static_cast<std::uint8_t>(point));
    return Ok();
}

int bbsim_mixer_start_beat_clock(bbsim_mixer* m, double beatsPerMinute) {
    BBSIM_CHECK(m);
    return bbsim::Acted(m, m->model->StartBeatClock(beatsPerMinute),
                        "tempo outside 20 to 999 beats a minute");
}

int bbsim_mixer_stop_beat_clock(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    m->model->StopBeatClock();
    return Ok();
}

int bbsim_mixer_set_other_host(bbsim_mixer* m, int connected) {
    BBSIM_CHECK(m);
    m->model->SetOtherHost(connected != 0);
    return Ok();
}

int bbsim_mixer_other_port_activity(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    m->model->OtherPortControlActivity();
    return Ok();
}

int bbsim_mixer_send_c_packet(bbsim_mixer* m, const uint8_t* data, size_t length) {
    BBSIM_CHECK(m);
    if ((!data && length != 0) || length > isopump::kHidiDataBytes)
        return Fail(BBSIM_E_INVALID, "a C packet carries up to 59 bytes");
    return bbsim::Acted(m, m->model->SendCPacket({data, length}), "the packet was not sent");
}

int bbsim_mixer_send_hidi(bbsim_mixer* m, const uint8_t* bytes, size_t count) {
    BBSIM_CHECK(m);
    if (!bytes || count == 0 || count > mixer::kMaxMessageBytes)
        return Fail(BBSIM_E_INVALID, "a HIDI message has 1 to 58 bytes");
    return bbsim::Acted(m, m->model->SendHidiInput({bytes, count}), "the message was not sent");
}

int bbsim_mixer_power_cycle(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    m->model->PowerCycle();
    return Ok();
}

int bbsim_mixer_save_flash(bbsim_mixer* m) {
    BBSIM_CHECK(m);
    std::string error;
    if (!m->model->SaveFlash(&error)) return Fail(BBSIM_E_FILE, error);
    return Ok();
}

int bbsim_mixer_set_source(bbsim_mixer* m, unsigned channel, const bbsim_source* source) {
    BBSIM_CHECK(m);
    if (!source || channel >= BBSIM_CAPTURE_CHANNELS)
        return Fail(BBSIM_E_INVALID, "no source or no such capture channel");
    mixer::CaptureSource s;
    const int result = bbsim::ToSource(*source, channel, &s);
    if (result != BBSIM_OK) return result;
    return bbsim::Done(m->model->SetSource(channel, s), "the source was refused");
}

int bbsim_mixer_set_drift(bbsim_mixer* m, int32_t ppm) {
    BBSIM_CHECK(m);
    return bbsim::Done(m->model->SetDrift(ppm), "drift outside -100000 to 100000 ppm");
}

int bbsim_mixer_set_loopback_delay(bbsim_mixer* m, uint32_t frames) {
    BBSIM_CHECK(m);
    return bbsim::Done(m->model->SetLoopbackDelay(frames), "loopback delay above 48000 frames");
}

int bbsim_fault_reply(bbsim_mixer* m, int kind, int fault, uint32_t param, uint32_t count) {
    BBSIM_CHECK(m);
    if (kind != BBSIM_ANY_KIND && (kind < 0 || kind > 255))
        return Fail(BBSIM_E_INVALID, "a packet kind is 0 to 255");
    static const mixer::ReplyFault kFaults[] = {
        mixer::ReplyFault::kNone, mixer::ReplyFault::kDrop, mixer::ReplyFault::kLatePackets,
        mixer::ReplyFault::kLateTime, mixer::ReplyFault::kNoMarker};
    if (fault < 0 || fault > BBSIM_REPLY_NO_MARKER)
        return Fail(BBSIM_E_INVALID, "unknown reply fault");
    m->model->SetReplyFault(kind, kFaults[fault], param, count);
    return Ok();
}

int bbsim_fault_capture(bbsim_mixer* m, int fault, uint32_t count) {
    BBSIM_CHECK(m);
    static const mixer::CaptureFault kFaults[] = {
        mixer::CaptureFault::kNone, mixer::CaptureFault::kEmpty, mixer::CaptureFault::kOverLong,
        mixer::CaptureFault::kOddLength, mixer::CaptureFault::kPacketError};
    if (fault < 0 || fault > BBSIM_CAPTURE_PACKET_ERROR)
        return Fail(BBSIM_E_INVALID, "unknown capture fault");
    m->model->SetCaptureFault(kFaults[fault], count);
    return Ok();
}

int bbsim_fault_transfer_error(bbsim_mixer* m, int stream, uint32_t count) {
    BBSIM_CHECK(m);
    if (stream != BBSIM_STREAM_CAPTURE && stream != BBSIM_STREAM_PLAYBACK)
        return Fail(BBSIM_E_INVALID, "unknown stream");
    if (count == BBSIM_FOREVER) return Fail(BBSIM_E_INVALID, "transfer errors are counted");
    m->model->FailTransfers(
        stream == BBSIM_STREAM_CAPTURE ? mixer::Stream::kCapture : mixer::Stream::kPlayback, count,
        STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR);
    return Ok();
}

int bbsim_fault_stall(bbsim_mixer* m, int stream, int stalled) {
    BBSIM_CHECK(m);
    if (stream != BBSIM_STREAM_CAPTURE && stream != BBSIM_STREAM_PLAYBACK)
        return Fail(BBSIM_E_INVALID, "unknown stream");
    m->model->SetStalled(
        stream == BBSIM_STREAM_CAPTURE ? mixer::Stream::kCapture : mixer::Stream::kPlayback,
        stalled != 0);
    return Ok();
}

int bbsim_fault_hidi_write(bbsim_mixer* m, int fault, uint32_t count) {
    BBSIM_CHECK(m);
    static const mixer::HidiWriteFault kFaults[] = {mixer::HidiWriteFault::kNone,
                                                    mixer::HidiWriteFault::kNoSuchDevice,
                                                    mixer::HidiWriteFault::kInvalidParameter};
    if (fault < 0 || fault > BBSIM_WRITE_INVALID_PARAMETER)
        return Fail(BBSIM_E_INVALID, "unknown write fault");
    m->model->SetHidiWriteFault(kFaults[fault], count);
    return Ok();
}

int bbsim_fault_speed(bbsim_mixer* m, int speed) {
    BBSIM_CHECK(m);
    if (speed != BBSIM_SPEED_HIGH && speed != BBSIM_SPEED_FULL)
        return Fail(BBSIM_E_INVALID, "unknown speed");
    m->model->SetSpeed(speed == BBSIM_SPEED_FULL ? usbsim::Speed::Full : usbsim::Speed::High);
    return Ok();
}

int bbsim_fault_configuration(bbsim_mixer* m, int configuration) {
    BBSIM_CHECK(m);
    if (configuration != BBSIM_CONFIGURATION_NORMAL &&
        configuration != BBSIM_CONFIGURATION_SINGLE_INTERFACE)
        return Fail(BBSIM_E_INVALID, "unknown configuration");
    m->model->SetConfigurationKind(configuration == BBSIM_CONFIGURATION_SINGLE_INTERFACE
                                       ? mixer::ConfigurationKind::kSingleInterface
                                       : mixer::ConfigurationKind::kNormal);
    return Ok();
}

}  // extern "C"
