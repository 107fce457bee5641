/*
 * Runs the driver against a fake device-control interface and records what it notifies clients of.
 * Open registers ClientCallback with the driver, which calls it back with the Client pointer as
 * instance value; the callback then journals into that Client. A set of live clients guards this
 * path, because ports still open in TearDown are closed after a test's local clients are gone.
 */
#include "driver/midi/tests/driver_fixture.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/clock/clock.h"

namespace miditest {
namespace {

std::mutex gClientsLock;
std::set<const Client*> gClients;

bool IsLive(const Client* client) {
    std::lock_guard guard(gClientsLock);
    return gClients.count(client) != 0;
}

}  // namespace

Client::Client() {
    std::lock_guard guard(gClientsLock);
    gClients.insert(this);
}

Client::~Client() {
    std::lock_guard guard(gClientsLock);
    gClients.erase(this);
}

std::vector<Notification> Client::Of(UINT message) const {
    std::vector<Notification> matching;
    for (const Notification& n : got)
        if (n.message == message) matching.push_back(n);
    return matching;
}

void CALLBACK ClientCallback(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2) {
    auto* client = reinterpret_cast<Client*>(instance);
    // Only the address is looked up, so a client that has already been destroyed is not touched.
    if (!IsLive(client)) return;
    Notification n{device, message, param1, param2, {}, 0};
    if (message == MIM_LONGDATA || message == MOM_DONE) {
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        // Flags and data are copied now because the header belongs to the client, which may reuse
        // it after the notification.
        n.flags = header->dwFlags;
        if (message == MIM_LONGDATA)
            n.data.assign(header->lpData, header->lpData + header->dwBytesRecorded);
    }
    // Journaled first, so that onNotify already finds the notification in got.
    client->got.push_back(n);
    if (client->onNotify) client->onNotify(client->got.back());
}

void DriverTest::SetUp() {
    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
    Fake().Reset();
    // The flag and folder must exist before the first log line, since MidiLog looks for the flag
    // only once.
    root_.Write("c/temp/MarlEnableDebugLog.flag", "");
    root_.MakeFolder("c/temp/MarlAsioLog");
    marlmidi::ReplaceLog(&log_);
    marlmidi::DriverAttach(FakeApi());
    // The carry-over outlives a single test; an unfinished message from an earlier one would be
    // put in front of this test's first record.
    marlmidi::CarryOver() = marlmidi::MidiCarryOver{};
}

void DriverTest::TearDown() {
    // Iterates over a copy, because Close erases from open_.
    for (DWORD_PTR user : std::vector<DWORD_PTR>(open_)) Close(user);
    marlmidi::DriverDetach();
    // Must happen before log_ is destroyed with the fixture, as the driver holds only a pointer to
    // it.
    marlmidi::ReplaceLog(nullptr);
    EXPECT_EQ(machine::StopClock(), 0);
}

DWORD_PTR DriverTest::Open(bool input, Client* client, DWORD* result) {
    MIDIOPENDESC description{};
    description.hMidi = HandleFor(client);
    description.dwCallback = reinterpret_cast<DWORD_PTR>(&ClientCallback);
    description.dwInstance = reinterpret_cast<DWORD_PTR>(client);
    DWORD_PTR user = 0;
    // The open notification arrives inside this call, before the port is listed in open_. On a
    // refused open the returned value stays 0 and nothing is left for TearDown to close.
    const DWORD r = (input ? marlmidi::InputMessage : marlmidi::OutputMessage)(
        input ? MIDM_OPEN : MODM_OPEN, reinterpret_cast<DWORD_PTR>(&user),
        reinterpret_cast<DWORD_PTR>(&description), CALLBACK_FUNCTION);
    if (result) *result = r;
    if (r == MMSYSERR_NOERROR) open_.push_back(user);
    return user;
}

DWORD DriverTest::Close(DWORD_PTR user) {
    // Unlisted first, so that TearDown does not close the port a second time.
    open_.erase(std::remove(open_.begin(), open_.end(), user), open_.end());
    // Either entry point closes either kind of instance.
    return marlmidi::InputMessage(MIDM_CLOSE, user, 0, 0);
}

void DriverTest::Deliver(const Bytes& bytes, std::uint32_t arrival) {
    HidiInputRecord record{};
    // The caller must keep the bytes within the record's data array, since the copy below takes
    // them all.
    record.message.count = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.message.data);
    record.arrivalTime = arrival;
    marlmidi::HandleHidiMsg(&record);
}

std::string DriverTest::Log() const {
    return root_.Read("c/temp/MarlAsioLog/MarlAsioLogDLL_000001.log");
}

}  // namespace miditest
