// Reading icon files: a 6-byte header, 16-byte directory entries, then the images.
#include "platform/win32/gui/rc/icon_file.h"

namespace rc {
namespace {

constexpr std::size_t kFileHeaderSize = 6;
constexpr std::size_t kFileEntrySize = 16;

std::uint32_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return Read16(b, at) | Read16(b, at + 2) << 16;
}

}  // namespace

void AddIconGroup(const std::vector<std::uint8_t>& file, const ResourceId& name,
                  std::uint16_t* nextImageId, const Location& where, std::vector<Resource>* out) {
    if (file.size() < kFileHeaderSize || Read16(file, 0) != 0)
        throw ScriptError(where, "the icon file has no icon header");
    if (Read16(file, 2) != 1) throw ScriptError(where, "the icon file holds no icons (cursors?)");
    const std::uint32_t count = Read16(file, 4);
    if (count == 0) throw ScriptError(where, "the icon file holds no images");
    const std::size_t imagesStart = kFileHeaderSize + count * kFileEntrySize;
    if (file.size() < imagesStart)
        throw ScriptError(where, "the icon file's directory is cut short");

    Resource group{{kTypeGroupIcon, {}}, name, {}, where};
    Put16(&group.data, 0);
    Put16(&group.data, 1);
    Put16(&group.data, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = kFileHeaderSize + i * kFileEntrySize;
        const std::uint32_t bytes = Read32(file, entry + 8);
        const std::uint32_t offset = Read32(file, entry + 12);
        if (bytes == 0 || offset < imagesStart || offset > file.size() ||
            bytes > file.size() - offset)
            throw ScriptError(where, "image " + std::to_string(i + 1) +
                                         " of the icon file lies outside the file");
        if (*nextImageId == 0)
            throw ScriptError(where, "more than 65535 icon images in the script");
        const std::uint16_t id = (*nextImageId)++;
        out->push_back(Resource{
            {kTypeIcon, {}},
            {id, {}},
            std::vector<std::uint8_t>(file.begin() + offset, file.begin() + offset + bytes),
            where});
        // Width, height, colour count and reserved byte, planes, bits per pixel, byte count.
        for (std::size_t k = 0; k < 4; ++k) Put8(&group.data, file[entry + k]);
        Put16(&group.data, Read16(file, entry + 4));
        Put16(&group.data, Read16(file, entry + 6));
        Put32(&group.data, bytes);
        Put16(&group.data, id);
    }
    out->push_back(std::move(group));
}

}  // namespace rc
