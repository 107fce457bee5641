// Libraries of the machine: loading, unloading, looking up exports and loaded modules.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/module.h"
#include "platform/win32/src/module_imports.h"

namespace {

constexpr char kSystemFolder[] = "c:\\windows\\system32\\";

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

// The loader's records of the libraries loaded through LoadLibraryA, under the loader lock
// (held while entry points run, as the system holds its own).
struct Loaded {
    unsigned references = 0;
    std::vector<HMODULE> imports;  // loaded for this library, freed with it
};

struct Loader {
    machine::Mutex lock{false};
    std::map<HMODULE, Loaded> modules;
};

Loader& TheLoader() {
    static Loader* loader = new Loader();  // never destroyed: libraries outlive static exit
    return *loader;
}

class LoaderGuard {
public:
    LoaderGuard() {
        machine::Waitable* lock = &TheLoader().lock;
        machine::WaitForObjects(&lock, 1, false, machine::kNever);
    }
    ~LoaderGuard() { TheLoader().lock.Release(); }
    LoaderGuard(const LoaderGuard&) = delete;
    LoaderGuard& operator=(const LoaderGuard&) = delete;
};

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The library's own DllMain export (not one of a library it depends on), or null.
EntryPoint EntryPointOf(void* library) {
    void* symbol = ::dlsym(library, "DllMain");
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info{};
    if (!symbol || ::dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
        ::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
        holder != own)
        return nullptr;
    return reinterpret_cast<EntryPoint>(symbol);
}

std::string FolderOf(const std::string& windowsPath) {
    const std::size_t slash = windowsPath.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : windowsPath.substr(0, slash + 1);
}

void FreeImports(const std::vector<HMODULE>& imports) {
    for (auto it = imports.rbegin(); it != imports.rend(); ++it) FreeLibrary(*it);
}

// Loads the machine files among the library's imports that are not loaded yet; false (with
// what was loaded freed again) when one of them fails to load.
bool LoadImports(const std::string& windowsPath, const std::string& hostPath,
                 std::vector<HMODULE>* imports) {
    for (const std::string& needed : win32sim::NeededLibraries(hostPath)) {
        if (void* present = ::dlopen(needed.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(present);
            continue;
        }
        const std::string name = win32sim::ImportFileName(needed);
        for (const std::string& folder : {FolderOf(windowsPath), std::string(kSystemFolder)}) {
            win32sim::HostPath candidate;
            const std::string path = folder + name;
            if (win32sim::MapWindowsPath(path.c_str(), &candidate) != ERROR_SUCCESS ||
                ::access(candidate.path.c_str(), F_OK) != 0)
                continue;
            HMODULE import = LoadLibraryA(path.c_str());
            if (!import) {
                FreeImports(*imports);
                imports->clear();
                return false;
            }
            imports->push_back(import);
            break;
        }
    }
    return true;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    win32sim::HostPath path;
    if (!fileName || win32sim::MapWindowsPath(fileName, &path) != ERROR_SUCCESS) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoaderGuard guard;
    std::vector<HMODULE> imports;
    if (!LoadImports(fileName, path.path, &imports)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* library = ::dlopen(path.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        FreeImports(imports);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const HMODULE module = BaseOf(library);
    Loaded& loaded = TheLoader().modules[module];
    if (loaded.references++ > 0) {
        FreeImports(imports);  // the first load holds them
        return module;
    }
    loaded.imports = std::move(imports);
    EntryPoint entry = EntryPointOf(library);
    if (entry && !entry(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_ATTACH, nullptr)) {
        entry(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_DETACH, nullptr);
        const std::vector<HMODULE> held = std::move(loaded.imports);
        TheLoader().modules.erase(module);
        ::dlclose(library);
        FreeImports(held);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return module;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    LoaderGuard guard;
    void* library = ReferenceOf(module);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<HMODULE> imports;
    auto it = TheLoader().modules.find(module);
    if (it != TheLoader().modules.end() && --it->second.references == 0) {
        if (EntryPoint entry = EntryPointOf(library))
            entry(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_DETACH, nullptr);
        imports = std::move(it->second.imports);
        TheLoader().modules.erase(it);
    }
    // Once for the lookup's reference, once for the caller's.
    ::dlclose(library);
    ::dlclose(library);
    FreeImports(imports);
    return TRUE;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
    void* library = ReferenceOf(module);
    if (!library) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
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

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
    constexpr DWORD kKnownFlags =
        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!module || (flags & ~kKnownFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    HMODULE found = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        link_map* map = nullptr;
        if (!moduleName ||
            ::dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
            !map) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        found = reinterpret_cast<HMODULE>(map->l_addr);
    } else if (moduleName) {
        found = GetModuleHandleA(moduleName);
        if (!found) return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        LoaderGuard guard;
        // The lookup's reference is the one taken; the program itself has none to take.
        if (ReferenceOf(found)) {
            auto it = TheLoader().modules.find(found);
            if (it != TheLoader().modules.end()) ++it->second.references;
        }
    }
    *module = found;
    return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) {
    // The reference goes at the thread's base, once no frame of the caller's library is left
    // on the stack: the library may be unmapped by it.
    machine::ExitMachineThread(
        exitCode, [](void* held) { FreeLibrary(static_cast<HMODULE>(held)); }, module);
}

}  // extern "C"
