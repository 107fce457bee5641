// Libraries of the machine: loading, unloading, looking up exports and loaded modules.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/module.h"

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The library's load address: its module handle.
HMODULE BaseOf(void* library) {
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    return reinterpret_cast<HMODULE>(map->l_addr);
}

// The dlopen reference of a loaded module (one more reference; the caller drops it).
void* ReferenceOf(HMODULE module) {
    Dl_info info{};
    if (!module || ::dladdr(reinterpret_cast<void*>(module), &info) == 0 || !info.dli_fname)
        return nullptr;
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

struct Search {
    std::string name;
    HMODULE found = nullptr;
};

int Visit(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (!info->dlpi_name || info->dlpi_name[0] == '\0') return 0;
    const char* slash = std::strrchr(info->dlpi_name, '/');
    if (!EqualsIgnoringCase(slash ? slash + 1 : info->dlpi_name, search->name)) return 0;
    search->found = reinterpret_cast<HMODULE>(info->dlpi_addr);
    return 1;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    win32sim::HostPath path;
    if (!fileName || win32sim::MapWindowsPath(fileName, &path) != ERROR_SUCCESS) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* library = ::dlopen(path.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return BaseOf(library);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    void* library = ReferenceOf(module);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Once for the lookup's reference, once for the caller's.
    ::dlclose(library);
    ::dlclose(library);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    void* library = ReferenceOf(module);
    void* symbol = library && procName ? ::dlsym(library, procName) : nullptr;
    if (library) ::dlclose(library);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName) return nullptr;
    Search search{moduleName};
    if (search.name.find('.') == std::string::npos) search.name += ".dll";
    ::dl_iterate_phdr(Visit, &search);
    if (!search.found) SetLastError(ERROR_MOD_NOT_FOUND);
    return search.found;
}

}  // extern "C"
