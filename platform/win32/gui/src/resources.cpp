// FindResourceA and the calls that hand out a found resource's bytes.
#include "platform/win32/gui/resources.h"

#include "platform/win32/errors.h"
#include "platform/win32/gui/src/resource_table.h"
#include "platform/win32/last_error.h"

namespace {

const MarlResourceEntry* EntryOf(HRSRC resource) {
    return reinterpret_cast<const MarlResourceEntry*>(resource);
}

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    DWORD error = ERROR_SUCCESS;
    const MarlResourceEntry* entry = gui::FindResourceEntry(module, name, type, &error);
    if (!entry) {
        SetLastError(error);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<MarlResourceEntry*>(entry));
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
    if (!resource || !gui::IsResourceOf(module, EntryOf(resource))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(EntryOf(resource)->data);
}

LPVOID WINAPI LockResource(HGLOBAL resourceData) {
    return resourceData;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
    if (!resource || !gui::IsResourceOf(module, EntryOf(resource))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return EntryOf(resource)->size;
}

BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;
}

}  // extern "C"
