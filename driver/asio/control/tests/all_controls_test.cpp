// The all-controls protocol tick by tick, as the control panel's background thread drives it
// every 400 ms.
#include "driver/asio/control/all_controls.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Tick {
    DWORD now;
    bool connected;
    bool afterFirmwareUpdate;
    bool answered;  // a control change has arrived since the previous tick
    bool sendFails;
    bool expectRequest;
};

TEST(AllControlsTest, RequestsOnConnectionAndRepeatsUntilAnswered) {
    const Tick ticks[] = {
        {0, false, false, false, false, false},    // not connected: nothing
        {400, true, false, false, false, true},    // connected: request
        {800, true, false, false, false, false},   // waiting for the answer
        {2400, true, false, false, false, false},  // 2000 ms since: not more than 2000
        {2800, true, false, false, false, true},   // unanswered for over 2 s: again
        {3200, true, false, true, false, false},   // answered: no more repeats
        {9200, true, false, false, false, false},
        {9600, false, false, false, false, false},  // gone: forgotten
        {10000, true, false, false, true, true},    // back: the request fails
        {10400, true, false, false, false, true},   // and is tried again
        {10800, true, false, true, false, false},
        {11200, true, true, false, false, true},  // after a firmware update: again
    };
    AAllControlsRequester requester;
    auto state = std::make_unique<ControlPanelHidiState>();
    for (const Tick& t : ticks) {
        if (t.answered) state->allControlsRequestTime = 0;
        const bool due = requester.IsRequestDue(t.connected, t.afterFirmwareUpdate, t.now,
                                                state->allControlsRequestTime.load());
        EXPECT_EQ(due, t.expectRequest) << "tick at " << t.now;
        if (due) requester.RequestSent(!t.sendFails, t.now, *state);
    }
}

TEST(AllControlsTest, ARequestAtTickZeroStillCountsAsUnanswered) {
    AAllControlsRequester requester;
    auto state = std::make_unique<ControlPanelHidiState>();
    ASSERT_TRUE(requester.IsRequestDue(true, false, 0, 0));
    requester.RequestSent(true, 0, *state);
    EXPECT_NE(state->allControlsRequestTime.load(), 0u);
    EXPECT_TRUE(requester.IsRequestDue(true, false, 2100, state->allControlsRequestTime.load()));
}

}  // namespace
