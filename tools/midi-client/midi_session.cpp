#include "tools/midi-client/midi_session.h"

#include <algorithm>

#include "driver/midi/install/midi_install.h"
#include "driver/shared/hidi_packet.h"
#include "platform/win32/multimedia_service.h"
#include "sim/mixer/identity.h"

namespace midiclient {

bool MidiSession::Start(const SessionOptions& options, std::string* error) {
    sim::MachineOptions machineOptions;
    machineOptions.clock = options.clock;
    machineOptions.root = options.root;
    machine_ = std::make_unique<sim::Machine>(machineOptions);
    if (!machine_->ok()) {
        *error = machine_->error();
        return false;
    }
    if (!machine_->RegisterDriverLibrary(mixer::kVendorId, mixer::kProductId,
                                         options.kernelDriverLibrary, error) ||
        !marlmidi::InstallMidiDriver(options.midiLibrary, options.asioLibrary, error))
        return false;
    if (options.plugMixer) {
        mixer_ = mixer::VirtualMixer::Create({}, error);
        if (!mixer_) return false;
        if (machine_->Plug(mixer_, 0) != STATUS_SUCCESS) {
            *error = "the mixer could not be plugged in";
            return false;
        }
    }
    return true;
}

int MidiSession::Shutdown() {
    if (!machine_) return 0;
    win32sim::UnloadMultimediaDrivers();
    if (mixer_) mixer_->Shutdown();
    const int left = machine_->Shutdown();
    machine_.reset();
    return left;
}

std::vector<std::vector<std::uint8_t>> MidiSession::MixerReceived() const {
    std::vector<std::vector<std::uint8_t>> messages;
    if (!mixer_) return messages;
    for (const mixer::HostPacket& packet : mixer_->HostPackets(0, SIZE_MAX)) {
        if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
        const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
        messages.emplace_back(data + 1, data + 1 + std::min<std::uint8_t>(data[0], 58));
    }
    return messages;
}

}  // namespace midiclient
