#include "driver/asio/control/hidi_output_queue.h"

#include <cstring>
#include <new>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_object.h"
#include "driver/shared/device_messages.h"

std::int32_t uSendHidiPacket(DeviceWrapper* wrapper, MX4_hidimsg_data_t message) {
    if (message.count == 0) return kHidiResultSuccess;
    const unsigned count =
        message.count > MX4_HIDIMSG_MAX_BYTES ? MX4_HIDIMSG_MAX_BYTES : message.count;
    uDebugLog(1, "Send packet of length: %d", static_cast<int>(message.count));
    for (unsigned i = 0; i < count; ++i) uDebugLogBare(1, "%02x,", message.data[i]);
    uDebugLogBare(1, "\n");

    std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
    payload[0] = static_cast<std::uint8_t>(count);
    std::memcpy(payload + 1, message.data, count);
    return SendDeviceMessage(wrapper, isopump::kMsgHidiOut, isopump::kModeSet, payload, nullptr)
               ? kHidiResultSuccess
               : kHidiResultSendFailed;
}

namespace {

std::int32_t SendThroughDevice(void*, DeviceWrapper* wrapper, const MX4_hidimsg_data_t& message) {
    return uSendHidiPacket(wrapper, message);
}

class AQueueLockGuard {
public:
    explicit AQueueLockGuard(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~AQueueLockGuard() { LeaveCriticalSection(lock_); }
    AQueueLockGuard(const AQueueLockGuard&) = delete;
    AQueueLockGuard& operator=(const AQueueLockGuard&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

}  // namespace

HidiOutputQueue::HidiOutputQueue() : HidiOutputQueue(SendThroughDevice, nullptr) {}

HidiOutputQueue::HidiOutputQueue(PacketSender sender, void* context)
    : sender_(sender), context_(context) {}

HidiOutputQueue::~HidiOutputQueue() {
    if (HANDLE event = event_.load()) CloseHandle(event);
    if (CRITICAL_SECTION* lock = lock_.load()) {
        DeleteCriticalSection(lock);
        delete lock;
    }
}

void HidiOutputQueue::CreateLock() {
    if (HasLock()) return;
    auto* lock = new (std::nothrow) CRITICAL_SECTION;
    if (!lock) return;
    InitializeCriticalSection(lock);
    CRITICAL_SECTION* expected = nullptr;
    if (!lock_.compare_exchange_strong(expected, lock, std::memory_order_acq_rel)) {
        DeleteCriticalSection(lock);  // another thread was first
        delete lock;
    }
}

bool HidiOutputQueue::RingFullLocked() const {
    return writeCount_.load(std::memory_order_relaxed) -
               readCount_.load(std::memory_order_relaxed) >=
           kHidiQueueEntries;
}

bool HidiOutputQueue::IsRingEmpty() const {
    return writeCount_.load(std::memory_order_acquire) ==
           readCount_.load(std::memory_order_acquire);
}

void HidiOutputQueue::CreateEventLocked(const char* logLine) {
    if (event_.load(std::memory_order_relaxed)) return;
    uDebugLog(1, "%s", logLine);
    event_.store(CreateEventA(nullptr, TRUE, FALSE, nullptr), std::memory_order_release);
}

void HidiOutputQueue::EnsureEvent(const char* logLine) {
    CRITICAL_SECTION* lock = Lock();
    if (!lock) return;
    AQueueLockGuard guard(lock);
    CreateEventLocked(logLine);
}

void HidiOutputQueue::AddEntryLocked(const MX4_hidimsg_data_t& message) {
    const std::uint32_t write = writeCount_.load(std::memory_order_relaxed);
    MX4_hidimsg_data_t& entry = ring_[write % kHidiQueueEntries];
    entry = MX4_hidimsg_data_t{};
    entry.count = message.count;
    std::memcpy(entry.data, message.data, message.count);
    writeCount_.store(write + 1, std::memory_order_release);
}

std::int32_t HidiOutputQueue::Enqueue(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message,
                                      int splice) {
    if (!message || message->count == 0 || message->count > MX4_HIDIMSG_MAX_BYTES) {
        uDebugLog(1, "Invalid parameter to uEnqueueHidiPacketToDevice");
        return kHidiResultInvalidParameter;
    }
    CRITICAL_SECTION* lock = Lock();
    if (!lock) {
        uDebugLog(1, "Bad state in uEnqueueHidiPacketToDevice (no crit section)");
        return kHidiResultNoLock;
    }
    AQueueLockGuard guard(lock);
    CreateEventLocked("uEnqueueHidiPacketToDevice: Creating event");

    std::int32_t result = kHidiResultSuccess;
    const bool ownPacket = splice != kSpliceAllowed;
    if (slot_.count != 0 && (ownPacket || slot_.count + message->count > MX4_HIDIMSG_MAX_BYTES)) {
        // The slot's messages leave before this one: they become a ring entry of their own.
        if (RingFullLocked()) result = FlushLocked(wrapper);  // sends the slot too
        if (result == kHidiResultSuccess && slot_.count != 0) {
            const std::uint32_t position = writeCount_.load(std::memory_order_relaxed);
            AddEntryLocked(slot_);
            slot_ = MX4_hidimsg_data_t{};
            slotCount_.store(0, std::memory_order_release);
            uDebugLog(1,
                      "uEnqueueHidiPacketToDevice: flushed partial to %d, since splice disallowed "
                      "or too big to combine",
                      static_cast<int>(position % kHidiQueueEntries));
        }
    }
    if (result == kHidiResultSuccess && RingFullLocked()) result = FlushLocked(wrapper);

    if (result == kHidiResultSuccess) {
        if (ownPacket) {
            const std::uint32_t position = writeCount_.load(std::memory_order_relaxed);
            uDebugLog(1, "uEnqueueHidiPacketToDevice: added new entry at %d",
                      static_cast<int>(position % kHidiQueueEntries));
            AddEntryLocked(*message);
        } else {
            std::memcpy(slot_.data + slot_.count, message->data, message->count);
            slot_.count = static_cast<std::uint8_t>(slot_.count + message->count);
            slotCount_.store(slot_.count, std::memory_order_release);
            uDebugLog(1, "uEnqueueHidiPacketToDevice: appended on partial");
        }
    }
    if (HANDLE event = event_.load(std::memory_order_relaxed)) SetEvent(event);
    return result;
}

std::int32_t HidiOutputQueue::FlushLocked(DeviceWrapper* wrapper) {
    uDebugLog(1, "Begin flushing HIDI output queue");
    std::int32_t result = kHidiResultSuccess;
    bool failed = false;
    for (std::uint32_t index = readCount_.load(std::memory_order_relaxed);
         index != writeCount_.load(std::memory_order_relaxed); ++index) {
        const MX4_hidimsg_data_t& entry = ring_[index % kHidiQueueEntries];
        uDebugLog(1, "Send packet %d; length: %d", static_cast<int>(index % kHidiQueueEntries),
                  static_cast<int>(entry.count));
        result = sender_(context_, wrapper, entry);
        if (result != kHidiResultSuccess) {
            // Every entry not sent yet is dropped; the slot stays for a later flush.
            readCount_.store(writeCount_.load(std::memory_order_relaxed),
                             std::memory_order_release);
            failed = true;
            break;
        }
        readCount_.store(index + 1, std::memory_order_release);
    }
    if (!failed) {
        result = slot_.count == 0 ? kHidiResultSuccess : sender_(context_, wrapper, slot_);
        if (result == kHidiResultSuccess) {
            slot_ = MX4_hidimsg_data_t{};
            slotCount_.store(0, std::memory_order_release);
        }
    }
    uDebugLog(1, "End flushing HIDI output queue");
    return result;
}

std::int32_t HidiOutputQueue::Flush(DeviceWrapper* wrapper) {
    CRITICAL_SECTION* lock = Lock();
    for (int poll = 0; !lock && poll < kFlushLockPolls; ++poll) {
        Sleep(kFlushLockPollMs);
        lock = Lock();
    }
    if (!lock) return kHidiResultNoLock;
    AQueueLockGuard guard(lock);
    return FlushLocked(wrapper);
}

std::int32_t HidiOutputQueue::FlushIfPending(DeviceWrapper* wrapper) {
    CRITICAL_SECTION* lock = Lock();
    if (!lock) return kHidiResultNoLock;
    AQueueLockGuard guard(lock);
    if (IsRingEmpty() && slot_.count == 0) return kHidiResultSuccess;
    return FlushLocked(wrapper);
}

namespace {

ALibraryObject<HidiOutputQueue> gQueue;

}  // namespace

HidiOutputQueue& uHidiOutputQueue() {
    return gQueue.Get();
}

void uFreeHidiOutputQueue() {
    gQueue.Free();
}

std::int32_t uEnqueueHidiPacketToDevice(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message,
                                        int splice) {
    return uHidiOutputQueue().Enqueue(wrapper, message, splice);
}

std::int32_t uFlushHidiOutputQueue(DeviceWrapper* wrapper) {
    return uHidiOutputQueue().Flush(wrapper);
}
