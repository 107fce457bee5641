// Resource tables: the resources of one module, as the resource compiler (rc/) writes them
// into a source file of the module, and the registry of the tables of the loaded modules.
//
// The generated source registers its table when the module is loaded (a static constructor,
// which runs before the module's entry point) and withdraws it when the module is unloaded.
// The registry files the table under the module handle of the module the table lives in: its
// load address, the same value the loader hands out, or null for the program itself.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// The layout of the records below; a table records the one it was written for.
inline constexpr std::uint32_t kMarlResourceTableVersion = 1;

extern "C" {

// One resource. A type or name is a number (its name pointer null) or an upper-case text (its
// number 0).
struct MarlResourceEntry {
    std::uint16_t typeId;
    const char* typeName;
    std::uint16_t nameId;
    const char* nameName;
    const void* data;
    std::uint32_t size;
};

struct MarlResourceTable {
    std::uint32_t version;  // kMarlResourceTableVersion
    std::uint32_t count;
    const MarlResourceEntry* entries;
};

// Called by generated sources only. A table whose version is not this one is ignored.
__attribute__((visibility("default"))) void MarlRegisterResourceTable(
    const MarlResourceTable* table);
__attribute__((visibility("default"))) void MarlUnregisterResourceTable(
    const MarlResourceTable* table);

}  // extern "C"

namespace gui {

// The module whose image holds the address (null for the program): the handle its table is
// filed under.
HMODULE ModuleContaining(const void* address);

// The module's resource of that name and type (FindResourceA's matching), or null with the
// system's error in *error.
const MarlResourceEntry* FindResourceEntry(HMODULE module, const char* name, const char* type,
                                           DWORD* error);

// Whether the entry is one of the resources registered for the module.
bool IsResourceOf(HMODULE module, const MarlResourceEntry* entry);

}  // namespace gui
