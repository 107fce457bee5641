// The framework's object classes behind the handles.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/kernel/src/wdf_object.h"
#include "platform/kernel/system.h"
#include "platform/kernel/usb_bus.h"
#include "platform/kernel/wdfusb.h"

namespace kernel::wdf {

class Device;
class FileObject;
class Queue;
class Request;
class IoTarget;
class UsbDevice;
class UsbInterface;
class UsbPipe;

class Driver final : public Object {
public:
    static constexpr Kind kKind = Kind::Driver;
    Driver(const WDF_OBJECT_ATTRIBUTES* attributes, const WDF_DRIVER_CONFIG& config)
        : Object(kKind, attributes, nullptr), config(config) {}
    WDF_DRIVER_CONFIG config;
};

}  // namespace kernel::wdf

// What a driver fills in before WdfDeviceCreate.
struct WDFDEVICE_INIT {
    kernel::wdf::Driver* driver = nullptr;
    std::shared_ptr<kernel::usb::BusDevice> bus;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    PFN_WDF_IO_IN_CALLER_CONTEXT inCallerContext = nullptr;
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    WDF_DEVICE_IO_TYPE ioType = WdfDeviceIoBuffered;
};

namespace kernel::wdf {

enum class PowerState { Added, D0, LowPower, Removed };

class Device final : public Object {
public:
    static constexpr Kind kKind = Kind::Device;
    Device(const WDF_OBJECT_ATTRIBUTES* attributes, const WDFDEVICE_INIT& init);

    const WDFDEVICE_INIT init;
    Queue* defaultQueue = nullptr;
    IoTarget* defaultTarget = nullptr;  // the USB device below, reached by URBs
    UsbDevice* usbDevice = nullptr;
    WDF_DEVICE_PNP_CAPABILITIES capabilities{};
    std::vector<GUID> interfaces;
    std::string instanceName;  // unique per device object, part of its interface paths

    // Power and removal state, under stateLock. `inD0` is set while the device is in D0, and
    // power-managed queues hold requests while it is not.
    std::mutex stateLock;
    PowerState state = PowerState::Added;
    std::size_t openFiles = 0;
    bool deleteWhenClosed = false;
    std::shared_ptr<machine::Event> inD0 = std::make_shared<machine::Event>(true, false);
    std::shared_ptr<machine::Event> gone = std::make_shared<machine::Event>(true, false);
};

class FileObject final : public Object {
public:
    static constexpr Kind kKind = Kind::FileObject;
    FileObject(const WDF_OBJECT_ATTRIBUTES* attributes, Device* device)
        : Object(kKind, attributes, device), device(device) {}
    Device* const device;
};

class Queue final : public Object {
public:
    static constexpr Kind kKind = Kind::Queue;
    Queue(const WDF_OBJECT_ATTRIBUTES* attributes, Device* device, const WDF_IO_QUEUE_CONFIG& c)
        : Object(kKind, attributes, device), device(device), config(c) {}
    // Hands the request to the queue's callback on the calling thread (the queue dispatches
    // in parallel); a power-managed queue first waits for the device to be in D0.
    NTSTATUS Dispatch(Request* request);

    Device* const device;
    const WDF_IO_QUEUE_CONFIG config;
};

// A request: either one a client sent (create or device control), completed by the driver,
// or one a driver created to send to an I/O target.
class Request final : public Object {
public:
    static constexpr Kind kKind = Kind::Request;
    Request(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent)
        : Object(kKind, attributes, parent) {}
    void PrepareForDelete() override;

    // A client's request.
    WDF_REQUEST_TYPE type = WdfRequestTypeOther;
    ULONG ioControlCode = 0;
    std::vector<unsigned char> systemBuffer;  // buffered I/O: input in, output out
    size_t inputLength = 0;
    size_t outputLength = 0;
    FileObject* file = nullptr;
    bool fromClient = false;
    std::shared_ptr<machine::Event> completedEvent;

    // Completion (both kinds), under `lock`.
    std::mutex lock;
    bool completed = false;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;

    // A driver's request.
    PFN_WDF_REQUEST_COMPLETION_ROUTINE completionRoutine = nullptr;
    WDFCONTEXT completionContext = nullptr;
    UsbPipe* urbPipe = nullptr;  // formatted for an URB on this pipe
    URB_ISOCH_TRANSFER* urb = nullptr;
    IoTarget* sentTo = nullptr;
    bool timedOut = false;
    TimerEntry timeout;
    WDF_USB_REQUEST_COMPLETION_PARAMS usbCompletion{};
};

enum class TargetKind { DeviceDefault, UsbDevice, UsbPipe };

class IoTarget final : public Object {
public:
    static constexpr Kind kKind = Kind::IoTarget;
    IoTarget(Object* owner, TargetKind kind, Device* device)
        : Object(Kind::IoTarget, nullptr, owner), targetKind(kind), device(device) {}
    void PrepareForDelete() override;

    const TargetKind targetKind;
    Device* const device;
    UsbPipe* pipe = nullptr;  // for a pipe's target

    std::mutex lock;
    bool started = true;
    std::vector<Request*> sent;  // driver requests in flight through this target
    std::shared_ptr<machine::Event> drained = std::make_shared<machine::Event>(true, true);
};

class Memory final : public Object {
public:
    static constexpr Kind kKind = Kind::Memory;
    Memory(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent, void* buffer, size_t size,
           bool owned)
        : Object(kKind, attributes, parent), buffer(buffer), size(size), owned(owned) {}
    ~Memory() override;
    void* const buffer;
    const size_t size;
    const bool owned;
};

class Timer final : public Object {
public:
    static constexpr Kind kKind = Kind::Timer;
    Timer(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent, const WDF_TIMER_CONFIG& c);
    void PrepareForDelete() override;
    const WDF_TIMER_CONFIG config;
    TimerEntry entry;
};

class WorkItem final : public Object {
public:
    static constexpr Kind kKind = Kind::WorkItem;
    WorkItem(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent, const WDF_WORKITEM_CONFIG& c)
        : Object(kKind, attributes, parent), config(c) {}
    void PrepareForDelete() override;
    const WDF_WORKITEM_CONFIG config;
    std::mutex lock;
    bool queued = false;
    bool running = false;
    bool runningOnWorker = false;
};

class SpinLock final : public Object {
public:
    static constexpr Kind kKind = Kind::SpinLock;
    explicit SpinLock(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent)
        : Object(kKind, attributes, parent) {}
    std::mutex mutex;
    std::atomic<const void*> owner{nullptr};
    KIRQL savedIrql = PASSIVE_LEVEL;
};

struct UsbSetting {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

class UsbInterface final : public Object {
public:
    static constexpr Kind kKind = Kind::UsbInterface;
    UsbInterface(UsbDevice* owner, Object* parent) : Object(kKind, nullptr, parent), owner(owner) {}
    UsbDevice* const owner;
    UCHAR number = 0;
    std::vector<UsbSetting> settings;
    UCHAR selectedSetting = 0;
    bool configured = false;
    std::vector<UsbPipe*> pipes;  // of the selected setting, once configured
};

class UsbPipe final : public Object {
public:
    static constexpr Kind kKind = Kind::UsbPipe;
    UsbPipe(UsbInterface* owner, const WDF_OBJECT_ATTRIBUTES* attributes)
        : Object(kKind, attributes, owner), owner(owner) {}
    void PrepareForDelete() override;

    UsbInterface* const owner;
    WDF_USB_PIPE_INFORMATION info{};
    IoTarget* target = nullptr;

    // The continuous reader.
    std::mutex readerLock;
    bool readerConfigured = false;
    WDF_USB_CONTINUOUS_READER_CONFIG reader{};
    struct Read {
        std::vector<unsigned char> buffer;
        Memory* memory = nullptr;
    };
    std::vector<std::unique_ptr<Read>> reads;
    int readsPending = 0;
    // From the start of a stop until its reads are idle: a read that completes meanwhile is
    // not sent again (it would come after the stop's abort and never end).
    bool readerStopping = false;
    std::shared_ptr<machine::Event> readsIdle = std::make_shared<machine::Event>(true, true);
};

class UsbDevice final : public Object {
public:
    static constexpr Kind kKind = Kind::UsbDevice;
    UsbDevice(const WDF_OBJECT_ATTRIBUTES* attributes, Device* device)
        : Object(kKind, attributes, device), device(device) {}
    Device* const device;
    std::shared_ptr<usb::BusDevice> bus;
    USB_DEVICE_DESCRIPTOR descriptor{};
    std::vector<unsigned char> configuration;
    std::vector<UsbInterface*> interfaces;
    IoTarget* target = nullptr;
};

// Starts the reads of a configured continuous reader (the pipe's target was started).
void StartContinuousReader(UsbPipe* pipe);
// Cancels them and waits until every read has come back.
void StopContinuousReader(UsbPipe* pipe);
// The bus device a target's requests go to.
std::shared_ptr<usb::BusDevice> BusOf(IoTarget* target);

// While set, WdfDriverCreate and WdfDeviceCreate on this thread report what they made
// (Plug and Play learns which objects a driver's entry and device add created).
void SetDriverCreatedHook(Driver** created);
void SetDeviceCreatedHook(Device** created);

// Completes a client's request: records the status and information and wakes the caller.
void CompleteClientRequest(Request* request, NTSTATUS status, ULONG_PTR information);

// Sends a driver's request to a target; false (with the request's status set) when the target
// cannot take it.
bool SendRequest(Request* request, IoTarget* target, const WDF_REQUEST_SEND_OPTIONS* options);
// Called by the USB objects when a sent request completes (any thread); runs the driver's
// completion routine at DISPATCH_LEVEL.
void FinishSentRequest(Request* request, NTSTATUS status, ULONG_PTR information);

// Cancels what was sent through the target and waits until it has completed.
void CancelSentIo(IoTarget* target);

}  // namespace kernel::wdf
