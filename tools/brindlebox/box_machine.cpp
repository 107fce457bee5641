#include "tools/brindlebox/box_machine.h"

namespace brindlebox {

std::string MixerFlashFile(const std::string& root) {
    std::string folder = root;
    std::size_t length = 0;
    if (folder.empty() && bbsim_machine_root(nullptr, 0, &length) == BBSIM_OK) {
        folder.resize(length + 1);
        if (bbsim_machine_root(folder.data(), folder.size(), &length) == BBSIM_OK)
            folder.resize(length);
        else
            folder.clear();
    }
    return folder.empty() ? std::string() : folder + "/mixer-flash.bin";
}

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
    flashFile_ = MixerFlashFile(options.root);
    machineOptions.mixer.flash_file = flashFile_.empty() ? nullptr : flashFile_.c_str();
    if (!machine_.Start(machineOptions, error)) {
        if (error->find("the mixer's flash file") != std::string::npos)
            *error +=
                " (remove it, or give the mixer a new flash with brindlebox firmware "
                "--mixer-version MAJOR.MINOR.BUILD)";
        return false;
    }
    if (!mx4_.Bind(machine_.library())) {
        *error = "the library lacks its device-control exports";
        return false;
    }
    return true;
}

}  // namespace brindlebox
