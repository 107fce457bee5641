// The test library with resources, placed in a fresh machine root and loaded as the system
// loads a library; and the images the build made for its script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/tests/resources/test_library_ids.h"
#include "platform/win32/module.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace gui::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image the build made for the scripts (pattern.png, other.png, app.ico, masked.ico).
inline Bytes TestImage(const char* name) {
    return ReadHostFile(std::string(TEST_IMAGES_DIR) + "/" + name);
}

// The bytes of a found resource of the module (empty when it was not found).
inline Bytes ResourceBytes(HMODULE module, HRSRC resource) {
    const auto* data =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(module, resource)));
    return data ? Bytes(data, data + SizeofResource(module, resource)) : Bytes();
}

inline constexpr char kTestLibraryPath[] = "c:\\windows\\system32\\marl_test_resources.dll";

class ResourceLibraryTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        root_.MakeFolder("c/windows/system32");
        std::filesystem::copy_file(TEST_RESOURCE_LIBRARY,
                                   root_.Host("c/windows/system32/marl_test_resources.dll"));
        library_ = LoadLibraryA(kTestLibraryPath);
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override {
        if (library_) FreeLibrary(library_);
    }

    HMODULE library_ = nullptr;
};

}  // namespace gui::testing
