// The test library's script compiled by the MinGW resource compiler as well (when the build
// found it): every resource it made must be in the library with the same bytes, and the
// library must have no others. This checks the layouts (dialog templates, icon directories)
// against what the system's tools write.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/gui/rc/compiler.h"
#include "platform/win32/gui/tests/resource_library_fixture.h"

namespace gui::testing {
namespace {

// A type or name of a compiled resource file: 0xFFFF and a number, or a UTF-16 text.
struct ResId {
    bool isNumber = false;
    std::uint16_t number = 0;
    std::string text;

    LPCSTR AsArgument() const { return isNumber ? MAKEINTRESOURCEA(number) : text.c_str(); }
    std::string Describe() const { return isNumber ? std::to_string(number) : text; }
};

struct ResEntry {
    ResId type;
    ResId name;
    Bytes data;
};

// A compiled resource file: records of data size, header size, type, name (then 4-byte
// alignment), data version, memory flags, language, version, characteristics, and the data,
// each record 4-byte aligned. The first record is empty.
bool ReadResFile(const Bytes& file, std::vector<ResEntry>* entries) {
    std::size_t at = 0;
    auto word = [&](std::size_t p) {
        return static_cast<std::uint16_t>(file[p] | file[p + 1] << 8);
    };
    auto dword = [&](std::size_t p) {
        return static_cast<std::uint32_t>(word(p) | word(p + 2) << 16);
    };
    auto id = [&](std::size_t* p, std::size_t end, ResId* out) {
        if (*p + 2 > end) return false;
        if (word(*p) == 0xFFFF) {
            if (*p + 4 > end) return false;
            out->isNumber = true;
            out->number = word(*p + 2);
            *p += 4;
            return true;
        }
        for (; *p + 2 <= end; *p += 2) {
            const std::uint16_t unit = word(*p);
            if (unit == 0) {
                *p += 2;
                return true;
            }
            if (unit > 0x7F) return false;  // the test's names are ASCII
            out->text.push_back(static_cast<char>(unit));
        }
        return false;
    };
    while (at + 8 <= file.size()) {
        const std::uint32_t dataSize = dword(at);
        const std::uint32_t headerSize = dword(at + 4);
        const std::size_t headerEnd = at + headerSize;
        if (headerSize < 8 || headerEnd > file.size() || dataSize > file.size() - headerEnd)
            return false;
        ResEntry entry;
        std::size_t p = at + 8;
        if (!id(&p, headerEnd, &entry.type) || !id(&p, headerEnd, &entry.name)) return false;
        if (dataSize > 0) {
            entry.data.assign(file.begin() + static_cast<long>(headerEnd),
                              file.begin() + static_cast<long>(headerEnd + dataSize));
            entries->push_back(std::move(entry));
        }
        at = (headerEnd + dataSize + 3) & ~static_cast<std::size_t>(3);
    }
    return at >= file.size();
}

using WindresCompareTest = ResourceLibraryTest;

TEST_F(WindresCompareTest, BothCompilersMakeTheSameResources) {
#ifndef TEST_WINDRES_RES
    GTEST_SKIP() << "no MinGW resource compiler on this machine";
#else
    std::vector<ResEntry> theirs;
    ASSERT_TRUE(ReadResFile(ReadHostFile(TEST_WINDRES_RES), &theirs));
    ASSERT_FALSE(theirs.empty());
    for (const ResEntry& e : theirs) {
        SCOPED_TRACE("type " + e.type.Describe() + " name " + e.name.Describe());
        HRSRC found = FindResourceA(library_, e.name.AsArgument(), e.type.AsArgument());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(ResourceBytes(library_, found), e.data);
    }
    rc::CompileResult ours;
    std::string error;
    ASSERT_TRUE(rc::Compile(
        {std::string(TEST_RESOURCES_DIR) + "/test_library.rc", {TEST_IMAGES_DIR}}, &ours, &error))
        << error;
    EXPECT_EQ(ours.resources.size(), theirs.size());
#endif
}

}  // namespace
}  // namespace gui::testing
