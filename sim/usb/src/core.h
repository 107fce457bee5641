// The controller's state and its two threads. One lock (`lock_`) guards every field marked
// "under lock"; it is held only for short bookkeeping. Models are called and completion
// routines run outside it:
//  - a transfer whose packets a model is working on is `busy`; whoever cancels or removes it
//    meanwhile only marks it, and the frame thread moves it on when the model call is over;
//  - every completion routine runs on the frame thread (AbortPipe and setting changes wait
//    for it), except when the frame thread itself cancels from inside a completion routine:
//    then it completes the cancelled transfers on the spot.
// Lock order: the frame thread's work lock, a model's call lock, then the model's own locks,
// then `lock_`, then the dispatcher's lock (setting events).
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/kernel/usb_bus.h"
#include "sim/usb/descriptor_layout.h"
#include "sim/usb/device_model.h"
#include "sim/usb/frame_clock.h"
#include "sim/usb/host_controller.h"

namespace usbsim::detail {

class Core;
class Device;

// A model and the lock that serialises calls into it, shared by its successive attachments.
struct ModelSlot {
    explicit ModelSlot(std::shared_ptr<DeviceModel> m) : model(std::move(m)) {}
    const std::shared_ptr<DeviceModel> model;
    std::recursive_mutex calls;
};

struct Transfer {
    enum class Kind : std::uint8_t { kIsochronous, kInterrupt };
    // kRunning: normal; kFailed: its status is fixed but it keeps its place in the schedule
    // (an injected failure); kLeaving: its status is fixed and it leaves the schedule as soon
    // as it is not busy (cancelled, device gone).
    enum class Fate : std::uint8_t { kRunning, kFailed, kLeaving };

    Kind kind = Kind::kIsochronous;
    Fate fate = Fate::kRunning;
    bool busy = false;
    bool in = false;
    std::uint8_t endpoint = 0;
    std::uint64_t seq = 0;
    std::shared_ptr<Device> device;  // dropped just before the completion routine runs
    const Device* owner = nullptr;   // the same, for matching until the routine returns
    NTSTATUS status = STATUS_SUCCESS;
    USBD_STATUS usbStatus = USBD_STATUS_SUCCESS;

    // Isochronous.
    URB_ISOCH_TRANSFER* urb = nullptr;
    kernel::usb::TransferCompletion isoDone;
    FrameIndex startFrame = 0;
    FrameIndex lastFrame = 0;
    std::uint32_t packetsPerFrame = 1;
    std::uint32_t packetsRun = 0;

    // Interrupt and bulk.
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;
    std::uint32_t transferred = 0;
    kernel::usb::PipeCompletion pipeDone;
    std::uint64_t eligible = 0;  // first microframe (since the machine started) it may move in
    InterruptOutcome outcome;    // the model's answer in the current step

    void Fix(Fate f, NTSTATUS s, USBD_STATUS u) {
        fate = f;
        status = s;
        usbStatus = u;
    }
};

struct DevicePacket {
    std::vector<std::uint8_t> bytes;
    std::uint64_t eligible = 0;
};

struct InjectedFailure {
    NTSTATUS status;
    USBD_STATUS usbStatus;
};

struct Endpoint {
    bool active = false;
    bool halted = false;
    EndpointInfo info;
    std::uint32_t packetsPerFrame = 1;  // isochronous
    std::deque<Transfer*> pending;      // isochronous: by start frame, then submission
    std::deque<DevicePacket> fromDevice;
    std::deque<InjectedFailure> injected;
};

// Which endpoints of a device an operation concerns: one, those of one interface, or all.
struct EndpointFilter {
    int address = -1;
    int interfaceNumber = -1;
    static EndpointFilter One(std::uint8_t address) { return {address, -1}; }
    static EndpointFilter Interface(std::uint8_t number) { return {-1, number}; }
    static EndpointFilter All() { return {}; }
};

constexpr std::uint64_t kNoWork = UINT64_MAX;
constexpr std::size_t kEndpointSlots = 32;
inline std::size_t EndpointSlot(std::uint8_t address) {
    return (address & 0x0Fu) | (USB_ENDPOINT_DIRECTION_IN(address) ? 16u : 0u);
}

// The link a model gets at each arrival (bus_device.cpp).
std::shared_ptr<DeviceLink> MakeDeviceLink(std::weak_ptr<Device> device);

// One attachment of a model: the BusDevice the kernel sees, from arrival on.
class Device final : public kernel::usb::BusDevice, public std::enable_shared_from_this<Device> {
public:
    Device(std::shared_ptr<Core> core, std::shared_ptr<ModelSlot> model, unsigned port)
        : core(std::move(core)), model(std::move(model)), port(port) {}

    NTSTATUS GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* descriptor) override;
    NTSTATUS GetConfigurationDescriptor(std::vector<std::uint8_t>* bytes) override;
    bool IsHighSpeed() const override;
    NTSTATUS SelectConfiguration(std::uint8_t configurationValue) override;
    NTSTATUS SelectInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) override;
    NTSTATUS ResetPipe(std::uint8_t endpointAddress) override;
    NTSTATUS AbortPipe(std::uint8_t endpointAddress) override;
    NTSTATUS GetCurrentFrameNumber(std::uint32_t* frame) override;
    NTSTATUS SubmitIsochronous(URB_ISOCH_TRANSFER* urb,
                               kernel::usb::TransferCompletion done) override;
    NTSTATUS SubmitInterrupt(std::uint8_t endpointAddress, void* buffer, std::uint32_t length,
                             kernel::usb::PipeCompletion done) override;
    NTSTATUS CyclePort() override;
    bool IsConnected() const override { return connected.load(std::memory_order_acquire); }

    const std::shared_ptr<Core> core;
    const std::shared_ptr<ModelSlot> model;
    const unsigned port;
    std::atomic<bool> connected{true};

    // What enumeration read; written before the device is published, read-only after.
    Speed speed = Speed::High;
    USB_DEVICE_DESCRIPTOR descriptor{};
    std::vector<std::uint8_t> configurationBytes;
    ConfigurationLayout layout;

    // Under lock.
    bool removed = false;  // the listener has heard the removal
    std::uint8_t configuration = 0;
    std::vector<std::uint8_t> alternates;  // per interface, while configured
    std::array<Endpoint, kEndpointSlots> endpoints;

    Endpoint& EndpointAt(std::uint8_t address) { return endpoints[EndpointSlot(address)]; }
    // Under lock.
    bool Matches(const EndpointFilter& filter, std::uint8_t address) const;
};

class Core final : public std::enable_shared_from_this<Core>, private machine::StandInStep {
public:
    Core(kernel::usb::BusListener& listener, HostController::Options options);
    ~Core();

    // The controller's side (core_pnp.cpp).
    NTSTATUS Start();
    NTSTATUS Attach(std::shared_ptr<DeviceModel> model, unsigned port);
    NTSTATUS Detach(unsigned port, bool surprise);
    NTSTATUS Shutdown();
    NTSTATUS CyclePort(Device& device);
    void LeaveBus(Device& device);
    void Reenumerate(Device& device, machine::Time delay);

    // Requests of a BusDevice (core_requests.cpp).
    NTSTATUS SelectConfiguration(Device& device, std::uint8_t value);
    NTSTATUS SelectInterface(Device& device, std::uint8_t interfaceNumber, std::uint8_t setting);
    NTSTATUS ResetPipe(Device& device, std::uint8_t endpoint);
    NTSTATUS AbortPipe(Device& device, std::uint8_t endpoint);
    NTSTATUS SubmitIsochronous(Device& device, URB_ISOCH_TRANSFER* urb,
                               kernel::usb::TransferCompletion done);
    NTSTATUS SubmitInterrupt(Device& device, std::uint8_t endpoint, void* buffer,
                             std::uint32_t length, kernel::usb::PipeCompletion done);

    // What a device does by itself through its link (core_requests.cpp).
    bool SendInterrupt(Device& device, std::uint8_t endpoint, std::span<const std::uint8_t> data);
    void SetHalted(Device& device, std::uint8_t endpoint, bool halted);
    void FailTransfer(Device& device, std::uint8_t endpoint, NTSTATUS status,
                      USBD_STATUS usbStatus);

    bool OnControllerThread() const;
    std::uint64_t StandInFrames() const { return standInFrames_.load(); }

    // The test hook over isochronous IN transfers (core_requests.cpp).
    void StartIsochronousInLog();
    IsochronousInLog ReadIsochronousInLog() const;

private:
    struct PnpTicket {
        machine::Event done{true, false};
        NTSTATUS result = STATUS_SUCCESS;
    };
    struct PnpItem {
        enum class Kind { kArrive, kRemove } kind;
        unsigned port = 0;
        std::shared_ptr<ModelSlot> model;  // kArrive
        std::shared_ptr<Device> device;    // kRemove: that attachment, or null for the port's
        bool surprise = true;
        PnpTicket* ticket = nullptr;
    };
    struct Port {
        std::shared_ptr<ModelSlot> model;  // what is plugged in, or coming back
        std::shared_ptr<Device> device;    // its attachment, from arrival to removal
        machine::Time reconnectAt = machine::kNever;
    };
    // A thread waiting until the matching transfers of a device submitted before `seqLimit`
    // have completed.
    struct DrainWaiter {
        const Device* device;
        EndpointFilter filter;
        std::uint64_t seqLimit;
        machine::Event done{true, false};
    };
    struct WorkItem {
        Transfer* transfer;
        std::uint32_t packet;  // isochronous: packet index
        FrameIndex frame;
        unsigned microframe;
    };

    // Plug and play (core_pnp.cpp).
    std::uint32_t PnpThreadMain();
    NTSTATUS QueuePnpLocked(PnpItem item, std::unique_lock<std::mutex>& lock);
    NTSTATUS Arrive(const PnpItem& item);
    void Remove(const PnpItem& item);
    void DisconnectLocked(Device& device);
    void ScheduleReconnectLocked(Device& device, machine::Time delay);
    static NTSTATUS Enumerate(Device& device);
    void QueueRemovalLocked(Device& device);

    // The frame thread (core_frames.cpp).
    std::uint32_t FrameThreadMain();
    // The first microframe boundary (since the machine started) with work for the frame
    // thread, or kNoWork.
    std::uint64_t NextWorkLocked() const;
    std::uint64_t EndpointNextWorkLocked(const Endpoint& ep) const;
    // `drain`: completions queued meanwhile are called here (the frame thread); without it
    // they stay queued for the frame thread.
    void ProcessBoundary(std::uint64_t micro, std::unique_lock<std::mutex>& lock,
                         bool drain = true);
    // In virtual time, the frame thread's wait at a frame boundary where the only work is to
    // move isochronous packets (nothing completes, no other endpoint moves) is served by the
    // thread that moves time there, which moves the packets as the frame thread would have,
    // without waking it: the same model calls in the same order at the same instant.
    bool Run(machine::Time now, machine::Time* next) override;
    // Whether the boundary at `micro` only moves isochronous packets.
    bool OnlyPacketsAtLocked(std::uint64_t micro) const;
    void CollectIsoCompletionsLocked(FrameIndex frame);
    void BuildIsoWorkLocked(FrameIndex frame);
    void BuildInterruptWorkLocked(std::uint64_t micro);
    void RunWork();
    void ApplyWorkLocked(std::uint64_t micro);
    void DrainCompletions(std::unique_lock<std::mutex>& lock);
    void Complete(Transfer* t);  // outside the lock
    void FinishCallbackLocked(Transfer* t);
    static void RemovePending(Endpoint& ep, Transfer* t);
    void WakeFrameThreadLocked(std::uint64_t micro);

    // Bookkeeping shared by the above (core_requests.cpp).
    Transfer* NewTransferLocked(Device& device, Transfer::Kind kind, std::uint8_t endpoint);
    // An isochronous transfer was accepted (it will complete), or its completion routine is
    // about to be called: the IN log follows.
    void NoteIsoAcceptedLocked(const Transfer& t);
    void NoteCompletingLocked(const Transfer& t);
    void QueueCompletionLocked(Transfer* t);
    // Fixes the fate of the matching pending transfers and moves those not busy on to
    // completion.
    void EndPendingLocked(Device& device, EndpointFilter filter, NTSTATUS status,
                          USBD_STATUS usbStatus);
    bool HasOutstandingLocked(const Device& device, EndpointFilter filter,
                              std::uint64_t seqLimit) const;
    // Waits (never on the frame thread) until the matching transfers submitted before
    // `seqLimit` have completed.
    void WaitForDrain(const Device& device, EndpointFilter filter, std::uint64_t seqLimit);
    // Cancels the matching transfers of the device; returns once each has completed.
    void CancelAndWait(Device& device, EndpointFilter filter);
    // Rebuilds the endpoint table from the selected configuration and settings; transfers
    // and queued packets of endpoints that went away end.
    void ActivateEndpointsLocked(Device& device);

    kernel::usb::BusListener& listener_;
    const HostController::Options options_;

    mutable std::mutex lock_;
    // Under lock.
    bool started_ = false;
    bool stopping_ = false;    // no new attachments; the PnP thread ends when its queue is empty
    bool frameStop_ = false;   // the frame thread ends
    bool frameEnded_ = false;  // submissions are refused
    std::vector<Port> ports_;
    std::deque<PnpItem> pnpQueue_;
    std::vector<std::shared_ptr<Device>> devices_;  // on the bus, or leaving it
    std::uint64_t nextSeq_ = 1;
    std::uint64_t processedMicro_ = 0;  // every boundary up to this one has been processed
    bool frameAsleep_ = false;
    machine::Time frameDeadline_ = machine::kNever;
    std::deque<Transfer*> completing_;
    std::vector<Transfer*> inCallback_;
    std::vector<DrainWaiter*> drainWaiters_;
    std::vector<std::unique_ptr<Transfer>> pool_;
    std::vector<Transfer*> free_;
    IsochronousInLog isoInLog_;  // its outstanding count is always kept
    bool isoInLogging_ = false;

    // The frame thread's work, done by it or by a stand-in for it (see Run), one at a time
    // under frameWork_, which comes before every other lock. A stand-in may run on any waiting
    // machine thread: no thread waits while it holds a model's locks.
    std::mutex frameWork_;
    std::atomic<std::uint64_t> standInFrames_{0};
    std::vector<WorkItem> work_;
    std::vector<Transfer*> scratch_;

    machine::Event frameWake_{false, false};
    machine::Event pnpWake_{false, false};
    machine::ThreadRef frameThread_;
    machine::ThreadRef pnpThread_;
    std::atomic<machine::ThreadRecord*> frameThreadRecord_{nullptr};
    std::atomic<machine::ThreadRecord*> pnpThreadRecord_{nullptr};
};

}  // namespace usbsim::detail
