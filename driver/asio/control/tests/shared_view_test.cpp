// A wrapper's view of the shared status block against its handle being closed and re-opened on
// another thread: every reader keeps the view it obtained mapped until it lets go of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"
#include "platform/kernel/memory.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"

namespace controltest {
namespace {

constexpr int kReaders = 3;
constexpr int kCycles = 300;
constexpr DWORD kThreadsEndMs = 60000;

// One line of every page of the block and its last byte, read through the view a reader holds.
unsigned ReadWholeBlock(const volatile isopump::AsioInfo* view) {
    const auto* bytes = reinterpret_cast<const volatile std::uint8_t*>(view);
    unsigned sum = 0;
    for (std::size_t at = 0; at < sizeof(isopump::AsioInfo); at += 64) sum += bytes[at];
    return sum + bytes[sizeof(isopump::AsioInfo) - 1];
}

struct Shared {
    DeviceWrapper* wrapper = nullptr;
    void (*cycle)(DeviceWrapper*) = nullptr;
    std::atomic<bool> closerDone{false};
    std::atomic<int> readersStarted{0};
    std::atomic<long> viewsRead{0};
};

DWORD WINAPI Reader(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    shared->readersStarted.fetch_add(1);
    long read = 0;
    do {
        // Three passes over one view: long enough for a close on the other thread to land
        // while it is held.
        if (auto view = GetAsioInfo(shared->wrapper)) {
            for (int pass = 0; pass < 3; ++pass) ReadWholeBlock(SharedView(view));
            ++read;
        }
    } while (!shared->closerDone.load());
    shared->viewsRead.fetch_add(read);
    return 0;
}

DWORD WINAPI Closer(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    while (shared->readersStarted.load() < kReaders) {
    }
    for (int i = 0; i < kCycles; ++i) {
        shared->cycle(shared->wrapper);
        // Maps the new connection's view, so that the readers meet both kinds of change: a view
        // going away and a view coming back.
        GetAsioInfo(shared->wrapper);
    }
    shared->closerDone.store(true);
    return 0;
}

class SharedViewTest : public MixerMachineTest {};

// One thread, step by step: the connection a wrapper lets go of stays open, its view mapped,
// while any reader holds a view obtained through the wrapper; a hold taken after sees the new
// connection only, and the last hold dropped closes the old one.
TEST_F(SharedViewTest, AReplacedConnectionClosesWhenItsLastReaderLetsGo) {
    PlugMixer();
    struct Case {
        const char* name;
        void (*replace)(DeviceWrapper*);
    };
    const std::vector<Case> cases = {
        {"closed", [](DeviceWrapper* w) { CloseDeviceHandle(w); }},
        {"re-opened", [](DeviceWrapper* w) { ReopenDeviceHandle(w); }},
        {"stale", [](DeviceWrapper* w) {
             // The kernel's mark as a departing instance sets it; the wrapper drops the handle
             // and looks the block up on a new connection.
             SharedView(GetAsioInfo(w))->isStale = 1;
             AsioInfoView fresh = GetAsioInfo(w);
             ASSERT_TRUE(fresh);
             SharedView(fresh)->isStale = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t kernelViews = kernel::OutstandingViews();
        DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(wrapper, nullptr);
        AsioInfoView first = GetAsioInfo(wrapper);
        AsioInfoView second = GetAsioInfo(wrapper);
        ASSERT_TRUE(first);
        ASSERT_EQ(second.get(), first.get());
        const std::uint32_t hidiCount = SharedView(first)->hidiInputCount;
        const std::size_t connectionViews = kernel::OutstandingViews() - kernelViews;

        c.replace(wrapper);
        // Still mapped: the block reads as before, through the views held from before.
        EXPECT_EQ(SharedView(first)->hidiInputCount, hidiCount);
        AsioInfoView after = GetAsioInfo(wrapper);  // maps the new connection's block
        ASSERT_TRUE(after);
        EXPECT_NE(after.get(), first.get());
        EXPECT_EQ(kernel::OutstandingViews() - kernelViews, 2 * connectionViews);

        first.reset();
        EXPECT_EQ(SharedView(second)->hidiInputCount, hidiCount);
        EXPECT_EQ(kernel::OutstandingViews() - kernelViews, 2 * connectionViews);
        second.reset();
        EXPECT_EQ(kernel::OutstandingViews() - kernelViews, 2 * connectionViews);
        after.reset();  // the wrapper's last reader: the old connection closes
        EXPECT_EQ(kernel::OutstandingViews() - kernelViews, connectionViews);

        DeleteDeviceWrapper(wrapper);
        EXPECT_EQ(kernel::OutstandingViews(), kernelViews);
    }
}

TEST_F(SharedViewTest, AViewOutlivesTheCloseOfItsHandleWhileAReaderHoldsIt) {
    PlugMixer();
    struct Case {
        const char* name;
        void (*cycle)(DeviceWrapper*);
    };
    const std::vector<Case> cases = {
        {"re-opened", [](DeviceWrapper* w) { ReopenDeviceHandle(w); }},
        {"closed, then re-opened",
         [](DeviceWrapper* w) {
             CloseDeviceHandle(w);
             ReopenDeviceHandle(w);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t kernelViews = kernel::OutstandingViews();
        Shared shared;
        shared.wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(shared.wrapper, nullptr);
        shared.cycle = c.cycle;
        ASSERT_TRUE(GetAsioInfo(shared.wrapper));

        std::vector<HANDLE> threads;
        for (int i = 0; i < kReaders; ++i)
            threads.push_back(CreateThread(nullptr, 0, Reader, &shared, 0, nullptr));
        threads.push_back(CreateThread(nullptr, 0, Closer, &shared, 0, nullptr));
        for (HANDLE thread : threads) ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                         kThreadsEndMs),
                  WAIT_OBJECT_0);
        for (HANDLE thread : threads) CloseHandle(thread);
        EXPECT_GT(shared.viewsRead.load(), 0);

        // Every connection the closer replaced is closed by now: the wrapper holds one view.
        EXPECT_EQ(kernel::OutstandingViews(), kernelViews + 1);
        DeleteDeviceWrapper(shared.wrapper);
        EXPECT_EQ(kernel::OutstandingViews(), kernelViews);
    }
}

}  // namespace
}  // namespace controltest
