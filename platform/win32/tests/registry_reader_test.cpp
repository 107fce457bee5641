// Readers keep a hive file parsed between reads; whatever changes the file or its folder behind
// the layer's back shows at the next read that takes in the kernel's events. Each case runs with the folder watched and, as
// where inotify cannot be used, with the file's status looked at instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/src/registry_file.h"
#include "platform/win32/src/registry_watch.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using win32sim::fixtures::TempMachineRoot;
using win32sim::registry::ReaderCountsForTests;

constexpr char kKey[] = "SOFTWARE\\Marl\\Brindlebox";
constexpr char kFolder[] = "registry";
constexpr char kFile[] = "registry/HKEY_CURRENT_USER.reg";

// The store file's text with V = v; the same size for every v.
std::string Content(DWORD v) {
    char value[16];
    std::snprintf(value, sizeof(value), "%08x", static_cast<unsigned>(v));
    return std::string("[SOFTWARE\\Marl\\Brindlebox]\n\"V\"=dword:") + value + "\n";
}

// V as a reader sees it; 0 when it is missing.
DWORD ReadV() {
    DWORD data = 0, size = sizeof(data);
    const LONG result =
        RegGetValueA(HKEY_CURRENT_USER, kKey, "V", RRF_RT_DWORD, nullptr, &data, &size);
    if (result == ERROR_FILE_NOT_FOUND) return 0;
    EXPECT_EQ(result, ERROR_SUCCESS);
    return data;
}

// Puts text at path by renaming a finished file over it, as a writer in another process does.
void Replace(const TempMachineRoot& root, const std::string& path, const std::string& text) {
    root.Write(path + ".new", text);
    std::filesystem::rename(root.Host(path + ".new"), root.Host(path));
}

// Writes bytes over the file's own, keeping its size, with no truncation.
void Overwrite(const TempMachineRoot& root, const std::string& path, const std::string& text) {
    const int fd = ::open(root.Host(path).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class RegistryReaderTest : public ::testing::TestWithParam<bool> {
protected:
    // The events are taken in at every look here, so that whatever changed behind the layer's
    // back shows at the very next read (usually at most a millisecond later: see
    // RegistryTest.AChangeByHandShowsWithinAMillisecond).
    RegistryReaderTest() {
        win32sim::registry::EnableFolderWatchForTests(watched());
        win32sim::registry::SetEventIntervalForTests(0);
    }
    ~RegistryReaderTest() override {
        win32sim::registry::EnableFolderWatchForTests(true);
        win32sim::registry::SetEventIntervalForTests(-1);
    }

    bool watched() const { return GetParam(); }

    // Writes the store file with V = v and reads it until it is kept: with the watch at once,
    // by its status only once it is old (as one an earlier process left).
    void Keep(DWORD v) {
        root_.Write(kFile, Content(v));
        if (!watched()) root_.Age(kFile, std::chrono::hours(1));
        ASSERT_EQ(ReadV(), v);
        ExpectKept(v);
    }

    // Reads V again and checks that it came from what was kept: no parse, and no look at the
    // file's status while the folder is watched.
    void ExpectKept(DWORD v) {
        const auto before = ReaderCountsForTests();
        EXPECT_EQ(ReadV(), v);
        const auto after = ReaderCountsForTests();
        EXPECT_EQ(after.parses, before.parses);
        if (watched()) {
            EXPECT_EQ(after.stats, before.stats);
        }
    }

    TempMachineRoot root_;
};

INSTANTIATE_TEST_SUITE_P(WatchedOrNot, RegistryReaderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Watched" : "ByStatus";
                         });

TEST_P(RegistryReaderTest, AChangeBehindTheLayersBackShowsAtTheNextRead) {
    struct Case {
        const char* name;
        void (*change)(const TempMachineRoot& root);  // leaves V = 2, or no V (0)
        DWORD expected;
    };
    const Case cases[] = {
        {"file replaced by a rename",
         [](const TempMachineRoot& root) { Replace(root, kFile, Content(2)); }, 2},
        {"file rewritten whole with the same size",
         [](const TempMachineRoot& root) { root.Write(kFile, Content(2)); }, 2},
        {"file written over in place",
         [](const TempMachineRoot& root) { Overwrite(root, kFile, Content(2)); }, 2},
        {"file deleted",
         [](const TempMachineRoot& root) { std::filesystem::remove(root.Host(kFile)); }, 0},
        {"folder deleted",
         [](const TempMachineRoot& root) { std::filesystem::remove_all(root.Host(kFolder)); }, 0},
        {"folder deleted and made again",
         [](const TempMachineRoot& root) {
             std::filesystem::remove_all(root.Host(kFolder));
             root.Write(kFile, Content(2));
         },
         2},
        {"folder moved away and another made in its place",
         [](const TempMachineRoot& root) {
             std::filesystem::rename(root.Host(kFolder), root.Host("registry.old"));
             root.Write(kFile, Content(2));
         },
         2},
        {"folder replaced by a rename",
         [](const TempMachineRoot& root) {
             root.Write("registry.new/HKEY_CURRENT_USER.reg", Content(2));
             std::filesystem::rename(root.Host(kFolder), root.Host("registry.old"));
             std::filesystem::rename(root.Host("registry.new"), root.Host(kFolder));
         },
         2},
        {"machine root moved away and another made in its place",
         [](const TempMachineRoot& root) {
             std::filesystem::rename(root.path(), root.path() + ".old");
             root.Write(kFile, Content(2));
         },
         2},
    };
    const auto cleanUp = [this] {
        std::filesystem::remove_all(root_.Host("registry.old"));
        std::filesystem::remove_all(root_.path() + ".old");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cleanUp();
        Keep(1);
        c.change(root_);
        EXPECT_EQ(ReadV(), c.expected);
        // Whatever now stands at the folder's path is followed in turn.
        root_.Write(kFile, Content(3));
        EXPECT_EQ(ReadV(), 3u);
    }
    cleanUp();
}

TEST_P(RegistryReaderTest, AStoreFileMadeBehindTheLayersBackShowsAtTheNextRead) {
    EXPECT_EQ(ReadV(), 0u);  // no registry folder yet
    root_.MakeFolder(kFolder);
    EXPECT_EQ(ReadV(), 0u);
    if (watched()) ExpectKept(0);  // a missing file is only kept while the folder is watched
    Replace(root_, kFile, Content(2));
    EXPECT_EQ(ReadV(), 2u);
    if (watched()) ExpectKept(2);
}

TEST_P(RegistryReaderTest, TheMachineRootIsFollowedWhenItChanges) {
    Keep(1);
    {
        TempMachineRoot other;
        other.Write(kFile, Content(2));
        EXPECT_EQ(ReadV(), 2u);
        // The first root changes while it is not the one read.
        Overwrite(root_, kFile, Content(3));
    }
    win32sim::SetMachineRoot(root_.path());
    EXPECT_EQ(ReadV(), 3u);
    Overwrite(root_, kFile, Content(4));
    EXPECT_EQ(ReadV(), 4u);
}

// Many readers at once while another writer changes the file: a reader that looks after a
// change was complete sees it (or a later one), never what was kept before.
TEST_P(RegistryReaderTest, ReadersOnManyThreadsSeeEveryCompleteChange) {
    constexpr DWORD kChanges = 100;
    root_.Write(kFile, Content(1));
    std::atomic<DWORD> complete{1};
    std::atomic<bool> writing{true};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (writing.load()) {
                const DWORD before = complete.load();
                if (ReadV() < before) stale.fetch_add(1);
            }
        });
    }
    // Whole replacements only: a reader may meet a write in place half done.
    for (DWORD v = 2; v <= kChanges; ++v) {
        Replace(root_, kFile, Content(v));
        complete.store(v);
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(ReadV(), kChanges);
}

}  // namespace
