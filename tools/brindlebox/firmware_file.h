// Firmware images for the firmware command: a file the user names, read and checked with the
// library's own image check (linked into the command, so that the reason it finds comes back as
// text), and versions as the command compares and shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/asio/include/mx4.h"

namespace brindlebox {

// Why the library's image check refuses the bytes, in its own words ("mismatch on copyright
// string"); empty when it accepts them. *version receives the header's major and minor version
// and, where the image carries one, its build.
std::string ImageRefusal(std::span<const std::uint8_t> image, MX4_version_t* version);

// Reads the file and checks it: empty on success, else why the file is refused (it cannot be
// read, is empty, or is no firmware image of this mixer, with the check's reason).
std::string ReadImageFile(const std::string& path, std::vector<std::uint8_t>* image,
                          MX4_version_t* version);

// -1, 0 or 1 as a is older than, the same as or newer than b (major, minor, build).
int CompareVersions(const MX4_version_t& a, const MX4_version_t& b);

}  // namespace brindlebox
