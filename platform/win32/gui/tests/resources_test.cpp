// Finding a module's own resources by type and name, as the system does.
#include "platform/win32/gui/resources.h"

#include <gtest/gtest.h>

#include "platform/win32/errors.h"
#include "platform/win32/gui/tests/resource_library_fixture.h"
#include "platform/win32/last_error.h"

namespace gui::testing {
namespace {

using ResourcesTest = ResourceLibraryTest;

// The bytes of the icon file's image `index`, as its directory places them.
Bytes IconFileImage(const Bytes& file, int index) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(index);
    auto read32 = [&](std::size_t at) {
        return static_cast<std::size_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                        file[at + 3] << 24);
    };
    const std::size_t size = read32(entry + 8);
    const std::size_t offset = read32(entry + 12);
    return Bytes(file.begin() + static_cast<long>(offset),
                 file.begin() + static_cast<long>(offset + size));
}

TEST_F(ResourcesTest, FindsEachKindByNumberOrTextWithItsBytes) {
    const Bytes pattern = TestImage("pattern.png");
    const Bytes other = TestImage("other.png");
    const Bytes appIcon = TestImage("app.ico");
    ASSERT_FALSE(pattern.empty());
    ASSERT_FALSE(appIcon.empty());
    struct Case {
        const char* what;
        LPCSTR name;
        LPCSTR type;
        Bytes bytes;
    };
    const Case cases[] = {
        {"image by number", MAKEINTRESOURCEA(IDB_PATTERN), "PNG", pattern},
        {"image by #number", "#200", "PNG", pattern},
        {"type and name in any case", "logo", "png", pattern},
        {"type of its own", MAKEINTRESOURCEA(300), kKnobImageType, other},
        // The icon group's images, numbered from 1 in the order of the script's icon files.
        {"first icon image (a bitmap)", MAKEINTRESOURCEA(1), RT_ICON, IconFileImage(appIcon, 0)},
        {"second icon image (a PNG)", MAKEINTRESOURCEA(2), RT_ICON, IconFileImage(appIcon, 1)},
        {"next icon file's image", MAKEINTRESOURCEA(3), RT_ICON,
         IconFileImage(TestImage("masked.ico"), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRSRC found = FindResourceA(library_, c.name, c.type);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(ResourceBytes(library_, found), c.bytes);
    }
}

TEST_F(ResourcesTest, IconGroupIsTheSystemsDirectory) {
    HRSRC group = FindResourceA(library_, MAKEINTRESOURCEA(IDI_APP), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // Reserved, type 1, two images; per image width, height, colours, reserved, planes, bits,
    // byte count and the RT_ICON number.
    const Bytes appIcon = TestImage("app.ico");
    const auto size16 = static_cast<std::uint32_t>(IconFileImage(appIcon, 0).size());
    const auto size32 = static_cast<std::uint32_t>(IconFileImage(appIcon, 1).size());
    const Bytes expected = {0,
                            0,
                            1,
                            0,
                            2,
                            0,
                            16,
                            16,
                            0,
                            0,
                            1,
                            0,
                            32,
                            0,
                            static_cast<std::uint8_t>(size16),
                            static_cast<std::uint8_t>(size16 >> 8),
                            0,
                            0,
                            1,
                            0,
                            32,
                            32,
                            0,
                            0,
                            1,
                            0,
                            32,
                            0,
                            static_cast<std::uint8_t>(size32),
                            static_cast<std::uint8_t>(size32 >> 8),
                            0,
                            0,
                            2,
                            0};
    EXPECT_EQ(ResourceBytes(library_, group), expected);
}

TEST_F(ResourcesTest, DataCallsFollowTheSystemsConventions) {
    HRSRC found = FindResourceA(library_, MAKEINTRESOURCEA(IDB_PATTERN), "PNG");
    ASSERT_NE(found, nullptr);
    HGLOBAL data = LoadResource(library_, found);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(LockResource(data), static_cast<LPVOID>(data));
    EXPECT_EQ(LockResource(nullptr), nullptr);
    EXPECT_FALSE(FreeResource(data));
    // Resource data lives as long as the module: the same bytes at the same place again.
    EXPECT_EQ(LoadResource(library_, found), data);

    // A resource handed with another module's handle is none of that module's.
    SetLastError(0);
    EXPECT_EQ(LoadResource(nullptr, found), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(SizeofResource(nullptr, found), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ResourcesTest, EachModuleFindsOnlyItsOwn) {
    // The program and the library both have PNG 200, with other bytes.
    EXPECT_EQ(ResourceBytes(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_PATTERN), "PNG")),
              TestImage("other.png"));
    EXPECT_EQ(
        ResourceBytes(library_, FindResourceA(library_, MAKEINTRESOURCEA(IDB_PATTERN), "PNG")),
        TestImage("pattern.png"));
    EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(7), "PROGRAMDATA"), nullptr);
}

TEST_F(ResourcesTest, MissingResourcesFailQuietlyWithTheSystemsErrors) {
    const HMODULE noTable = GetModuleHandleA("libmarl_win32_gui.so");
    ASSERT_NE(noTable, nullptr);
    struct Case {
        const char* what;
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    };
    const Case cases[] = {
        {"no such name", library_, MAKEINTRESOURCEA(999), "PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no such text name", library_, "PATTERN", "PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"#number that is none", library_, "#201", "PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no such type", library_, MAKEINTRESOURCEA(IDB_PATTERN), "JPEG",
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"an icon image is no group", library_, MAKEINTRESOURCEA(1), RT_GROUP_ICON,
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the program's type, in the library", library_, MAKEINTRESOURCEA(7), "PROGRAMDATA",
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"the library's type, in the program", nullptr, MAKEINTRESOURCEA(300), kKnobImageType,
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"the library's name, in the program", nullptr, kLogoName, "PNG",
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a module without resources", noTable, MAKEINTRESOURCEA(IDB_PATTERN), "PNG",
         ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        SetLastError(0);
        const HRSRC found = FindResourceA(c.module, c.name, c.type);
        const DWORD error = GetLastError();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out + err, "");
    }
}

TEST_F(ResourcesTest, EntryPointFindsItsResourcesWithItsInstance) {
    using InstanceProc = HINSTANCE (*)();
    using SizeProc = DWORD (*)();
    auto instance = reinterpret_cast<InstanceProc>(
        reinterpret_cast<void*>(GetProcAddress(library_, "TestLibraryInstance")));
    auto size = reinterpret_cast<SizeProc>(
        reinterpret_cast<void*>(GetProcAddress(library_, "TestLibraryPatternSizeAtAttach")));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(instance(), library_);
    EXPECT_EQ(size(), TestImage("pattern.png").size());
}

TEST_F(ResourcesTest, UnloadedModuleHasNoResources) {
    const HMODULE gone = library_;
    ASSERT_TRUE(FreeLibrary(library_));
    library_ = nullptr;
    SetLastError(0);
    EXPECT_EQ(FindResourceA(gone, MAKEINTRESOURCEA(IDB_PATTERN), "PNG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

    library_ = LoadLibraryA(kTestLibraryPath);
    ASSERT_NE(library_, nullptr);
    EXPECT_NE(FindResourceA(library_, MAKEINTRESOURCEA(IDB_PATTERN), "PNG"), nullptr);
}

}  // namespace
}  // namespace gui::testing
