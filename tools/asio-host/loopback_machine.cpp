#include "tools/asio-host/loopback_machine.h"

#include "driver/midi/install/midi_install.h"
#include "tools/asio-host/driver_install.h"
#include "tools/asio-host/driver_library.h"

namespace asiohost {
namespace {

// How long the library's threads may take to end once nothing uses it.
constexpr DWORD kLibraryThreadsEndMs = 10000;

}  // namespace

bool LoopbackMachine::Start(const LoopbackMachineOptions& options, std::string* error) {
    started_ = true;
    bbsim_machine_config machineConfig;
    bbsim_machine_config_init(&machineConfig);
    machineConfig.clock = options.clock;
    machineConfig.root = options.root.empty() ? nullptr : options.root.c_str();
    machineConfig.driver_library = options.kernelDriverLibrary.c_str();
    if (bbsim_machine_start(&machineConfig, &machine_) != BBSIM_OK) {
        machine_ = nullptr;
        *error = std::string("machine: ") + bbsim_last_error();
        return false;
    }
    bbsim_mixer_config mixerConfig = options.mixer;
    mixerConfig.usb_port = 0;
    mixerConfig.loopback_delay_frames = options.loopbackDelayFrames;
    for (unsigned c = 0; c < BBSIM_PLAYBACK_CHANNELS; ++c) {
        mixerConfig.sources[c] = {};
        mixerConfig.sources[c].kind = BBSIM_SOURCE_LOOPBACK;
        mixerConfig.sources[c].playback_channel = c;
    }
    if (options.plugMixer && bbsim_mixer_plug(machine_, &mixerConfig, &mixer_) != BBSIM_OK) {
        mixer_ = nullptr;
        *error = std::string("the mixer did not arrive: ") + bbsim_last_error();
        return false;
    }
    baseThreads_ = bbsim_machine_thread_count();
    // The MIDI driver's installer puts both libraries in the system folder; the ASIO library
    // then registers itself.
    if (!options.midiLibrary.empty()) {
        if (!marlmidi::InstallMidiDriver(options.midiLibrary, options.asioLibrary, error))
            return false;
        midiInstalled_ = true;
    }
    library_ = InstallAsioLibrary(options.asioLibrary, error);
    if (!library_) return false;
    if (!options.controlPanelProgram.empty() &&
        !InstallControlPanel(options.controlPanelProgram, error))
        return false;
    if (!options.holdLibrary) {
        FreeLibrary(library_);
        library_ = nullptr;
        return true;
    }
    auto open = ExportOf<OpenFunction>(library_, "MX4_open");
    close_ = ExportOf<CloseFunction>(library_, "MX4_close");
    setBuffer_ = ExportOf<SetBufferFunction>(library_, "MX4_set_buffer_millisecs");
    getBuffer_ = ExportOf<GetBufferFunction>(library_, "MX4_get_buffer_millisecs");
    if (!open || !close_ || !setBuffer_ || !getBuffer_) {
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

std::int32_t LoopbackMachine::GetBufferMillisecs(std::int32_t* millisecs) const {
    return getBuffer_ && handle_ ? getBuffer_(handle_, millisecs) : MX4_FAILURE;
}

int LoopbackMachine::Shutdown() {
    if (!started_) return 0;
    started_ = false;
    if (handle_) close_(handle_);
    handle_ = nullptr;
    // The MIDI driver holds the library too; it goes first (every port must be closed).
    if (midiInstalled_) bbsim_machine_unload_midi_drivers(machine_);
    midiInstalled_ = false;
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    // The library's threads end once nothing uses it (the status monitor at its next pass),
    // each letting the library go as it ends; the machine stops after them.
    const DWORD start = GetTickCount();
    while (bbsim_machine_thread_count() > baseThreads_ &&
           GetTickCount() - start < kLibraryThreadsEndMs)
        Sleep(1);
    // The machine releases the mixer as it stops.
    mixer_ = nullptr;
    if (!machine_) return 0;
    bbsim_machine_stop(machine_);
    machine_ = nullptr;
    return bbsim_machine_thread_count();
}

}  // namespace asiohost
