// A small test-only host for the virtual mixer: the host controller in virtual time, a listener
// that records arrivals and removals, and a client that selects the mixer's settings, keeps
// reads pending on the HIDI IN pipe, writes HIDI packets and runs isochronous transfers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/shared/hidi_packet.h"
#include "platform/clock/clock.h"
#include "platform/clock/dispatcher.h"
#include "platform/kernel/usb_bus.h"
#include "sim/mixer/virtual_mixer.h"
#include "sim/usb/frame_clock.h"
#include "sim/usb/host_controller.h"

namespace mixertest {

using Packet = std::array<std::uint8_t, isopump::kHidiPacketBytes>;
using Data = std::vector<std::uint8_t>;

// The tests run on a virtual clock, so a timeout such as 50 * kMs is 50 ms of virtual time, not of
// wall time.
constexpr machine::Time kMs = machine::kTicksPerMillisecond;

// The division drops the part already elapsed, so this is the index of the microframe now in
// progress.
inline std::uint64_t NowMicroframe() {
    return machine::InterruptTime() / usbsim::kTicksPerMicroframe;
}

// Waits in steps of one microframe until `done` holds or `timeout` has passed.
inline bool WaitFor(const std::function<bool()>& done, machine::Time timeout = 500 * kMs) {
    const machine::Time deadline = machine::InterruptTime() + timeout;
    for (;;) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a zero timeout, and one that comes true during the last step still counts.
        if (done()) return true;
        if (machine::InterruptTime() >= deadline) return false;
        machine::Delay(usbsim::kTicksPerMicroframe);
    }
}

// Arrivals and removals are reported by the bus while the test thread reads them, so each method
// takes the lock. Devices are only ever added, which lets a test recognise a new attachment by a
// higher arrivals() count.
class Listener final : public kernel::usb::BusListener {
public:
    void DeviceArrived(std::shared_ptr<kernel::usb::BusDevice> device) override {
        std::lock_guard guard(lock_);
        devices_.push_back(std::move(device));
    }
    // The removed device stays in devices_, so arrivals() never falls and last() can return a
    // device that has already left the bus.
    void DeviceRemoved(kernel::usb::BusDevice*, bool) override {
        std::lock_guard guard(lock_);
        ++removals_;
    }
    std::size_t arrivals() {
        std::lock_guard guard(lock_);
        return devices_.size();
    }
    std::size_t removals() {
        std::lock_guard guard(lock_);
        return removals_;
    }
    // Null before the first arrival; Configure passes that on as its own null result.
    std::shared_ptr<kernel::usb::BusDevice> last() {
        std::lock_guard guard(lock_);
        return devices_.empty() ? nullptr : devices_.back();
    }

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<kernel::usb::BusDevice>> devices_;
    std::size_t removals_ = 0;
};

// The time is taken in the read's completion callback, not when the mixer sent the packet.
struct Received {
    Packet bytes;
    machine::Time time;
};

// Keeps reads pending on the HIDI IN pipe of one attachment and records what they bring.
class HidiReader {
public:
    // Each pending read has a buffer of its own, so packets that come close together find a read
    // waiting. device_ is set before the first Submit because the completions use it to read
    // again.
    void Start(std::shared_ptr<kernel::usb::BusDevice> device, int pending = 4) {
        device_ = std::move(device);
        for (int i = 0; i < pending; ++i) Submit(std::make_shared<Packet>());
    }
    // Returns a copy made under the lock, so the caller can walk it while completions go on adding
    // packets.
    std::vector<Received> packets() {
        std::lock_guard guard(lock_);
        return packets_;
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return packets_.size();
    }
    // The first packet of `kind` from index `from` on, waiting for it up to `timeout`.
    std::optional<Received> Await(std::uint8_t kind, std::size_t from,
                                  machine::Time timeout = 50 * kMs) {
        std::optional<Received> found;
        WaitFor(
            [&] {
                // Every poll searches a fresh copy from `from` on, so an older packet of the same
                // kind is not taken for the answer. A `from` at the end of the list simply finds
                // nothing yet.
                auto all = packets();
                for (std::size_t i = from; i < all.size(); ++i)
                    if (all[i].bytes[0] == kind) {
                        found = all[i];
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

private:
    // The callback shares ownership of the buffer, which keeps it valid until the read completes.
    // It holds a plain `this`, however, so the reader must outlive its reads.
    void Submit(std::shared_ptr<Packet> buffer) {
        device_->SubmitInterrupt(mixer::kHidiInEndpoint, buffer->data(), buffer->size(),
                                 [this, buffer](NTSTATUS status, USBD_STATUS, std::uint32_t n) {
                                     // A failed read is not submitted again, so the reader falls
                                     // silent once its attachment fails its reads; Configure
                                     // starts a new reader for the next one.
                                     if (!NT_SUCCESS(status)) return;
                                     // A short packet is not recorded, but its buffer still goes
                                     // back for the next read.
                                     if (n == buffer->size()) {
                                         std::lock_guard guard(lock_);
                                         // The bytes are copied because the same buffer is filled
                                         // again by the next read. The lock is released before
                                         // Submit, so a completion run inside that call could
                                         // still take it.
                                         packets_.push_back({*buffer, machine::InterruptTime()});
                                     }
                                     Submit(buffer);
                                 });
    }

    std::shared_ptr<kernel::usb::BusDevice> device_;
    std::mutex lock_;
    std::vector<Received> packets_;
};

// An isochronous URB with its buffer.
class IsoUrb {
public:
    // The URB ends in a descriptor array of variable length, so it lives in raw storage. 64-bit
    // words keep it aligned and the size is rounded up: 100 bytes would take 13 words. The storage
    // starts zeroed, so fields not set here are 0.
    IsoUrb(std::uint8_t endpoint, std::uint32_t startFrame, std::uint32_t packets,
           std::uint32_t packetBytes)
        : storage_((GetIsoUrbSize(packets) + 7) / 8), buffer_(packets * packetBytes, 0) {
        URB_ISOCH_TRANSFER* u = urb();
        u->Hdr.Length = static_cast<std::uint16_t>(GetIsoUrbSize(packets));
        u->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        u->PipeHandle = kernel::usb::PipeHandleForEndpoint(endpoint);
        u->TransferFlags = USB_ENDPOINT_DIRECTION_IN(endpoint) ? USBD_TRANSFER_DIRECTION_IN
                                                               : USBD_TRANSFER_DIRECTION_OUT;
        u->TransferBuffer = buffer_.data();
        u->TransferBufferLength = static_cast<std::uint32_t>(buffer_.size());
        // The flags do not ask for a start as soon as possible, so the transfer is bound to
        // exactly this frame, which must still lie ahead when it is submitted.
        u->StartFrame = startFrame;
        u->NumberOfPackets = packets;
        for (std::uint32_t k = 0; k < packets; ++k) {
            // Packets lie in equal slots: with 336 bytes each, packet 2 starts at byte 672. Length
            // starts as the slot size; for capture the tests read the received size back from it.
            packet(k)->Offset = k * packetBytes;
            packet(k)->Length = packetBytes;
        }
    }
    URB_ISOCH_TRANSFER* urb() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(storage_.data()); }
    USBD_ISO_PACKET_DESCRIPTOR* packet(std::size_t k) { return IsoPacketAt(urb(), k); }
    std::vector<std::uint8_t>& buffer() { return buffer_; }

    // The callback shares the event and status instead of using `this`. The URB and its buffer
    // still belong to this object, so it must outlive the transfer.
    NTSTATUS Submit(kernel::usb::BusDevice& device) {
        done_ = std::make_shared<machine::Event>(true, false);
        status_ = std::make_shared<NTSTATUS>(STATUS_PENDING);
        auto done = done_;
        auto status = status_;
        const NTSTATUS submitted = device.SubmitIsochronous(urb(), [done, status](NTSTATUS s) {
            *status = s;
            // Set only after the status is stored, so a woken waiter reads the final value.
            done->Set();
        });
        // Without a pending transfer there is nothing to wait for; dropping the event makes a
        // later Wait fail at once.
        if (submitted != STATUS_PENDING) done_.reset();
        return submitted;
    }
    // Waits for the completion of the submitted transfer: its request status, or
    // STATUS_TIMEOUT.
    NTSTATUS Wait(machine::Time timeout = 2000 * kMs) {
        if (!done_) return STATUS_INVALID_DEVICE_STATE;
        if (machine::WaitForObject(done_.get(), timeout).kind != machine::WaitResult::kObject)
            return STATUS_TIMEOUT;
        return *status_;
    }
    NTSTATUS Run(kernel::usb::BusDevice& device, machine::Time timeout = 2000 * kMs) {
        const NTSTATUS submitted = Submit(device);
        return submitted == STATUS_PENDING ? Wait(timeout) : submitted;
    }

    // Samples are interleaved 4-byte floats. With 336-byte slots and 12 channels, packet 1, frame
    // 2, channel 3 is at 336 + (2 * 12 + 3) * 4 = 444. The frame is not checked against the
    // packet's length.
    float Sample(std::uint32_t k, std::uint32_t frame, unsigned channel, unsigned channels) {
        float v;
        std::memcpy(&v, &buffer_[packet(k)->Offset + (frame * channels + channel) * 4], 4);
        return v;
    }

private:
    std::vector<std::uint64_t> storage_;
    std::vector<std::uint8_t> buffer_;
    std::shared_ptr<machine::Event> done_;
    std::shared_ptr<NTSTATUS> status_;
};

// Virtual time, a started controller, and helpers to plug a mixer in and talk to it.
class MixerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock comes first because the controller and the mixer's thread both run on it.
        ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
        controller = std::make_unique<usbsim::HostController>(listener);
        ASSERT_EQ(controller->Start(), STATUS_SUCCESS);
        machine::Delay(5 * kMs);
    }
    void TearDown() override {
        // The mixer's thread has to end before the clock stops. The pointer is null when a test
        // failed before making a mixer.
        if (mixer) mixer->Shutdown();
        EXPECT_EQ(controller->Shutdown(), STATUS_SUCCESS);
        controller.reset();
        // Cleared only after the controller is gone, since read callbacks hold plain pointers to
        // the readers.
        readers.clear();
        mixer.reset();
        EXPECT_EQ(machine::StopClock(), 0);
    }

    // Makes the mixer and plugs it into port 0; the device, configured, with a reader running.
    std::shared_ptr<kernel::usb::BusDevice> PlugMixer(const mixer::MixerOptions& options = {}) {
        std::string error;
        mixer = mixer::VirtualMixer::Create(options, &error);
        // An ASSERT cannot be used in a function that returns a value, so failure is recorded here
        // and the null result lets the caller stop.
        EXPECT_TRUE(mixer) << error;
        if (!mixer || controller->Attach(mixer, 0) != STATUS_SUCCESS) return nullptr;
        // Relies on the listener having been told of the arrival by the time Attach returns.
        return Configure(listener.last());
    }

    // Selects the configuration and streaming settings of a (new) attachment and starts a
    // reader on it.
    std::shared_ptr<kernel::usb::BusDevice> Configure(std::shared_ptr<kernel::usb::BusDevice> d) {
        // Set even when the steps below fail, so after a null result `device` may be null or only
        // partly configured.
        device = d;
        if (!d || d->SelectConfiguration(mixer::kConfigurationValue) != STATUS_SUCCESS)
            return nullptr;
        if (d->SelectInterface(mixer::kPlaybackInterface, 1) != STATUS_SUCCESS ||
            d->SelectInterface(mixer::kCaptureInterface, 1) != STATUS_SUCCESS)
            return nullptr;
        // Earlier readers are kept because reads of a former attachment may still complete into
        // them. `reader` stays valid when the vector grows, as the vector holds only pointers.
        readers.push_back(std::make_unique<HidiReader>());
        reader = readers.back().get();
        reader->Start(d);
        return d;
    }

    // Waits for the mixer to come back after leaving the bus, and configures it.
    std::shared_ptr<kernel::usb::BusDevice> AwaitReturn(std::size_t arrivalsBefore,
                                                        machine::Time timeout = 5000 * kMs) {
        // The count must be taken before the action that makes the mixer leave, or a quick return
        // would be missed.
        if (!WaitFor([&] { return listener.arrivals() > arrivalsBefore; }, timeout)) return nullptr;
        return Configure(listener.last());
    }

    // Writes one HIDI packet (the marker unless told otherwise); the transfer's status.
    NTSTATUS Send(std::uint8_t kind, const Data& data = {}, bool marker = true) {
        // The packet starts zeroed: byte 0 is the kind, bytes 1 to 4 the marker and bytes 5 to 63
        // the data.
        auto buffer = std::make_shared<Packet>();
        (*buffer)[0] = kind;
        if (marker) std::memcpy(&(*buffer)[1], &isopump::kHidiMarker, 4);
        // Data beyond 59 bytes is cut off without an error.
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 59), buffer->begin() + 5);
        auto done = std::make_shared<machine::Event>(true, false);
        auto status = std::make_shared<NTSTATUS>(STATUS_PENDING);
        // The callback owns the buffer, event and status, so a transfer that completes after the
        // 100 ms wait still writes to valid memory.
        NTSTATUS submitted =
            device->SubmitInterrupt(mixer::kHidiOutEndpoint, buffer->data(), buffer->size(),
                                    [buffer, done, status](NTSTATUS s, USBD_STATUS, std::uint32_t) {
                                        *status = s;
                                        done->Set();
                                    });
        if (submitted != STATUS_PENDING) return submitted;
        if (machine::WaitForObject(done.get(), 100 * kMs).kind != machine::WaitResult::kObject)
            return STATUS_TIMEOUT;
        return *status;
    }

    // Sends a request and waits for the packet of its kind that answers it.
    std::optional<Received> Ask(std::uint8_t kind, const Data& data = {},
                                machine::Time timeout = 50 * kMs) {
        // Counted before sending, so an answer that arrives before Send returns is still found.
        const std::size_t from = reader->count();
        if (Send(kind, data) != STATUS_SUCCESS) return std::nullopt;
        return reader->Await(kind, from, timeout);
    }

    std::uint32_t CurrentFrame() {
        std::uint32_t frame = 0;
        device->GetCurrentFrameNumber(&frame);
        return frame;
    }

    Listener listener;
    std::unique_ptr<usbsim::HostController> controller;
    std::shared_ptr<mixer::VirtualMixer> mixer;
    std::shared_ptr<kernel::usb::BusDevice> device;
    std::vector<std::unique_ptr<HidiReader>> readers;
    HidiReader* reader = nullptr;
};

// The marker sits at an odd offset, so it is copied out rather than read through a 32-bit pointer.
inline bool HasMarker(const Packet& p) {
    std::uint32_t marker;
    std::memcpy(&marker, &p[1], 4);
    return marker == isopump::kHidiMarker;
}

}  // namespace mixertest
