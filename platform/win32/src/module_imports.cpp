// Reading a library's imports from its section headers: the dynamic section, and the string
// table its link names.
#include "platform/win32/src/module_imports.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>

namespace win32sim {
namespace {

using Header = ElfW(Ehdr);
using Section = ElfW(Shdr);
using Dynamic = ElfW(Dyn);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kNativeClass = ELFCLASS64;
#else
constexpr unsigned char kNativeClass = ELFCLASS32;
#endif

bool InFile(std::size_t offset, std::size_t size, std::size_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

std::vector<std::string> NeededLibraries(const std::string& hostPath) {
    std::vector<std::string> needed;
    std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
    if (!in) return needed;
    const auto fileSize = static_cast<std::size_t>(in.tellg());
    // Reads a piece of the file that must lie wholly inside it.
    auto read = [&](std::size_t offset, std::size_t size, void* out) {
        if (!InFile(offset, size, fileSize)) return false;
        in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(
            in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
    };
    Header header;
    if (!read(0, sizeof header, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kNativeClass || header.e_shentsize != sizeof(Section))
        return needed;
    std::vector<Section> sections(header.e_shnum);
    if (!read(header.e_shoff, sections.size() * sizeof(Section), sections.data())) return needed;
    for (const Section& dynamic : sections) {
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
        const Section& strings = sections[dynamic.sh_link];
        std::vector<Dynamic> entries(dynamic.sh_size / sizeof(Dynamic));
        std::string table(strings.sh_size, '\0');
        if (!read(dynamic.sh_offset, entries.size() * sizeof(Dynamic), entries.data()) ||
            !read(strings.sh_offset, table.size(), table.data()))
            return needed;
        for (const Dynamic& entry : entries) {
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= table.size()) continue;
            needed.emplace_back(table.c_str() + entry.d_un.d_val);
        }
        break;
    }
    return needed;
}

std::string ImportFileName(const std::string& needed) {
    const std::size_t so = needed.find(".so");
    if (needed.rfind("lib", 0) != 0 || so == std::string::npos || so <= 3) return needed;
    const std::string rest = needed.substr(so + 3);
    if (!rest.empty() && rest[0] != '.') return needed;
    return needed.substr(3, so - 3) + ".dll";
}

}  // namespace win32sim
