#include "tools/brindlebox/firmware_file.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/firmware_image.h"
#include "sim/include/brindlebox_sim.h"

namespace brindlebox {

std::string ImageRefusal(std::span<const std::uint8_t> image, MX4_version_t* version) {
    // This copy of the check writes no diagnostic log of its own: the library that the machine
    // loads keeps the process's log, and the reason comes back here as text.
    static std::once_flag quiet;
    std::call_once(quiet, [] { uSetLogThreshold(0); });
    const FirmwareImageCheck check =
        CheckFirmwareImage(image.data(), image.size(), kBrindleboxUsbIdentity);
    *version = {};
    version->major = check.header.majorVersion;
    version->minor = check.header.minorVersion;
    // The build number lies in header bytes the check leaves unexamined; images made for this
    // mixer carry it there, as the simulator that makes them reads it back.
    std::uint32_t build = 0;
    if (bbsim_check_firmware_image(image.data(), image.size(), nullptr, nullptr, &build) ==
        BBSIM_OK)
        version->build = build;
    return check.accepted ? std::string() : check.reason;
}

std::string ReadImageFile(const std::string& path, std::vector<std::uint8_t>* image,
                          MX4_version_t* version) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot read " + path;
    image->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return "cannot read " + path;
    if (image->empty()) return path + " is empty, not a firmware image";
    const std::string refusal = ImageRefusal(*image, version);
    if (!refusal.empty()) return path + " is not a firmware image of this mixer: " + refusal;
    return {};
}

int CompareVersions(const MX4_version_t& a, const MX4_version_t& b) {
    // Copied out: the record is packed, and its fields are not aligned for a reference.
    const std::uint32_t x[] = {a.major, a.minor, a.build};
    const std::uint32_t y[] = {b.major, b.minor, b.build};
    for (std::size_t i = 0; i < 3; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // namespace brindlebox
