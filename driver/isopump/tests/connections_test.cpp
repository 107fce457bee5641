// Client connections and the control codes that set them up and tear them down.
#include <algorithm>

#include "driver/isopump/tests/isopump_fixture.h"
#include "platform/clock/thread.h"

namespace isopumptest {
namespace {

using namespace isopump;

TEST_F(IsopumpTest, ClientIdsGrowByOneForEachOpen) {
    PlugMixer();
    HANDLE a = Open();
    HANDLE b = Open();
    std::uint32_t first = ClientId(a);
    EXPECT_EQ(ClientId(b), first + 1);
    Close(a);
    Close(b);
    EXPECT_EQ(ClientId(Open()), first + 2);
}

TEST_F(IsopumpTest, SlotIndicesAreReusedLowestFirst) {
    PlugMixer();
    HANDLE h[4];
    for (int i = 0; i < 3; ++i) {
        h[i] = Open();
        InitBuffersOutput out{};
        ASSERT_EQ(InitBuffers(h[i], &out), 0u);
        EXPECT_EQ(out.clientSlotIndex, std::uint32_t(i));
    }
    ASSERT_EQ(Control(h[0], kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0), 0u);
    h[3] = Open();
    InitBuffersOutput out{};
    ASSERT_EQ(InitBuffers(h[3], &out), 0u);
    EXPECT_EQ(out.clientSlotIndex, 0u);
    ASSERT_EQ(InitBuffers(h[0], &out), 0u);  // the disposed handle may register again
    EXPECT_EQ(out.clientSlotIndex, 3u);
}

TEST_F(IsopumpTest, InitBuffersOncePerConnectionUntilDisposed) {
    PlugMixer();
    HANDLE h = Open();
    InitBuffersOutput out{};
    ASSERT_EQ(InitBuffers(h, &out), 0u);
    auto* info = reinterpret_cast<AsioInfo*>(out.asioInfo);
    EXPECT_EQ(Copy(info->isStreamingEnabled), 1u);
    EXPECT_LT(out.recordBuffers, 1ull << 32);  // low views, for 32-bit clients
    EXPECT_EQ(InitBuffers(h, &out), DWORD(ERROR_INVALID_FUNCTION));
    ASSERT_EQ(Control(h, kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(InitBuffers(h, &out), 0u);

    // With a 35-byte output the views are made before the output is found too short: the
    // connection then counts as having buffers until it is disposed.
    HANDLE g = Open();
    EXPECT_EQ(InitBuffers(g, &out, nullptr, 35), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(InitBuffers(g, &out), DWORD(ERROR_INVALID_FUNCTION));
    ASSERT_EQ(Control(g, kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(InitBuffers(g, &out), 0u);
    EXPECT_EQ(out.clientSlotIndex, 1u);

    // A handle that is no event fails with the lookup's status and leaves no record: the
    // streaming flag cannot be read and no slot is taken. The views stay, as after any failure
    // past the mapping, until the handle is disposed.
    HANDLE k = Open();
    InitBuffersInput bogus{0x1234};
    EXPECT_EQ(Control(k, kIoCtlInitBuffers, &bogus, sizeof bogus, &out, sizeof out),
              DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Message(k, kMsgClientStreaming, kModeGet), DWORD(ERROR_INTERNAL_ERROR));
    EXPECT_EQ(InitBuffers(k, &out), DWORD(ERROR_INVALID_FUNCTION));
    ASSERT_EQ(Control(k, kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(InitBuffers(k, &out), 0u);
    EXPECT_EQ(out.clientSlotIndex, 2u);
    EXPECT_EQ(Message(k, kMsgClientStreaming, kModeGet), 0u);
}

TEST_F(IsopumpTest, OneHundredBufferClientsAtMost) {
    PlugMixer();
    std::vector<HANDLE> clients;
    for (std::uint32_t i = 0; i < kMaxBufferClients; ++i) {
        clients.push_back(Open());
        InitBuffersOutput out{};
        ASSERT_EQ(InitBuffers(clients.back(), &out), 0u) << i;
        ASSERT_EQ(out.clientSlotIndex, i);
    }
    HANDLE extra = Open();
    InitBuffersOutput out{};
    EXPECT_EQ(InitBuffers(extra, &out), DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(Message(extra, kMsgClientStreaming, kModeGet), DWORD(ERROR_INTERNAL_ERROR));
    // The hundred registrations are intact.
    for (HANDLE h : clients) {
        ASSERT_EQ(Value(h, kMsgClientStreaming, kModeSet, 1), 0u);
        std::uint8_t reply[64] = {};
        ASSERT_EQ(Message(h, kMsgClientStreaming, kModeGet, nullptr, 0, reply), 0u);
        EXPECT_EQ(reply[0], 1);
    }
    // A place given up goes to the refused handle, which needs no disposing first.
    ASSERT_EQ(Control(clients[42], kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0), 0u);
    ASSERT_EQ(InitBuffers(extra, &out), 0u);
    EXPECT_EQ(out.clientSlotIndex, 42u);
    EXPECT_EQ(InitBuffers(Open(), &out), DWORD(ERROR_INVALID_FUNCTION));
}

// kIoCtlInitBuffers from two threads at once, started together.
struct RacingRegistration {
    HANDLE handle = nullptr;
    HANDLE event = nullptr;
    HANDLE start = nullptr;
    DWORD error = 0;
    InitBuffersOutput out{};
};

DWORD WINAPI RegisterWhenStarted(LPVOID parameter) {
    auto* r = static_cast<RacingRegistration*>(parameter);
    WaitForSingleObject(r->start, INFINITE);
    InitBuffersInput in{reinterpret_cast<std::uint64_t>(r->event)};
    r->error =
        IsopumpTest::Control(r->handle, kIoCtlInitBuffers, &in, sizeof in, &r->out, sizeof r->out);
    return 0;
}

// Runs two registrations at once; the errors, in thread order.
void Race(RacingRegistration (&racers)[2]) {
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        racers[i].start = start;
        threads[i] = CreateThread(nullptr, 0, RegisterWhenStarted, &racers[i], 0, nullptr);
    }
    SetEvent(start);
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 10000), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(start);
}

TEST_F(IsopumpTest, RegistrationsRacingForTheLastPlace) {
    PlugMixer();
    HANDLE monitor = Open();
    AsioInfo* info = StatusBlock(monitor);
    for (std::uint32_t i = 0; i + 1 < kMaxBufferClients; ++i) {
        InitBuffersOutput out{};
        ASSERT_EQ(InitBuffers(Open(), &out), 0u) << i;
    }
    const std::size_t views = kernel::OutstandingViews();
    // Two handles race for the last place: one gets it, the other is refused and keeps nothing.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        RacingRegistration racers[2] = {{Open(), CreateEventA(nullptr, TRUE, FALSE, nullptr)},
                                        {Open(), CreateEventA(nullptr, TRUE, FALSE, nullptr)}};
        Race(racers);
        int winner = racers[0].error == 0 ? 0 : 1;
        EXPECT_EQ(racers[winner].error, 0u);
        EXPECT_EQ(racers[1 - winner].error, DWORD(ERROR_INVALID_FUNCTION));
        EXPECT_EQ(racers[winner].out.clientSlotIndex, kMaxBufferClients - 1);
        EXPECT_EQ(Message(racers[1 - winner].handle, kMsgClientStreaming, kModeGet),
                  DWORD(ERROR_INTERNAL_ERROR));
        for (auto& r : racers) {
            Close(r.handle);
            CloseHandle(r.event);
        }
        ASSERT_EQ(kernel::OutstandingViews(), views);
    }
    // Two calls of one handle race: one registers, the other is refused, and the handle's views
    // are mapped once.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        HANDLE h = Open();
        RacingRegistration racers[2] = {{h, CreateEventA(nullptr, TRUE, FALSE, nullptr)},
                                        {h, CreateEventA(nullptr, TRUE, FALSE, nullptr)}};
        Race(racers);
        EXPECT_EQ(std::min(racers[0].error, racers[1].error), 0u);
        EXPECT_EQ(std::max(racers[0].error, racers[1].error), DWORD(ERROR_INVALID_FUNCTION));
        EXPECT_EQ(kernel::OutstandingViews(), views + 4);
        Close(h);
        for (auto& r : racers) CloseHandle(r.event);
        ASSERT_EQ(kernel::OutstandingViews(), views);
    }
    EXPECT_EQ(Copy(info->isStreamingEnabled), 1u);
}

// The status block's isStale is the clients' to read, but any client can write it: one that
// does locks no one out.
TEST_F(IsopumpTest, AClientWritingIsStaleLocksNoOneOut) {
    PlugMixer();
    HANDLE writer = Open();
    HANDLE other = Open();
    StatusBlock(writer)->isStale = 1;
    for (HANDLE h : {writer, other}) {
        std::uint8_t reply[64] = {};
        EXPECT_EQ(Message(h, kMsgDriverVersion, kModeGet, nullptr, 0, reply), 0u);
        EXPECT_NE(StatusBlock(h), nullptr);
        InitBuffersOutput out{};
        EXPECT_EQ(InitBuffers(h, &out), 0u);
    }
    EXPECT_EQ(ClientId(other), ClientId(writer) + 1);
}

TEST_F(IsopumpTest, StatusBlockIsMappedOncePerConnection) {
    PlugMixer();
    HANDLE a = Open();
    HANDLE b = Open();
    AsioInfo* first = StatusBlock(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(StatusBlock(a), first);
    AsioInfo* other = StatusBlock(b);
    EXPECT_NE(other, first);  // another view of the same block
    first->midiInChannel = 7;
    EXPECT_EQ(Copy(other->midiInChannel), 7);
}

TEST_F(IsopumpTest, ClosingTheLastBufferClientStopsStreamingAndSignalsItsEvent) {
    PlugMixer();
    HANDLE monitor = Open();
    AsioInfo* info = StatusBlock(monitor);
    HANDLE h = Open();
    HANDLE event;
    InitBuffersOutput out{};
    ASSERT_EQ(InitBuffers(h, &out, &event), 0u);
    ResetEvent(event);
    EXPECT_EQ(Copy(info->isStreamingEnabled), 1u);
    Close(h);
    EXPECT_EQ(Copy(info->isStreamingEnabled), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(IsopumpTest, MidiEventRegistrations) {
    PlugMixer();
    HANDLE h = Open();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    events_.push_back(event);
    std::uint64_t handle = reinterpret_cast<std::uint64_t>(event);
    // All 8 bytes are needed, from 32-bit clients too.
    EXPECT_EQ(Control(h, kIoCtlSetupMidiEvent, &handle, 4, nullptr, 0), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::uint64_t notAHandle = 0x1234;
    EXPECT_EQ(Control(h, kIoCtlSetupMidiEvent, &notAHandle, 8, nullptr, 0), DWORD(ERROR_INVALID_HANDLE));

    // Three monitors come and go; registering twice on one handle leaves one entry. Then all
    // 100 places are free again: the 101st registration is refused.
    for (int i = 0; i < 3; ++i) {
        HANDLE m = Open();
        ASSERT_EQ(Control(m, kIoCtlSetupMidiEvent, &handle, 8, nullptr, 0), 0u);
        ASSERT_EQ(Control(m, kIoCtlSetupMidiEvent, &handle, 8, nullptr, 0), 0u);
        Close(m);
    }
    for (int i = 0; i < 100; ++i) {
        HANDLE m = Open();
        ASSERT_EQ(Control(m, kIoCtlSetupMidiEvent, &handle, 8, nullptr, 0), 0u) << i;
    }
    HANDLE extra = Open();
    EXPECT_EQ(Control(extra, kIoCtlSetupMidiEvent, &handle, 8, nullptr, 0), DWORD(ERROR_INVALID_FUNCTION));
}

// The client side of the negotiation: steps that alternate the thread's priority, the last one
// final; a step that had to move starts the series again.
}  // namespace

struct Negotiation {
    DWORD error = 0;
    std::uint32_t offset = 0;
    int restarts = 0;
};
Negotiation Negotiate(HANDLE h) {
    Negotiation result;
    for (int step = 1; step <= 20; ++step) {
        bool critical = step % 2 == 1;
        SetThreadPriority(GetCurrentThread(),
                          critical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
        NegotiateThreadPriorityInput in{critical ? 1u : 0u, step == 20 ? 1u : 0u};
        NegotiateThreadPriorityOutput out{};
        result.error = IsopumpTest::Control(h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out, sizeof out);
        if (result.error != 0) return result;
        result.offset = out.priorityOffset;
        if (out.needsRestart) {
            ++result.restarts;
            step = 0;
        }
    }
    return result;
}

namespace {

TEST_F(IsopumpTest, NegotiationFindsWhereTheThreadKeepsItsPriority) {
    PlugMixer();
    HANDLE h = Open();
    AsioInfo* info = StatusBlock(h);
    // Saving before any committed negotiation is refused.
    EXPECT_EQ(Control(h, kIoCtlSaveElevatedPriority, nullptr, 0, nullptr, 0), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Copy(info->priorityOffsetKnown), 0);
    Negotiation n = Negotiate(h);
    ASSERT_EQ(n.error, 0u);
    EXPECT_EQ(n.offset, machine::KernelPriorityOffset());
    EXPECT_GE(n.restarts, 1);
    EXPECT_EQ(Copy(info->priorityOffsetKnown), 1);
    // Committed: saving works, also on a connection without buffers.
    EXPECT_EQ(Control(h, kIoCtlSaveElevatedPriority, nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(Control(Open(), kIoCtlSaveElevatedPriority, nullptr, 0, nullptr, 0), 0u);

    // A step whose candidate matches answers needsRestart 0 and the same offset.
    NegotiateThreadPriorityInput in{1, 0};
    NegotiateThreadPriorityOutput out{};
    ASSERT_EQ(Control(h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out, sizeof out), 0u);
    EXPECT_EQ(out.needsRestart, 0u);
    EXPECT_EQ(out.priorityOffset, machine::KernelPriorityOffset());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST_F(IsopumpTest, SurpriseRemovalWithOpenHandles) {
    PlugMixer();
    HANDLE h = Open();
    AsioInfo* info = StatusBlock(h);
    InitBuffersOutput out{};
    HANDLE streaming = Open();
    ASSERT_EQ(InitBuffers(streaming, &out), 0u);
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    EXPECT_EQ(Copy(info->isStale), 1);  // still mapped: the views stay until the handles close
    EXPECT_EQ(Copy(info->isStreamingEnabled), 0u);
    EXPECT_TRUE(Interfaces().empty());
    // Every control code is refused alike, those that come through the queue (which a removed
    // device no longer takes) included.
    EXPECT_EQ(Control(h, kIoCtlGetAsioInfo, nullptr, 0, &out, 8), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Message(h, kMsgDriverVersion, kModeGet), DWORD(ERROR_INVALID_HANDLE));
    GetClientIdOutput id{};
    EXPECT_EQ(Control(h, kIoCtlGetClientId, nullptr, 0, &id, sizeof id),
              DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Control(h, 0x220018, nullptr, 0, nullptr, 0), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(kernel::DeviceObjectCount(), 1u);
    Close(h);
    Close(streaming);
    EXPECT_EQ(kernel::DeviceObjectCount(), 0u);

    // Plugged again: a new device instance, counting from 0, not negotiated.
    ASSERT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS);
    HANDLE again = Open();
    EXPECT_EQ(ClientId(again), 0u);
    EXPECT_EQ(Copy(StatusBlock(again)->priorityOffsetKnown), 0);
}

TEST_F(IsopumpTest, SleepAndResume) {
    PlugMixer();
    HANDLE h = Open();
    AsioInfo* info = StatusBlock(h);
    HANDLE event;
    InitBuffersOutput out{};
    ASSERT_EQ(InitBuffers(h, &out, &event), 0u);
    ResetEvent(event);
    machine_->Sleep();
    EXPECT_EQ(Copy(info->isStreamingEnabled), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    machine_->Resume();
    EXPECT_EQ(mixer_->Status().hostAnnouncements, 2u);  // announced at every entry to D0
    // The reader runs again: a control moved on the mixer reaches the status block.
    std::uint32_t before = info->hidiInputCount;
    ASSERT_TRUE(mixer_->MoveControl(22, 100));
    for (int i = 0; i < 50 && info->hidiInputCount == before; ++i) Sleep(1);
    EXPECT_EQ(Copy(info->hidiInputCount), before + 1);
}

TEST_F(IsopumpTest, FullSpeedMixerIsNotStarted) {
    mixer::MixerOptions options;
    options.speed = usbsim::Speed::Full;
    PlugMixer(options);
    EXPECT_TRUE(Interfaces().empty());
    EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
}

TEST_F(IsopumpTest, SingleInterfaceMixerOffersOnlyWhatNeedsNoPipes) {
    mixer::MixerOptions options;
    options.configuration = mixer::ConfigurationKind::kSingleInterface;
    PlugMixer(options);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    InitBuffersOutput out{};
    EXPECT_EQ(InitBuffers(h, &out), DWORD(ERROR_INVALID_FUNCTION));
    NegotiateThreadPriorityInput in{1, 0};
    NegotiateThreadPriorityOutput reply{};
    EXPECT_EQ(Control(h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &reply, sizeof reply),
              DWORD(ERROR_INVALID_FUNCTION));
    std::uint8_t answer[64];
    EXPECT_EQ(Message(h, kMsgDriverVersion, kModeGet, nullptr, 0, answer), 0u);
    for (std::uint32_t id : {kMsgFirmwareVersion, kMsgUsbPortStatus, kMsgBootDevice})
        EXPECT_EQ(Message(h, id, kModeGet), DWORD(ERROR_INTERNAL_ERROR)) << id;
    for (std::uint32_t id : {kMsgHidiOut, kMsgBootDevice, kMsgFirmwareUpdateFinished, kMsgBridgePacket})
        EXPECT_EQ(Message(h, id, kModeSet), DWORD(ERROR_INTERNAL_ERROR)) << id;
}

}  // namespace
}  // namespace isopumptest

namespace isopumptest {
namespace {

// Run with the priority kept past offset 769 (BRINDLEBOX_PRIORITY_OFFSET, see the CMake file):
// the scan gives up there.
TEST_F(IsopumpTest, NegotiationGivesUpPastOffset769) {
    if (machine::KernelPriorityOffset() <= 769) GTEST_SKIP() << "needs BRINDLEBOX_PRIORITY_OFFSET above 769";
    PlugMixer();
    HANDLE h = Open();
    Negotiation n = Negotiate(h);
    EXPECT_EQ(n.error, DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(Copy(StatusBlock(h)->priorityOffsetKnown), 0);
    NegotiateThreadPriorityInput in{1, 1};
    NegotiateThreadPriorityOutput out{0xAAAAAAAA, 0xAAAAAAAA};
    DWORD returned = 99;
    EXPECT_EQ(Control(h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out, sizeof out, &returned),
              DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(returned, 0u);  // nothing returned
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

}  // namespace
}  // namespace isopumptest
