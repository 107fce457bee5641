// The simulated machine in virtual time with the kernel driver registered for the virtual
// mixer, a log of the test's own, and callbacks that journal what they receive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/tests/log_capture.h"
#include "driver/asio/include/mx4.h"
#include "platform/kernel/faults.h"
#include "platform/win32/sync.h"
#include "sim/machine/machine.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace controltest {

// What the callbacks of the handles received, per callback slot number.
struct Journal {
    struct Hidi {
        int slot;
        std::vector<std::uint8_t> bytes;
    };
    struct PortStatus {
        int slot;
        std::uint32_t port;
        std::uint32_t otherPort;
    };
    struct BeatClock {
        int slot;
        std::int32_t send;
        std::int32_t receive;
    };

    std::mutex lock;
    std::vector<Hidi> hidi;
    std::vector<PortStatus> portStatus;
    std::vector<BeatClock> beatClock;
    // Called on the monitor thread at every HIDI record, before it is journalled.
    using HidiHook = std::function<void(int slot, const HidiInputRecord&)>;
    void SetOnHidi(HidiHook hook) {
        std::lock_guard guard(lock);
        onHidi = std::move(hook);
    }
    HidiHook OnHidiHook() {
        std::lock_guard guard(lock);
        return onHidi;
    }

    void Clear() {
        std::lock_guard guard(lock);
        hidi.clear();
        portStatus.clear();
        beatClock.clear();
        onHidi = nullptr;
    }

private:
    HidiHook onHidi;

public:
    template <typename T>
    std::vector<T> Copy(const std::vector<T>& entries) {
        std::lock_guard guard(lock);
        return entries;
    }
};

Journal& TheJournal();

template <int Slot>
void MX4_CALLBACK OnHidi(const HidiInputRecord* record) {
    // The record lies in the kernel's ring: copy it before the hook, which may take long
    // enough for the kernel to write over it.
    Journal::Hidi entry{Slot, {record->message.data, record->message.data + record->message.count}};
    Journal& journal = TheJournal();
    if (Journal::HidiHook hook = journal.OnHidiHook()) hook(Slot, *record);
    std::lock_guard guard(journal.lock);
    journal.hidi.push_back(std::move(entry));
}

template <int Slot>
void MX4_CALLBACK OnPortStatus(const MX4_usb_port_status_t* status) {
    Journal& journal = TheJournal();
    std::lock_guard guard(journal.lock);
    journal.portStatus.push_back({Slot, status->port, status->other_port});
}

template <int Slot>
void MX4_CALLBACK OnBeatClock(const MX4_midi_beat_clock_t* clock) {
    Journal& journal = TheJournal();
    std::lock_guard guard(journal.lock);
    journal.beatClock.push_back({Slot, clock->send, clock->receive});
}

class MixerMachineTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a virtual mixer into port 0 (and keeps it for later replugs).
    std::shared_ptr<mixer::VirtualMixer> PlugMixer(const mixer::MixerOptions& options = {});
    void Unplug() { EXPECT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS); }
    void Replug() { EXPECT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS); }

    // MX4_open, remembered so that TearDown closes what a test left open.
    MX4_handle_t Open();
    void Close(MX4_handle_t h);
    // The handle was closed by other means (from inside a callback).
    void Forget(MX4_handle_t h);

    // Waits in virtual time, 1 ms at a time, until the condition holds; false after timeoutMs.
    static bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 5000);
    // Waits until the monitor has begun `passes` more passes: with 2, a whole pass ran after
    // the call.
    static bool WaitForPasses(std::uint32_t passes = 2);
    // Waits until the monitor, holding no device, has just begun its one-second pause.
    void WaitForMonitorPause();
    // Waits until the monitor holds a connection and the port-status callbacks heard of it.
    bool WaitForConnection(std::size_t portStatusCallbacks);

    // The status block through a wrapper of the test's own (not registered).
    AsioInfoView Block();
    std::uint32_t KernelHidiCount() { return SharedView(Block())->hidiInputCount; }
    // The messages (kind 0x41 data) the mixer received from this host, in order.
    std::vector<std::vector<std::uint8_t>> HidiOut();

    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    std::unique_ptr<LogCapture> log_;
    std::vector<MX4_handle_t> handles_;
    DeviceWrapper* probe_ = nullptr;
};

}  // namespace controltest
