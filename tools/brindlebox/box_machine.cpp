#include "tools/brindlebox/box_machine.h"

#include "driver/midi/install/midi_install.h"
#include "platform/win32/multimedia_service.h"
#include "sim/mixer/identity.h"
#include "tools/asio-host/driver_install.h"

namespace brindlebox {
namespace {

// How long the library's threads may take to end once nothing uses it.
constexpr DWORD kLibraryThreadsEndMs = 10000;

}  // namespace

bool BoxMachine::Start(const BoxOptions& options, std::string* error) {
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
        if (!machine_->RegisterDriverLibrary(mixer::kVendorId, product, options.files.kernelDriver,
                                             error))
            return false;
    }
    if (options.plugMixer) {
        mixer_ = mixer::VirtualMixer::Create(options.mixer, error);
        if (!mixer_) return false;
        if (machine_->Plug(mixer_, 0) != STATUS_SUCCESS) {
            *error = "the mixer did not arrive";
            return false;
        }
    }
    baseThreads_ = machine::MachineThreadCount();
    // The MIDI driver's installer puts both libraries in the system folder; the ASIO library's
    // registers itself.
    if (!marlmidi::InstallMidiDriver(options.files.midiLibrary, options.files.asioLibrary, error))
        return false;
    library_ = asiohost::InstallAsioLibrary(options.files.asioLibrary, error);
    if (!library_) return false;
    if (!mx4_.Bind(library_)) {
        *error = "the library lacks its device-control exports";
        return false;
    }
    handle_ = mx4_.open();
    if (!handle_) {
        *error = "MX4_open failed";
        return false;
    }
    return true;
}

NTSTATUS BoxMachine::Unplug(bool surprise) {
    return machine_->Unplug(0, surprise);
}

NTSTATUS BoxMachine::Replug() {
    if (!mixer_) return STATUS_NO_SUCH_DEVICE;
    return machine_->Plug(mixer_, 0);
}

int BoxMachine::Shutdown() {
    if (!started_) return 0;
    started_ = false;
    if (handle_) mx4_.close(handle_);
    handle_ = nullptr;
    win32sim::UnloadMultimediaDrivers();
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

}  // namespace brindlebox
