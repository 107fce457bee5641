// The library's shut-down and start-up around the status monitor.
#include "driver/asio/control/library_state.h"

#include <gtest/gtest.h>

#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"

namespace controltest {
namespace {

class LibraryStateTest : public MixerMachineTest {};

TEST_F(LibraryStateTest, ShutDownEndsTheMonitorBeforeTheListLockGoes) {
    for (bool withMixer : {false, true}) {
        SCOPED_TRACE(withMixer ? "with a mixer" : "without a mixer");
        if (withMixer) PlugMixer();
        MX4_handle_t h = Open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(uRunningMonitorThreads(), 1);
        const std::size_t before = log_->Size();

        uLibraryShutdown();
        EXPECT_TRUE(uIsLibraryShuttingDown());
        EXPECT_EQ(uRunningMonitorThreads(), 0);
        EXPECT_FALSE(uWrapperListLockExists());
        const std::string logged = log_->Since(before);
        EXPECT_LT(logged.find("Brindlebox: End ASIO event notification thread\n"),
                  logged.find("Brindlebox: Deleting critical section\n"));
        EXPECT_EQ(MX4_open(), nullptr);  // no wrapper outside the library's lifetime

        uLibraryStartup();
        EXPECT_FALSE(uIsLibraryShuttingDown());
        EXPECT_TRUE(uWrapperListLockExists());
        EXPECT_EQ(log_->Count("Brindlebox: Creating critical section\n"), withMixer ? 2 : 1);
        Close(h);  // the handle outlived the library's first life; the list is empty again
        EXPECT_EQ(uRegisteredWrapperCount(), 0);
        EXPECT_EQ(uRecordedMonitorThreadId(), 0u);
    }
}

}  // namespace
}  // namespace controltest
