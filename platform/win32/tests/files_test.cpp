// Included first on purpose: the fopen mapping must survive <cstdio> and friends included later.
#include "platform/win32/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock/objects.h"
#include "platform/win32/sync.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

constexpr DWORD kGarbageError = 0xDEADu;

class FilesTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override { root_.MakeFolder("c/Temp"); }

    // Opens with the last error spoiled first, so that a success that sets it is seen.
    static HANDLE Open(const char* path, DWORD access, DWORD disposition) {
        SetLastError(kGarbageError);
        return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static std::string ReadAll(HANDLE file) {
        std::string text;
        char buffer[64];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            text.append(buffer, read);
        return text;
    }
};

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsTheSystemDoes) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD lastError;
        const char* contentAfter;  // null: no file afterwards
    };
    const Case cases[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " existing" : " absent"));
        std::remove(root_.Host("c/Temp/file.bin").c_str());
        if (c.exists) root_.Write("c/Temp/file.bin", "old");
        HANDLE file = Open("C:\\TEMP\\file.bin", GENERIC_READ | GENERIC_WRITE, c.disposition);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        EXPECT_EQ(root_.Exists("c/Temp/file.bin"), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(root_.Read("c/Temp/file.bin"), c.contentAfter);
        }
    }
}

TEST_F(FilesTest, OpenFailuresSetTheSystemsErrors) {
    struct Case {
        const char* path;
        DWORD access;
        DWORD disposition;
        DWORD lastError;
    };
    const Case cases[] = {
        {"c:\\temp\\missing\\x.log", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"c:\\temp\\missing\\x.log", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"c:\\temp", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"c:\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"c:\\temp\\x.log", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {"c:\\temp\\x.log", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {"c:\\temp\\x|y", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"q:\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.lastError);
    }
}

TEST_F(FilesTest, ReadsWritesAndMovesTheFilePointer) {
    HANDLE file = Open("c:\\temp\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    ASSERT_TRUE(FlushFileBuffers(file));

    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_EQ(ReadAll(file), "world");
    DWORD read = 1;
    char byte;
    EXPECT_TRUE(ReadFile(file, &byte, 1, &read, nullptr));  // at the end: success, nothing
    EXPECT_EQ(read, 0u);

    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(file, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), 0u);
    EXPECT_EQ(high, 0);

    OVERLAPPED at{};
    at.Offset = 6;
    char five[5];
    ASSERT_TRUE(ReadFile(file, five, 5, nullptr, &at));
    EXPECT_EQ(std::string(five, 5), "world");
    EXPECT_EQ(at.InternalHigh, 5u);
    at.Offset = 11;
    EXPECT_FALSE(ReadFile(file, five, 5, nullptr, &at));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    at.Offset = 0;
    ASSERT_TRUE(WriteFile(file, "J", 1, nullptr, &at));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(root_.Read("c/Temp/data.bin"), "Jello world");
}

// A second open of a file that is open already: it gets in only when each open shares the
// kinds of access the other has; a refused one changes nothing, not even by its disposition.
TEST_F(FilesTest, SecondOpensMeetTheShareModesOfTheFirst) {
    constexpr DWORD kRead = FILE_SHARE_READ;
    constexpr DWORD kReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Open {
        DWORD access;
        DWORD share;
    };
    struct Case {
        const char* name;
        Open first;
        Open second;
        DWORD disposition;
        bool opens;
    };
    const Case cases[] = {
        {"readers sharing reading", {GENERIC_READ, kRead}, {GENERIC_READ, kRead}, OPEN_EXISTING,
         true},
        {"writer after a reader not sharing writing", {GENERIC_READ, kRead},
         {GENERIC_WRITE, kReadWrite}, OPEN_EXISTING, false},
        {"reader not sharing the first's writing", {GENERIC_WRITE, kReadWrite},
         {GENERIC_READ, kRead}, OPEN_EXISTING, false},
        {"anything after an open sharing nothing", {GENERIC_READ, 0}, {GENERIC_READ, kAll},
         OPEN_EXISTING, false},
        {"appenders sharing writing", {FILE_APPEND_DATA, kReadWrite},
         {FILE_APPEND_DATA, kReadWrite}, OPEN_ALWAYS, true},
        {"appender after a writer not sharing writing", {GENERIC_WRITE, kRead},
         {FILE_APPEND_DATA, kAll}, OPEN_ALWAYS, false},
        {"truncating a file another open does not share writing", {GENERIC_READ, kRead},
         {GENERIC_WRITE, kAll}, CREATE_ALWAYS, false},
        {"truncating a file shared for writing", {GENERIC_READ, kReadWrite},
         {GENERIC_WRITE, kAll}, CREATE_ALWAYS, true},
        {"deleter after an open not sharing deletion", {GENERIC_READ, kReadWrite},
         {DELETE, kAll}, OPEN_EXISTING, false},
        {"attributes only", {GENERIC_READ, 0}, {0, 0}, OPEN_EXISTING, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root_.Write("c/Temp/shared.txt", "old");
        HANDLE first = CreateFileA("c:\\temp\\shared.txt", c.first.access, c.first.share, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(kGarbageError);
        HANDLE second = CreateFileA("c:\\temp\\shared.txt", c.second.access, c.second.share,
                                    nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens);
        if (second != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(second));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(root_.Read("c/Temp/shared.txt"), "old");
        }
        EXPECT_TRUE(CloseHandle(first));
        // Once the first is closed, the second's open goes through.
        HANDLE again = CreateFileA("c:\\temp\\shared.txt", c.second.access, c.second.share,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        if (again != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(again));
        }
    }
}

// Handles opened for appending alone write at the end of the file, whatever the other handles
// wrote meanwhile; a handle that writes at its own file pointer overwrites instead.
TEST_F(FilesTest, AppendOnlyHandlesWriteAtTheEnd) {
    HANDLE one = Open("c:\\temp\\log.txt", FILE_APPEND_DATA, CREATE_ALWAYS);
    HANDLE two = Open("c:\\temp\\log.txt", FILE_APPEND_DATA, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE positioned = Open("c:\\temp\\log.txt", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(one, INVALID_HANDLE_VALUE);
    ASSERT_NE(two, INVALID_HANDLE_VALUE);
    ASSERT_NE(positioned, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(one, "one\n", 4, &written, nullptr));
    EXPECT_TRUE(WriteFile(two, "two\n", 4, &written, nullptr));
    EXPECT_TRUE(WriteFile(one, "three\n", 6, &written, nullptr));
    EXPECT_EQ(root_.Read("c/Temp/log.txt"), "one\ntwo\nthree\n");
    EXPECT_TRUE(WriteFile(positioned, "ONE", 3, &written, nullptr));
    EXPECT_EQ(root_.Read("c/Temp/log.txt"), "ONE\ntwo\nthree\n");
    EXPECT_TRUE(WriteFile(two, "four\n", 5, &written, nullptr));
    EXPECT_EQ(root_.Read("c/Temp/log.txt"), "ONE\ntwo\nthree\nfour\n");
    for (HANDLE h : {one, two, positioned}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FilesTest, HandlesAllowOnlyTheirAccess) {
    root_.Write("c/Temp/data.bin", "abc");
    HANDLE reader = Open("c:\\temp\\data.bin", GENERIC_READ, OPEN_EXISTING);
    HANDLE writer = Open("c:\\temp\\data.bin", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD count = 0;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(reader, buffer, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(writer));

    EXPECT_FALSE(ReadFile(reader, buffer, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(reader, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, FileHandlesLiveInTheProcessHandleTable) {
    const std::size_t before = machine::OpenHandleCount();
    HANDLE file = Open("c:\\temp\\x.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::OpenHandleCount(), before + 1);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(machine::OpenHandleCount(), before);
}

TEST_F(FilesTest, DeletingFilesAndFolders) {
    root_.Write("c/Temp/Sub/inner.txt", "x");
    struct Case {
        BOOL (*operation)(LPCSTR);
        const char* path;
        DWORD lastError;  // ERROR_SUCCESS: the call succeeds
    };
    const Case cases[] = {
        {RemoveDirectoryA, "c:\\temp\\sub", ERROR_DIR_NOT_EMPTY},
        {RemoveDirectoryA, "c:\\temp\\sub\\inner.txt", ERROR_DIRECTORY},
        {DeleteFileA, "c:\\temp\\sub", ERROR_ACCESS_DENIED},
        {DeleteFileA, "c:\\temp\\SUB\\INNER.TXT", ERROR_SUCCESS},
        {DeleteFileA, "c:\\temp\\sub\\inner.txt", ERROR_FILE_NOT_FOUND},
        {DeleteFileA, "c:\\temp\\nowhere\\inner.txt", ERROR_PATH_NOT_FOUND},
        {RemoveDirectoryA, "c:\\temp\\sub", ERROR_SUCCESS},
        {RemoveDirectoryA, "c:\\temp\\sub", ERROR_FILE_NOT_FOUND},
        {RemoveDirectoryA, "c:\\", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetLastError(kGarbageError);
        const BOOL ok = c.operation(c.path);
        EXPECT_EQ(ok, c.lastError == ERROR_SUCCESS ? TRUE : FALSE);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.lastError);
        }
    }
}

TEST_F(FilesTest, CreatingFolders) {
    EXPECT_TRUE(CreateDirectoryA("c:\\temp\\MarlAsioLog", nullptr));
    EXPECT_TRUE(root_.Exists("c/Temp/MarlAsioLog"));
    EXPECT_FALSE(CreateDirectoryA("C:\\TEMP\\marlasiolog", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryA("c:\\temp\\a\\b", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, AttributesTellFilesFoldersAndAbsence) {
    root_.Write("c/Temp/MarlEnableDebugLog.flag", "");
    root_.Write("c/Temp/locked.txt", "");
    ::chmod(root_.Host("c/Temp/locked.txt").c_str(), 0444);
    struct Case {
        const char* path;
        DWORD attributes;
        DWORD lastError;
    };
    const Case cases[] = {
        {"c:\\temp\\marlenabledebuglog.flag", FILE_ATTRIBUTE_NORMAL, 0},
        {"c:\\temp\\locked.txt", FILE_ATTRIBUTE_READONLY, 0},
        {"c:\\TEMP", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"c:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"c:\\temp\\absent.flag", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"c:\\nowhere\\absent.flag", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.path), c.attributes);
        EXPECT_EQ(GetLastError(), c.lastError);
    }
}

// 100-nanosecond intervals since 1601-01-01.
std::uint64_t Intervals(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST_F(FilesTest, ExtendedAttributesTellSizeAndLastWrite) {
    root_.Write("c/Temp/old.log", "12345");
    root_.Age("c/Temp/old.log", std::chrono::hours(1));
    root_.Write("c/Temp/new.log", "");
    WIN32_FILE_ATTRIBUTE_DATA oldFile{}, newFile{}, folder{};
    ASSERT_TRUE(GetFileAttributesExA("c:\\temp\\old.log", GetFileExInfoStandard, &oldFile));
    ASSERT_TRUE(GetFileAttributesExA("c:\\temp\\new.log", GetFileExInfoStandard, &newFile));
    ASSERT_TRUE(GetFileAttributesExA("c:\\temp", GetFileExInfoStandard, &folder));
    EXPECT_EQ(oldFile.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(oldFile.nFileSizeLow, 5u);
    EXPECT_EQ(oldFile.nFileSizeHigh, 0u);
    constexpr std::uint64_t kHour = 36000000000ull;
    const std::uint64_t age =
        Intervals(newFile.ftLastWriteTime) - Intervals(oldFile.ftLastWriteTime);
    // The host stamps writes to its scheduler tick: the writes lay a moment apart, not a minute.
    EXPECT_GT(age, kHour - kHour / 60);
    EXPECT_LT(age, kHour + kHour / 60);
    EXPECT_LE(Intervals(newFile.ftCreationTime), Intervals(newFile.ftLastWriteTime));
    EXPECT_EQ(folder.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);

    SetLastError(0);
    EXPECT_FALSE(GetFileAttributesExA("c:\\temp\\absent.log", GetFileExInfoStandard, &folder));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(GetFileAttributesExA("c:\\temp\\old.log", GetFileExMaxInfoLevel, &folder));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, DevicePathsWithoutADeviceAreNotFound) {
    // Device paths go to the kernel's devices (the machine's tests open real ones); with no
    // device behind the path the open fails as the system's does.
    const char kDevice[] = "\\\\?\\usb#vid_0000&pid_0000#0#{aba6becf-a420-4a2e-8959-40b1c5b1fe4a}";
    EXPECT_EQ(Open(kDevice, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, FopenWorksOnWindowsPaths) {
    FILE* out = fopen("c:\\temp\\Log.txt", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("line\n", out);
    std::fclose(out);
    EXPECT_EQ(root_.Read("c/Temp/Log.txt"), "line\n");

    FILE* in = std::fopen("C:\\TEMP\\LOG.TXT", "rt");  // std:: resolves to the same mapping
    ASSERT_NE(in, nullptr);
    char text[16] = {};
    EXPECT_NE(std::fgets(text, sizeof(text), in), nullptr);
    EXPECT_STREQ(text, "line\n");
    std::fclose(in);

    errno = 0;
    EXPECT_EQ(fopen("c:\\temp\\MarlAsioLog\\x.log", "w"), nullptr);  // folders are not made
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(root_.Exists("c/Temp/MarlAsioLog"));
    EXPECT_EQ(fopen("c:\\temp", "r"), nullptr);
    EXPECT_EQ(fopen("c:\\temp\\x.log", "q"), nullptr);
}

}  // namespace
