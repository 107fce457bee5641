#include "tools/asio-host/loopback_machine.h"

#include "driver/midi/install/midi_install.h"
#include "platform/win32/multimedia_service.h"
#include "sim/mixer/identity.h"
#include "tools/asio-host/driver_install.h"
#include "tools/asio-host/driver_library.h"

namespace asiohost {
namespace {

// How long the library's threads may take to end once nothing uses it.
constexpr DWORD kLibraryThreadsEndMs = 10000;

}  // namespace

bool LoopbackMachine::Start(const LoopbackMachineOptions& options, std::string* error) {
    started_ = true;
    sim::MachineOptions machineOptions;
    machineOptions.clock = options.clock;
    machineOptions.root = options.root;
    machine_ = std::make_unique<sim::Machine>(machineOptions);
    if (!machine_->ok()) {
        *error = "machine: " + machine_->error();
        return false;
    }
    for (std::uint16_t product : {mixer::kProductId, mixer::kAltProductId}) {
        if (!machine_->RegisterDriverLibrary(mixer::kVendorId, product, options.kernelDriverLibrary,
                                             error))
            return false;
    }
    mixer::MixerOptions mixerOptions = options.mixer;
    mixerOptions.loopbackDelayFrames = options.loopbackDelayFrames;
    for (unsigned c = 0; c < mixer::kPlaybackChannels; ++c)
        mixerOptions.sources[c] = mixer::CaptureSource::Loopback(c);
    mixer_ = mixer::VirtualMixer::Create(mixerOptions, error);
    if (!mixer_) return false;
    if (machine_->Plug(mixer_, 0) != STATUS_SUCCESS) {
        *error = "the mixer did not arrive";
        return false;
    }
    baseThreads_ = machine::MachineThreadCount();
    // The MIDI driver's installer puts both libraries in the system folder; the ASIO library
    // then registers itself.
    if (!options.midiLibrary.empty()) {
        if (!marlmidi::InstallMidiDriver(options.midiLibrary, options.asioLibrary, error))
            return false;
        midiInstalled_ = true;
    }
    library_ = InstallAsioLibrary(options.asioLibrary, error);
    if (!library_) return false;
    auto open = ExportOf<OpenFunction>(library_, "MX4_open");
    close_ = ExportOf<CloseFunction>(library_, "MX4_close");
    setBuffer_ = ExportOf<SetBufferFunction>(library_, "MX4_set_buffer_millisecs");
    if (!open || !close_ || !setBuffer_) {
        *error = "the library lacks its device-control exports";
        return false;
    }
    handle_ = open();
    if (!handle_) {
        *error = "MX4_open failed";
        return false;
    }
    return true;
}

std::int32_t LoopbackMachine::SetBufferMillisecs(std::int32_t millisecs) {
    return setBuffer_ && handle_ ? setBuffer_(handle_, millisecs) : MX4_FAILURE;
}

int LoopbackMachine::Shutdown() {
    if (!started_) return 0;
    started_ = false;
    if (handle_) close_(handle_);
    handle_ = nullptr;
    // The MIDI driver holds the library too; it goes first (every port must be closed).
    if (midiInstalled_) win32sim::UnloadMultimediaDrivers();
    if (library_) {
        // The library's status monitor ends at its next pass once nothing is registered; the
        // library must not be unloaded under it.
        const DWORD start = GetTickCount();
        while (machine::MachineThreadCount() > baseThreads_ &&
               GetTickCount() - start < kLibraryThreadsEndMs)
            Sleep(1);
        FreeLibrary(library_);
        library_ = nullptr;
    }
    if (mixer_) mixer_->Shutdown();
    return machine_ ? machine_->Shutdown() : 0;
}

}  // namespace asiohost
