// Test fixtures for the host controller: a descriptor builder, a scriptable fake device that
// records what reached it, a listener that records arrivals and removals, isochronous URBs
// with their buffers, and a virtual-time fixture with one fake device plugged in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/kernel/usb_bus.h"
#include "sim/usb/device_model.h"
#include "sim/usb/frame_clock.h"
#include "sim/usb/host_controller.h"

namespace usbsim::testing {

// Bit 7 of an endpoint address gives the direction: set for IN, clear for OUT. The same addresses
// go into the descriptors, the pipe handles and the checks on what the device saw.
constexpr std::uint8_t kIsoIn = 0x81;
constexpr std::uint8_t kIsoOut = 0x02;
constexpr std::uint8_t kIntIn = 0x83;
constexpr std::uint8_t kIntOut = 0x04;

// Builds a configuration descriptor set; the header's total length is filled in by Build.
class DescriptorBuilder {
public:
    // Endpoints belong to the interface descriptor before them, so the Endpoint calls have to
    // follow their Interface call. The endpoint count is written as given and not compared with
    // those calls.
    DescriptorBuilder& Interface(std::uint8_t number, std::uint8_t alternate,
                                 std::uint8_t endpoints) {
        Append({9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, 0xFF, 0, 0, 0});
        return *this;
    }
    // The packet size is stored low byte first, as USB requires: 392 is 0x0188 and becomes 0x88,
    // 0x01.
    DescriptorBuilder& Endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t maxPacket,
                                std::uint8_t interval = 1) {
        Append({7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, type,
                static_cast<std::uint8_t>(maxPacket & 0xFF),
                static_cast<std::uint8_t>(maxPacket >> 8), interval});
        return *this;
    }
    // Appends the bytes unchecked, which lets a test build a malformed set.
    DescriptorBuilder& Raw(std::vector<std::uint8_t> bytes) {
        Append(bytes);
        return *this;
    }
    // Leaves body_ alone, so one builder can produce several sets with different header values.
    std::vector<std::uint8_t> Build(std::uint8_t configurationValue,
                                    std::uint8_t interfaces) const {
        std::vector<std::uint8_t> out = {
            9,  USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, interfaces, configurationValue, 0, 0x80,
            250};
        out.insert(out.end(), body_.begin(), body_.end());
        // The total counts the 9-byte header as well and is stored low byte first. The standard
        // set has 9 + 3 * 9 + 4 * 7 = 64 bytes.
        out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
        out[3] = static_cast<std::uint8_t>(out.size() >> 8);
        return out;
    }

private:
    void Append(const std::vector<std::uint8_t>& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> body_;
};

// Interface 0: streaming, setting 1 with an isochronous IN and OUT endpoint (392 bytes each);
// interface 1: an interrupt IN and OUT endpoint of 64 bytes.
inline std::vector<std::uint8_t> StandardConfiguration() {
    return DescriptorBuilder()
        .Interface(0, 0, 0)
        .Interface(0, 1, 2)
        .Endpoint(kIsoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, 392)
        .Endpoint(kIsoOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, 392)
        .Interface(1, 0, 2)
        .Endpoint(kIntIn, USB_ENDPOINT_TYPE_INTERRUPT, 64)
        .Endpoint(kIntOut, USB_ENDPOINT_TYPE_INTERRUPT, 64)
        .Build(1, 2);
}

inline USB_DEVICE_DESCRIPTOR StandardDeviceDescriptor() {
    // Value-initialised, so the fields not set below, such as the string indexes, are zero.
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = 0xFFFE;
    d.idProduct = 0x0001;
    d.bcdDevice = 0x0100;
    d.bNumConfigurations = 1;
    return d;
}

// What reached the device: one isochronous packet or interrupt OUT transfer.
struct Seen {
    std::uint8_t endpoint;
    // Zero for an interrupt OUT transfer, which is given no frame.
    std::uint32_t frame;             // as the controller gave it (isochronous)
    unsigned microframe;             // as the controller gave it (isochronous)
    machine::Time time;              // interrupt time of the call
    std::uint32_t size;              // IN: the room offered; OUT: the bytes given
    std::vector<std::uint8_t> data;  // OUT: the bytes given
};

// The controller calls the overrides while the test reads the results, possibly on different
// threads, so the records are guarded by lock_ and the accessors return copies. The hooks and the
// public descriptor fields are not guarded, so change them while no transfer is using them.
class FakeDevice : public DeviceModel {
public:
    // Set before plugging in (or between enumerations).
    Speed speedValue = Speed::High;
    USB_DEVICE_DESCRIPTOR deviceDescriptor = StandardDeviceDescriptor();
    std::vector<std::uint8_t> configuration = StandardConfiguration();
    // An IN packet: the default fills the room with the low byte of the frame number and
    // sends all of it.
    std::function<IsoInResult(const Seen&, std::span<std::uint8_t>)> onIsoIn;
    std::function<USBD_STATUS(const Seen&)> onIsoOut;
    std::function<InterruptOutcome(const Seen&)> onInterruptOut;  // default: Ack

    // Keeps the link so that tests and hooks can send interrupts, fail transfers or halt
    // endpoints.
    void Attached(std::shared_ptr<DeviceLink> link) override {
        std::lock_guard guard(lock_);
        link_ = std::move(link);
        ++attachCount_;
    }
    // Only counts; link_ stays set, so link() still returns the old link after removal.
    void Detached() override {
        std::lock_guard guard(lock_);
        ++detachCount_;
    }
    Speed speed() const override { return speedValue; }
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override { return deviceDescriptor; }
    std::vector<std::uint8_t> ConfigurationDescriptor() override { return configuration; }
    // Logged as text in the order of arrival, for example "configuration 1", and always accepted.
    NTSTATUS SetConfiguration(std::uint8_t value) override {
        std::lock_guard guard(lock_);
        requests_.push_back("configuration " + std::to_string(value));
        return STATUS_SUCCESS;
    }
    // Setting 1 of interface 0 is logged as "interface 0.1".
    NTSTATUS SetInterface(std::uint8_t number, std::uint8_t alternate) override {
        std::lock_guard guard(lock_);
        requests_.push_back("interface " + std::to_string(number) + "." +
                            std::to_string(alternate));
        return STATUS_SUCCESS;
    }
    void ResetPipe(std::uint8_t endpoint) override {
        std::lock_guard guard(lock_);
        // The address appears in decimal: 0x81 is logged as "reset 129".
        requests_.push_back("reset " + std::to_string(endpoint));
    }
    IsoInResult IsochronousIn(std::uint8_t endpoint, std::uint32_t frame, unsigned microframe,
                              std::span<std::uint8_t> buffer) override {
        Seen seen{endpoint,
                  frame,
                  microframe,
                  machine::InterruptTime(),
                  static_cast<std::uint32_t>(buffer.size()),
                  {}};
        // Recorded before the hook runs, so a packet that the hook fails still counts as seen. The
        // lock is free again by then, so a hook may call link() or seen() without deadlocking.
        Record(seen);
        if (onIsoIn) return onIsoIn(seen, buffer);
        std::memset(buffer.data(), frame & 0xFF, buffer.size());
        return {static_cast<std::uint32_t>(buffer.size()), USBD_STATUS_SUCCESS};
    }
    USBD_STATUS IsochronousOut(std::uint8_t endpoint, std::uint32_t frame, unsigned microframe,
                               std::span<const std::uint8_t> data) override {
        // The bytes are copied because the test looks at them after this call has returned, when
        // the transfer buffer may hold something else.
        Seen seen{endpoint,
                  frame,
                  microframe,
                  machine::InterruptTime(),
                  static_cast<std::uint32_t>(data.size()),
                  {data.begin(), data.end()}};
        Record(seen);
        return onIsoOut ? onIsoOut(seen) : USBD_STATUS_SUCCESS;
    }
    InterruptOutcome InterruptOut(std::uint8_t endpoint,
                                  std::span<const std::uint8_t> data) override {
        Seen seen{endpoint,
                  0,
                  0,
                  machine::InterruptTime(),
                  static_cast<std::uint32_t>(data.size()),
                  {data.begin(), data.end()}};
        Record(seen);
        return onInterruptOut ? onInterruptOut(seen) : InterruptOutcome::Ack();
    }

    std::shared_ptr<DeviceLink> link() {
        std::lock_guard guard(lock_);
        return link_;
    }
    std::vector<Seen> seen() {
        std::lock_guard guard(lock_);
        return seen_;
    }
    // Filters the copy that seen() returns and takes no lock itself; std::mutex is not recursive,
    // so locking here as well would deadlock.
    std::vector<Seen> seenOn(std::uint8_t endpoint) {
        std::vector<Seen> out;
        for (const Seen& s : seen())
            if (s.endpoint == endpoint) out.push_back(s);
        return out;
    }
    std::vector<std::string> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    int attachCount() {
        std::lock_guard guard(lock_);
        return attachCount_;
    }
    int detachCount() {
        std::lock_guard guard(lock_);
        return detachCount_;
    }

private:
    void Record(const Seen& seen) {
        std::lock_guard guard(lock_);
        seen_.push_back(seen);
    }

    std::mutex lock_;
    std::shared_ptr<DeviceLink> link_;
    std::vector<Seen> seen_;
    std::vector<std::string> requests_;
    int attachCount_ = 0;
    int detachCount_ = 0;
};

// Arrivals and removals are recorded under lock_ and then passed to the optional hooks with the
// lock released.
class RecordingListener : public kernel::usb::BusListener {
public:
    struct Entry {
        bool arrived;
        bool surprise;
        // A raw pointer for comparison. For a device that arrived through this listener, devices_
        // holds a reference, so the pointer stays valid as long as the listener does.
        kernel::usb::BusDevice* device;
        // Sampled inside the call, because the connection state may have changed by the time a
        // test looks.
        bool connectedDuringCall;
        machine::Time time;
    };
    // Run inside the calls, after recording.
    std::function<void(const std::shared_ptr<kernel::usb::BusDevice>&)> onArrived;
    std::function<void(kernel::usb::BusDevice*, bool)> onRemoved;

    // The inner block ends the lock before the hook runs, so the hook may call last() or
    // entries().
    void DeviceArrived(std::shared_ptr<kernel::usb::BusDevice> device) override {
        {
            std::lock_guard guard(lock_);
            entries_.push_back(
                {true, false, device.get(), device->IsConnected(), machine::InterruptTime()});
            devices_.push_back(device);
        }
        if (onArrived) onArrived(device);
    }
    void DeviceRemoved(kernel::usb::BusDevice* device, bool surprise) override {
        {
            std::lock_guard guard(lock_);
            entries_.push_back(
                {false, surprise, device, device->IsConnected(), machine::InterruptTime()});
        }
        if (onRemoved) onRemoved(device, surprise);
    }

    std::vector<Entry> entries() {
        std::lock_guard guard(lock_);
        return entries_;
    }
    // The latest arrival, even if that device has since been removed, or null before the first
    // one.
    std::shared_ptr<kernel::usb::BusDevice> last() {
        std::lock_guard guard(lock_);
        return devices_.empty() ? nullptr : devices_.back();
    }
    // Counts arrivals since the start; removals do not lower it.
    std::size_t arrivals() {
        std::lock_guard guard(lock_);
        return devices_.size();
    }

private:
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<kernel::usb::BusDevice>> devices_;
};

// What a completion routine saw, and when.
struct Completion {
    int tag;
    NTSTATUS status;
    USBD_STATUS usbStatus;
    std::uint32_t transferred;  // interrupt transfers
    machine::Time time;
    // Compares the thread running the routine with the one that submitted, which shows whether a
    // completion ran inside the submitting call.
    bool onSubmittingThread;
};

// Completion routines may add entries from another thread while the test reads, so the readers
// return copies made under the lock.
class CompletionLog {
public:
    void Add(Completion c) {
        std::lock_guard guard(lock_);
        entries_.push_back(c);
    }
    std::vector<Completion> entries() {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::vector<int> tags() {
        std::vector<int> out;
        for (const Completion& c : entries()) out.push_back(c.tag);
        return out;
    }
    std::size_t size() {
        std::lock_guard guard(lock_);
        return entries_.size();
    }

private:
    std::mutex lock_;
    std::vector<Completion> entries_;
};

// An isochronous URB for `packets` packets of `packetLength` bytes each, with its buffer.
class IsoTransfer {
public:
    // The URB has a variable length, with its packet descriptors at the end. It lives in 64-bit
    // words for alignment, with the size rounded up: 100 bytes would take (100 + 7) / 8 = 13
    // words. The words start at zero and the data buffer at 0xEE, so bytes that were never written
    // can be recognised.
    IsoTransfer(std::uint8_t endpoint, std::uint32_t startFrame, std::uint32_t packets,
                std::uint32_t packetLength)
        : storage_((GetIsoUrbSize(packets) + 7) / 8), buffer_(packets * packetLength, 0xEE) {
        URB_ISOCH_TRANSFER* u = urb();
        u->Hdr.Length = static_cast<std::uint16_t>(GetIsoUrbSize(packets));
        u->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        u->PipeHandle = kernel::usb::PipeHandleForEndpoint(endpoint);
        u->TransferFlags = USB_ENDPOINT_DIRECTION_IN(endpoint) ? USBD_TRANSFER_DIRECTION_IN
                                                               : USBD_TRANSFER_DIRECTION_OUT;
        // Points into buffer_, so a test that resizes the buffer must set this and the length
        // again.
        u->TransferBuffer = buffer_.data();
        u->TransferBufferLength = static_cast<std::uint32_t>(buffer_.size());
        u->StartFrame = startFrame;
        u->NumberOfPackets = packets;
        for (std::uint32_t k = 0; k < packets; ++k) {
            // Packets lie back to back, and the last one ends exactly at the end of the buffer.
            packet(k)->Offset = k * packetLength;
            packet(k)->Length = packetLength;
        }
    }
    URB_ISOCH_TRANSFER* urb() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(storage_.data()); }
    USBD_ISO_PACKET_DESCRIPTOR* packet(std::size_t k) { return IsoPacketAt(urb(), k); }
    std::vector<std::uint8_t>& buffer() { return buffer_; }

    // Submits with a completion that logs under `tag`.
    NTSTATUS Submit(kernel::usb::BusDevice& device, CompletionLog& log, int tag) {
        // Taken here and not in the lambda, where CurrentThread() gives the completing thread.
        const machine::ThreadRecord* submitter = machine::CurrentThread();
        URB_ISOCH_TRANSFER* u = urb();
        return device.SubmitIsochronous(u, [&log, tag, u, submitter](NTSTATUS status) {
            log.Add({tag, status, u->Hdr.Status, 0, machine::InterruptTime(),
                     machine::CurrentThread() == submitter});
        });
    }

private:
    std::vector<std::uint64_t> storage_;
    std::vector<std::uint8_t> buffer_;
};

// Call this on the thread that submits, since the submitter is noted when the completion is made,
// not when the transfer is submitted.
inline kernel::usb::PipeCompletion LogPipe(CompletionLog& log, int tag) {
    const machine::ThreadRecord* submitter = machine::CurrentThread();
    return [&log, tag, submitter](NTSTATUS status, USBD_STATUS usbStatus, std::uint32_t n) {
        log.Add({tag, status, usbStatus, n, machine::InterruptTime(),
                 machine::CurrentThread() == submitter});
    };
}

inline FrameIndex NowFrame() {
    return FrameIndexAt(machine::InterruptTime());
}
// Counts microframes from time zero of the interrupt clock, not within the current frame.
inline std::uint64_t NowMicroframe() {
    return machine::InterruptTime() / kTicksPerMicroframe;
}

// Waits until the middle of the given microframe, when the work of its boundary is done.
inline void RunTo(FrameIndex frame, unsigned microframe = 0) {
    machine::DelayUntil(MicroframeMiddle(frame, microframe));
}

// Virtual time, a started controller, and a fake device on port 0, configured with the
// streaming setting selected.
class BusTest : public ::testing::Test {
protected:
    // The clock has to run before the controller starts, and TearDown goes the other way: shut
    // down, destroy the controller, stop the clock.
    void SetUp() override {
        ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
        controller = std::make_unique<HostController>(listener);
        ASSERT_EQ(controller->Start(), STATUS_SUCCESS);
        // Leaves a few frames in the past, so a test can name a start frame just before the
        // current one.
        machine::Delay(5 * machine::kTicksPerMillisecond);  // start away from frame 0
    }
    void TearDown() override {
        EXPECT_EQ(controller->Shutdown(), STATUS_SUCCESS);
        controller.reset();
        EXPECT_EQ(machine::StopClock(), 0);
    }

    // Plugs `fake` in and selects configuration 1 and streaming setting 1.
    std::shared_ptr<kernel::usb::BusDevice> Plug(unsigned port = 0) {
        if (controller->Attach(fake, port) != STATUS_SUCCESS) return nullptr;
        auto device = listener.last();
        if (device->SelectConfiguration(1) != STATUS_SUCCESS) return nullptr;
        if (device->SelectInterface(0, 1) != STATUS_SUCCESS) return nullptr;
        return device;
    }

    // The listener and the fake device are declared before the controller that uses them, so they
    // are destroyed after it even if TearDown did not reset it.
    RecordingListener listener;
    std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
    std::unique_ptr<HostController> controller;
    CompletionLog log;
};

}  // namespace usbsim::testing
