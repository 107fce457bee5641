// The file that keeps a mixer's flash between runs: the flash's programmed bytes as they are,
// all 1 MiB of them, so that a mixer made again from the file starts with what its flash held
// (a firmware that was half written stays half written, and its boot loader finds out).
#pragma once

#include <string>

#include "sim/mixer/flash.h"

namespace mixer {

enum class FlashFileRead {
    kRead,     // the flash now holds the file's content
    kMissing,  // there is no such file; the flash is unchanged
    kFailed,   // the file cannot be read or is no flash of this mixer; the flash is unchanged
};

// Reads the file into the flash; the reason on failure.
FlashFileRead ReadFlashFile(const std::string& path, Flash* flash, std::string* error);

// Writes the flash's programmed bytes (a page still in the buffer is not programmed) to the file,
// through a file beside it that then takes its place, so that the file holds either the old
// flash or the new one whatever happens meanwhile. False with the reason.
bool WriteFlashFile(const std::string& path, const Flash& flash, std::string* error);

}  // namespace mixer
