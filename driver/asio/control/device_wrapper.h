// The device handle and I/O-control transport: every conversation of the library with the
// kernel driver goes through here.
//
// A DeviceWrapper holds one open connection to the kernel device (or the invalid handle while
// no mixer is present) with the lock that makes I/O controls on it strictly one at a time. Its
// handle is re-opened on demand: WrappedDeviceIoControl re-opens a handle that went bad
// (unless noReopen is set) and GetAsioInfo re-opens one whose device instance has gone stale.
// Different wrappers are different kernel clients and proceed in parallel.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "driver/asio/include/mx4.h"
#include "driver/shared/asio_info.h"
#include "driver/shared/ioctl.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

// The kernel device's interface class as a Win32 GUID.
constexpr GUID ToWin32Guid(const isopump::ContractGuid& g) {
    return GUID{g.data1,
                g.data2,
                g.data3,
                {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                 g.data4[7]}};
}
inline constexpr GUID kMarlDeviceInterfaceGuid = ToWin32Guid(isopump::kDeviceInterfaceGuid);

// Slot for a MIDI-channel listener; kept in the record for the control interface, which has
// no setter for it yet.
using MidiChannelCallback = void(MX4_CALLBACK*)(const void* channels);

struct DeviceWrapper {
    // The open device, or INVALID_HANDLE_VALUE when not open. Changed only under `lock`;
    // read without it to tell whether a device is held.
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    // Serialises every I/O control on this wrapper, including re-opening. Re-entrant.
    CRITICAL_SECTION lock{};
    // The status block the kernel last mapped for this handle; cleared whenever the handle is
    // closed or re-opened.
    std::atomic<isopump::AsioInfo*> cachedAsioInfo{nullptr};
    // Readers that hold a view of the status block obtained through this wrapper (AsioInfoView).
    // Closing a handle unmaps its view, so a handle replaced while any reader is inside is not
    // closed but retired, and the last reader out closes it.
    std::atomic<std::uint32_t> viewReaders{0};
    struct RetiredHandle {
        HANDLE handle;
        RetiredHandle* next;
    };
    std::atomic<RetiredHandle*> retiredHandles{nullptr};
    // Set when deletion starts: I/O controls are skipped from then on.
    std::atomic<bool> isClosing{false};
    // When set, a failing I/O control never re-opens the handle (the streaming thread's
    // wrapper fails fast instead).
    std::atomic<bool> noReopen{false};
    // Callback slots, set and called under wrapperListLock (registered wrappers only).
    MX4_bridgepacket_callback_t bridgePacketCallback = nullptr;
    MX4_hidimsg_callback_t hidiMessageCallback = nullptr;
    MX4_usb_port_status_callback_t portStatusCallback = nullptr;
    MidiChannelCallback midiChannelCallback = nullptr;
    MX4_midi_beat_clock_callback_t beatClockCallback = nullptr;

    // Raised every time `handle` receives a new connection, so that a holder of the wrapper
    // can tell that it now talks to a different connection (possibly a new device instance).
    std::atomic<std::uint32_t> openCount{0};
    // The wrapper list's dispatch round in which this wrapper was last visited.
    std::uint32_t dispatchRound = 0;
};

// The first present device interface of the class, opened for synchronous reading and
// writing. Probe only: 0 when at least one interface is present (nothing is opened), the
// invalid handle otherwise. Otherwise an open handle or the invalid handle.
HANDLE OpenUsbDevice(const GUID& interfaceClass, bool probeOnly);

// A zeroed wrapper on a freshly opened device handle (possibly the invalid one), or null when
// memory is exhausted; and its release: deletes its lock, closes its handle, frees it.
DeviceWrapper* uAllocateDeviceWrapper();
void uFreeDeviceWrapper(DeviceWrapper* wrapper);

// Issues one of the kernel's I/O controls on the wrapper: up to four attempts 100 ms apart,
// re-opening the handle before the next attempt when it is invalid, when the kernel answers
// ERROR_BAD_COMMAND or ERROR_BUSY, or after the third failed attempt (never with noReopen).
bool WrappedDeviceIoControl(DeviceWrapper* wrapper, DWORD code, void* input, DWORD inputSize,
                            void* output, DWORD outputSize);
// Closes the wrapper's handle, forgets its status block and opens the device again.
void ReopenDeviceHandle(DeviceWrapper* wrapper);
// Forgets the status block and closes the wrapper's handle, leaving it invalid.
void CloseDeviceHandle(DeviceWrapper* wrapper);
// Whether the wrapper currently holds an open device handle.
bool uWrapperHoldsDevice(const DeviceWrapper* wrapper);
// Whether the wrapper holds a connection to a device instance that is there now. A connection
// whose device instance has gone (its status block is stale, or the kernel no longer answers on
// it) is closed; without a connection one attempt is made to open the device (none with
// noReopen). Waits for nothing: no retries, no pauses, and only a control the kernel answers in
// the caller's context, so it also answers while the device is powered down. While the device
// stays, it costs one byte read of the cached status block.
bool uCheckDeviceConnection(DeviceWrapper* wrapper);

// A kIoCtlSendDeviceMessage: payload and reply are 64 bytes each or null (zeros are sent; the
// reply is dropped).
bool SendDeviceMessage(DeviceWrapper* wrapper, std::uint32_t messageId, std::uint32_t mode,
                       const std::uint8_t* payload, std::uint8_t* reply);
// A device message whose payload is one 32-bit value; reply (may be null) receives the first
// four reply bytes.
bool SendValueMessage(DeviceWrapper* wrapper, std::uint32_t valueId, std::uint32_t mode,
                      std::uint32_t value, std::uint32_t* reply);

// A reader's hold on the status block as mapped for one wrapper's handle. While it is held the
// view stays mapped, whatever other threads do to the wrapper's handle (a handle closed or
// re-opened meanwhile is closed when the last hold goes). Taking and dropping a hold costs one
// atomic operation each and takes no lock, so a real-time thread may hold one per block. Hold
// it only as long as the block is used: a handle replaced meanwhile stays open until then. An
// empty hold holds nothing. The wrapper must outlive its holds.
class AsioInfoView {
public:
    AsioInfoView() = default;
    AsioInfoView(AsioInfoView&& other) noexcept
        : wrapper_(std::exchange(other.wrapper_, nullptr)),
          info_(std::exchange(other.info_, nullptr)) {}
    AsioInfoView& operator=(AsioInfoView&& other) noexcept {
        if (this != &other) {
            reset();
            wrapper_ = std::exchange(other.wrapper_, nullptr);
            info_ = std::exchange(other.info_, nullptr);
        }
        return *this;
    }
    AsioInfoView(const AsioInfoView&) = delete;
    AsioInfoView& operator=(const AsioInfoView&) = delete;
    ~AsioInfoView() { reset(); }

    // The block's address, valid while this hold is kept; null when empty.
    isopump::AsioInfo* get() const { return info_; }
    isopump::AsioInfo* operator->() const { return info_; }
    explicit operator bool() const { return info_ != nullptr; }
    // Lets go of the view.
    void reset();

private:
    friend AsioInfoView CachedAsioInfo(DeviceWrapper* wrapper);
    friend AsioInfoView GetAsioInfo(DeviceWrapper* wrapper);
    // Takes over a reader already counted in wrapper->viewReaders.
    AsioInfoView(DeviceWrapper* wrapper, isopump::AsioInfo* info) : wrapper_(wrapper), info_(info) {}

    DeviceWrapper* wrapper_ = nullptr;
    isopump::AsioInfo* info_ = nullptr;
};

// The shared status block as mapped for this wrapper's handle: the cached address while its
// device instance is not stale, else looked up again (re-opening a stale handle). Empty when the
// kernel cannot give it.
AsioInfoView GetAsioInfo(DeviceWrapper* wrapper);
// The cached status block while its device instance is not stale; empty otherwise. Never asks
// the kernel.
AsioInfoView CachedAsioInfo(DeviceWrapper* wrapper);

// Reads of status-block fields that the kernel changes while clients run. The block is packed,
// so fields are read by name through a volatile view, never through a pointer to the field.
inline const volatile isopump::AsioInfo* SharedView(const isopump::AsioInfo* info) {
    return info;
}
inline volatile isopump::AsioInfo* SharedView(isopump::AsioInfo* info) {
    return info;
}
inline volatile isopump::AsioInfo* SharedView(const AsioInfoView& view) {
    return view.get();
}
