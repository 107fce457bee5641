// The library's shut-down and start-up around the status monitor.
#include "driver/asio/control/library_state.h"

#include <gtest/gtest.h>

#include "driver/asio/control/library_thread.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"

namespace controltest {
namespace {

class LibraryStateTest : public MixerMachineTest {};

// Shut-down runs under the loader's lock and waits for nothing: a thread of the library still
// running (only possible while the process ends with it) keeps the lock; without one the lock
// goes.
TEST_F(LibraryStateTest, ShutDownKeepsTheListLockForARunningMonitorAndWaitsForNothing) {
    for (bool withMixer : {false, true}) {
        SCOPED_TRACE(withMixer ? "with a mixer" : "without a mixer");
        if (withMixer) PlugMixer();
        MX4_handle_t h = Open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(uRunningMonitorThreads(), 1);
        const DWORD before = GetTickCount();

        EXPECT_FALSE(uLibraryShutdown());
        EXPECT_EQ(GetTickCount(), before);  // not even virtual time passed
        EXPECT_TRUE(uIsLibraryShuttingDown());
        EXPECT_TRUE(uWrapperListLockExists());
        // The monitor sees the flag at its next pass and ends on its own.
        ASSERT_TRUE(WaitFor([] { return uRunningLibraryThreads() == 0; }));
        EXPECT_EQ(log_->Count("Brindlebox: End ASIO event notification thread\n"),
                  withMixer ? 2 : 1);
        Close(h);

        EXPECT_TRUE(uLibraryShutdown());
        EXPECT_FALSE(uWrapperListLockExists());
        EXPECT_EQ(MX4_open(), nullptr);  // no wrapper outside the library's lifetime

        uLibraryStartup();
        EXPECT_FALSE(uIsLibraryShuttingDown());
        EXPECT_TRUE(uWrapperListLockExists());
        EXPECT_EQ(uRegisteredWrapperCount(), 0);
        EXPECT_EQ(uRecordedMonitorThreadId(), 0u);
    }
}

}  // namespace
}  // namespace controltest
