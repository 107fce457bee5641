/*
 * Starts a simulated machine, installs the MIDI driver on it, optionally plugs in the mixer, and
 * later reads what that mixer got. Start goes in that order because the mixer is plugged into the
 * running machine. Shutdown undoes it and must follow a failed Start too. MixerReceived needs the
 * mixer, so it gives results only between the two.
 */
#include "tools/midi-client/midi_session.h"

#include <algorithm>

#include "driver/midi/install/midi_install.h"
#include "driver/shared/hidi_packet.h"

namespace midiclient {
namespace {

// Host packets read from the mixer's record in one call.
constexpr std::size_t kPacketsAtOnce = 64;

}  // namespace

bool MidiSession::Start(const SessionOptions& options, std::string* error) {
    bbsim_machine_config machineConfig;
    bbsim_machine_config_init(&machineConfig);
    machineConfig.clock = options.clock;
    machineConfig.root = options.root.empty() ? nullptr : options.root.c_str();
    machineConfig.driver_library = options.kernelDriverLibrary.c_str();
    if (bbsim_machine_start(&machineConfig, &machine_) != BBSIM_OK) {
        // Null tells Shutdown there is nothing to stop.
        machine_ = nullptr;
        *error = bbsim_last_error();
        return false;
    }
    // A failure from here on returns with the machine still running; Shutdown stops it.
    if (!marlmidi::InstallMidiDriver(options.midiLibrary, options.asioLibrary, error)) return false;
    if (options.plugMixer) {
        bbsim_mixer_config mixerConfig;
        bbsim_mixer_config_init(&mixerConfig);
        if (bbsim_mixer_plug(machine_, &mixerConfig, &mixer_) != BBSIM_OK) {
            mixer_ = nullptr;
            *error = std::string("the mixer could not be plugged in: ") + bbsim_last_error();
            return false;
        }
    }
    return true;
}

int MidiSession::Shutdown() {
    if (!machine_) return 0;
    bbsim_machine_unload_midi_drivers(machine_);
    // The machine releases the mixer as it stops.
    mixer_ = nullptr;
    bbsim_machine_stop(machine_);
    machine_ = nullptr;
    // Counted after the stop, so anything above zero is a thread that outlived the machine.
    return bbsim_machine_thread_count();
}

std::vector<std::vector<std::uint8_t>> MidiSession::MixerReceived() const {
    std::vector<std::vector<std::uint8_t>> messages;
    if (!mixer_) return messages;
    bbsim_packet packets[kPacketsAtOnce];
    std::uint64_t from = 0;
    for (;;) {
        std::size_t count = 0;
        if (bbsim_mixer_read_host_packets(mixer_, from, packets, kPacketsAtOnce, &count) !=
            BBSIM_OK)
            return messages;
        for (std::size_t i = 0; i < count; ++i) {
            const bbsim_packet& packet = packets[i];
            // Advanced before the filter below, so skipped packets are not read again.
            from = packet.seq + 1;
            if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
            const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
            // The first data byte is the length, capped at 58: with 3, the three bytes after it
            // are copied.
            messages.emplace_back(data + 1, data + 1 + std::min<std::uint8_t>(data[0], 58));
        }
        // With 100 packets the reads give 64 and 36, and the second ends the loop.
        if (count < kPacketsAtOnce) return messages;  // none left that had come by this read
    }
}

}  // namespace midiclient
