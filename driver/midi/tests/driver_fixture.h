// The driver's process state in a test of its own: attached with the tests' device-control
// interface, the machine's clock in virtual time (so that tick counts move only when the test
// sleeps), a log switched on in a fresh machine root, and clients that journal what they are
// notified of.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "driver/midi/tests/fake_device_control.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace miditest {

using Bytes = std::vector<std::uint8_t>;

struct Notification {
    HDRVR device;
    UINT message;
    DWORD_PTR param1;
    DWORD_PTR param2;
    Bytes data;       // a long-data header's recorded bytes, as they were at the notification
    DWORD flags = 0;  // and its flags
};

// A client lives in the test's scope; ports the fixture closes after it has gone notify nobody.
struct Client {
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::vector<Notification> got;
    std::function<void(const Notification&)> onNotify;  // runs inside the notification

    std::vector<Notification> Of(UINT message) const;
};

void CALLBACK ClientCallback(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

class DriverTest : public win32sim::fixtures::MachineRootTest {
protected:
    static constexpr DWORD kLogProcessId = 1;

    void SetUp() override;
    void TearDown() override;

    // Opens a port for the client (function notifications); the driver's per-instance value.
    DWORD_PTR Open(bool input, Client* client, DWORD* result = nullptr);
    DWORD Close(DWORD_PTR user);
    // Hands the driver a HIDI input record as the status monitor would.
    void Deliver(const Bytes& bytes, std::uint32_t arrival = 0);
    std::string Log() const;

    HMIDI HandleFor(const Client* client) const {
        return reinterpret_cast<HMIDI>(const_cast<Client*>(client) + 1);
    }

    std::vector<DWORD_PTR> open_;
    marlmidi::MidiLog log_{kLogProcessId};
};

}  // namespace miditest
