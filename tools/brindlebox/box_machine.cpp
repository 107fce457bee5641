#include "tools/brindlebox/box_machine.h"

namespace brindlebox {

bool BoxMachine::Start(const BoxOptions& options, std::string* error) {
    asiohost::LoopbackMachineOptions machineOptions;
    machineOptions.clock = options.clock;
    machineOptions.root = options.root;
    machineOptions.kernelDriverLibrary = options.files.kernelDriver;
    machineOptions.asioLibrary = options.files.asioLibrary;
    machineOptions.midiLibrary = options.files.midiLibrary;
    machineOptions.controlPanelProgram = options.files.controlPanelProgram;
    machineOptions.mixer = options.mixer;
    machineOptions.plugMixer = options.plugMixer;
    machineOptions.loopbackDelayFrames = options.mixer.loopback_delay_frames;
    if (!machine_.Start(machineOptions, error)) return false;
    if (!mx4_.Bind(machine_.library())) {
        *error = "the library lacks its device-control exports";
        return false;
    }
    return true;
}

}  // namespace brindlebox
