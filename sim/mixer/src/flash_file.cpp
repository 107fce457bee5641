#include "sim/mixer/flash_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace mixer {

namespace {

std::string SystemError(int code) {
    return std::generic_category().message(code);
}

}  // namespace

FlashFileRead ReadFlashFile(const std::string& path, Flash* flash, std::string* error) {
    const std::string where = "the mixer's flash file " + path;
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) return FlashFileRead::kMissing;
    if (code) {
        *error = where + " cannot be read: " + code.message();
        return FlashFileRead::kFailed;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        *error = where + " is not a file";
        return FlashFileRead::kFailed;
    }
    // Read with the C library: a stream buffer's read error would arrive as an exception.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = where + " cannot be read: " + SystemError(errno);
        return FlashFileRead::kFailed;
    }
    // One byte more than a flash holds tells a longer file apart.
    std::vector<std::uint8_t> bytes(firmware::kFlashBytes + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        *error = where + " cannot be read: " + SystemError(readError);
        return FlashFileRead::kFailed;
    }
    const std::string flashBytes = std::to_string(firmware::kFlashBytes);
    if (bytes.size() > firmware::kFlashBytes) {
        *error = where + " holds more than the " + flashBytes + " bytes of the mixer's flash";
        return FlashFileRead::kFailed;
    }
    if (bytes.size() < firmware::kFlashBytes) {
        *error = where + " holds " + std::to_string(bytes.size()) +
                 (bytes.size() == 1 ? " byte" : " bytes") + ", not the " + flashBytes +
                 " of the mixer's flash";
        return FlashFileRead::kFailed;
    }
    if (!flash->Restore(bytes)) {
        *error = where + " is not this mixer's flash: its boot loader region differs";
        return FlashFileRead::kFailed;
    }
    return FlashFileRead::kRead;
}

bool WriteFlashFile(const std::string& path, const Flash& flash, std::string* error) {
    const std::string next = path + ".new";
    const auto bytes = flash.bytes();
    {
        errno = 0;
        std::ofstream file(next, std::ios::binary | std::ios::trunc);
        if (file)
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        if (file) file.flush();
        if (!file) {
            *error = "the mixer's flash file " + path + " cannot be written: " + SystemError(errno);
            std::remove(next.c_str());
            return false;
        }
    }
    std::error_code code;
    std::filesystem::rename(next, path, code);
    if (code) {
        *error = "the mixer's flash file " + path + " cannot be written: " + code.message();
        std::remove(next.c_str());
        return false;
    }
    return true;
}

}  // namespace mixer
