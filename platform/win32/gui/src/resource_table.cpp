// The registry of the loaded modules' resource tables, and finding a resource in one.
#include "platform/win32/gui/src/resource_table.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/src/icons.h"

namespace gui {
namespace {

struct Registered {
    HMODULE module;
    const MarlResourceTable* table;
};

struct Registry {
    std::mutex lock;
    std::vector<Registered> tables;
};

Registry& TheRegistry() {
    // Never destroyed: modules withdraw their tables while the process exits.
    static Registry* registry = new Registry();
    return *registry;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (Upper(*a) != Upper(*b)) return false;
    return *a == *b;
}

// A name or type as the caller gave it: a number (MAKEINTRESOURCEA, or a text "#n"), or a text.
struct Key {
    bool isNumber;
    std::uint16_t number;
    const char* text;
};

Key KeyOf(const char* given) {
    if (IS_INTRESOURCE(given))
        return {true, static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(given)), nullptr};
    if (given[0] == '#' && given[1] != '\0') {
        unsigned long value = 0;
        const char* p = given + 1;
        for (; *p >= '0' && *p <= '9' && value <= 0xFFFF; ++p)
            value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (*p == '\0' && value <= 0xFFFF)
            return {true, static_cast<std::uint16_t>(value), nullptr};
    }
    return {false, 0, given};
}

bool Matches(const Key& key, std::uint16_t id, const char* text) {
    if (key.isNumber) return !text && id == key.number;
    return text && EqualsIgnoringCase(text, key.text);
}

bool Contains(const MarlResourceTable* table, const MarlResourceEntry* entry) {
    const auto at = reinterpret_cast<std::uintptr_t>(entry);
    const auto first = reinterpret_cast<std::uintptr_t>(table->entries);
    return at >= first && at < first + table->count * sizeof(MarlResourceEntry);
}

}  // namespace

HMODULE ModuleContaining(const void* address) {
    Dl_info info{};
    link_map* holder = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
        !holder)
        return nullptr;
    // The program's own link map is the first of the chain (its name is empty).
    if (!holder->l_prev) return nullptr;
    return reinterpret_cast<HMODULE>(holder->l_addr);
}

const MarlResourceEntry* FindResourceEntry(HMODULE module, const char* name, const char* type,
                                           DWORD* error) {
    if (!name || !type) {
        *error = static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const Key nameKey = KeyOf(name);
    const Key typeKey = KeyOf(type);
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    bool anyTable = false;
    bool typeFound = false;
    for (const Registered& r : registry.tables) {
        if (r.module != module) continue;
        anyTable = true;
        for (std::uint32_t i = 0; i < r.table->count; ++i) {
            const MarlResourceEntry& e = r.table->entries[i];
            if (!Matches(typeKey, e.typeId, e.typeName)) continue;
            typeFound = true;
            if (Matches(nameKey, e.nameId, e.nameName)) return &e;
        }
    }
    *error = static_cast<DWORD>(!anyTable   ? ERROR_RESOURCE_DATA_NOT_FOUND
                                : typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND
                                            : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

bool IsResourceOf(HMODULE module, const MarlResourceEntry* entry) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    return std::any_of(registry.tables.begin(), registry.tables.end(), [&](const Registered& r) {
        return r.module == module && Contains(r.table, entry);
    });
}

}  // namespace gui

extern "C" {

void MarlRegisterResourceTable(const MarlResourceTable* table) {
    if (!table || table->version != kMarlResourceTableVersion) return;
    gui::Registry& registry = gui::TheRegistry();
    const HMODULE module = gui::ModuleContaining(table);
    std::lock_guard guard(registry.lock);
    try {
        registry.tables.push_back({module, table});
    } catch (const std::bad_alloc&) {
        // Out of memory while a module loads: the module then has no resources.
    }
}

void MarlUnregisterResourceTable(const MarlResourceTable* table) {
    gui::Registry& registry = gui::TheRegistry();
    {
        std::lock_guard guard(registry.lock);
        auto& tables = registry.tables;
        const auto gone =
            std::remove_if(tables.begin(), tables.end(),
                           [table](const gui::Registered& r) { return r.table == table; });
        if (gone == tables.end()) return;
        tables.erase(gone, tables.end());
    }
    gui::ForgetIconsOf(table->entries, table->count);
}

}  // extern "C"
