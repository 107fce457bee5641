// The test library: what its entry point found among its own resources when it was loaded
// (the resource tables are registered before the entry point runs, as the system maps a
// library's resources before calling it).
#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/tests/resources/test_library_ids.h"
#include "platform/win32/module.h"

namespace {

HINSTANCE gInstance = nullptr;
DWORD gPatternSizeAtAttach = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance,
                                                                      DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gInstance = instance;
        gPatternSizeAtAttach =
            SizeofResource(instance, FindResourceA(instance, MAKEINTRESOURCEA(IDB_PATTERN), "PNG"));
    }
    return TRUE;
}

// The instance DllMain received, and the size of the pattern image it found then.
extern "C" __attribute__((visibility("default"))) HINSTANCE TestLibraryInstance() {
    return gInstance;
}
extern "C" __attribute__((visibility("default"))) DWORD TestLibraryPatternSizeAtAttach() {
    return gPatternSizeAtAttach;
}
