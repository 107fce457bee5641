// The simulated machine in virtual time with the kernel driver registered for the virtual
// mixer and the MIDI driver installed as its installer does; the tests reach it only through
// the multimedia client functions, which load the driver library (and with it the
// device-control library) from the machine's system folder.
//
// The test program exports MX4_open and MX4_close of its own, which count the calls and pass
// them on: the driver library binds to them before the device-control library's.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "platform/win32/tests/machine_root_fixture.h"
#include "sim/machine/machine.h"
#include "sim/mixer/virtual_mixer.h"

namespace miditest {

using Bytes = std::vector<std::uint8_t>;

// Calls of MX4_open and MX4_close made by the driver since the test began.
int Mx4Opens();
int Mx4Closes();

struct Received {
    UINT message;
    DWORD_PTR param1;
    DWORD_PTR param2;
    Bytes data;  // a long-data header's recorded bytes when it came back
    DWORD flags = 0;
};

// A client of the multimedia functions that journals its notifications (which come on the
// device-control layer's monitor thread).
class MidiClient {
public:
    static void CALLBACK Callback(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    std::vector<Received> Got();
    std::vector<Received> Of(UINT message);
    // The values of the short messages received, in order.
    std::vector<DWORD_PTR> Data();
    void Clear();
    // Runs inside every notification, after it is journalled.
    void SetHook(std::function<void(const Received&)> hook);

private:
    std::mutex lock_;
    std::vector<Received> got_;
    std::function<void(const Received&)> hook_;
};

class MidiMachineTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<mixer::VirtualMixer> PlugMixer();
    // A client that lives as long as the test (its ports may be closed in TearDown).
    MidiClient& NewClient();
    // Opens device 0 for the client; the handle is closed by TearDown unless the test does.
    HMIDIIN OpenIn(MidiClient& client);
    HMIDIOUT OpenOut(MidiClient& client);
    void CloseIn(HMIDIIN handle);
    void CloseOut(HMIDIOUT handle);

    // Waits in virtual time, 1 ms at a time, until the condition holds; false after timeoutMs.
    static bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 5000);
    // Moves a control of its own until the client hears of it: the path from the mixer
    // through the monitor to the driver's clients is up. The client's journal is cleared.
    bool WaitForInputPath(MidiClient& client);
    // The HIDI messages (kind 0x41) the mixer received from this host, in order.
    std::vector<Bytes> HidiOut();
    // A pass-through switch of the settings store: 0, 1, or -1 for absent.
    static void SetSwitch(const char* name, int value);

    static constexpr std::uint8_t kProbeController = 40;

    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    std::deque<std::unique_ptr<MidiClient>> clients_;
    std::vector<HMIDIIN> inputs_;
    std::vector<HMIDIOUT> outputs_;
};

}  // namespace miditest
