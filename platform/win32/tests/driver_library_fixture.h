// The test MIDI driver library and the library it imports, copied into a fresh machine root's
// system folder, and the journal of what the driver was asked.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace win32sim::fixtures {

// What the test driver reported, in order.
std::vector<std::string> DriverEvents();
void ClearDriverEvents();

inline constexpr char kTestDriverPath[] = "c:\\windows\\system32\\marl_test_midi_driver.dll";
inline constexpr char kTestDriverName[] = "marl_test_midi_driver.dll";
inline constexpr char kTestImportName[] = "marl_test_midi_import.dll";

class DriverLibraryTest : public MachineRootTest {
protected:
    void SetUp() override {
        ClearDriverEvents();
        root_.MakeFolder("c/windows/system32");
        std::filesystem::copy_file(TEST_DRIVER_LIBRARY,
                                   root_.Host("c/windows/system32/marl_test_midi_driver.dll"));
        std::filesystem::copy_file(TEST_IMPORT_LIBRARY,
                                   root_.Host("c/windows/system32/marl_test_midi_import.dll"));
    }
    // "attach" or "load": what the driver refuses.
    static void Refuse(const char* what) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Driver", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr);
        RegSetValueExA(key, "Refuse", 0, REG_SZ, reinterpret_cast<const BYTE*>(what),
                       static_cast<DWORD>(std::string(what).size() + 1));
        RegCloseKey(key);
    }
};

}  // namespace win32sim::fixtures
