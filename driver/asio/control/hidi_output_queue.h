// The HIDI output queue: every HIDI message the process sends to the mixer goes through one
// queue, in order.
//
// Any thread may enqueue. The status monitor drains the queue within about a millisecond;
// an enqueue drains it at once on its own thread when it cannot take the message otherwise.
// Draining sends each entry as one kMsgHidiOut device message through the wrapper of whoever
// drains. Storage is fixed: 256 ring entries and one holding slot, no allocation per message.
//
// The holding slot gathers messages that may share a packet (splice flag 0: notes, control
// changes, beat-clock bytes): further such messages join it while the total stays within 58
// bytes, so a burst of small messages leaves in few packets. A message that needs a packet of
// its own (splice flag 1), or one that does not fit, first turns the occupied slot into a ring
// entry. Ring entries leave in the order they were added and the slot after them, so the mixer
// receives the messages in the order in which they were enqueued.
//
// The lock is created by the monitor thread at its start and never deleted; before that,
// enqueues fail with 5. Lock order: wrapperListLock, then this lock, then a wrapper's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"
#include "platform/win32/sync.h"

// Result codes shared with the control interface.
inline constexpr std::int32_t kHidiResultSuccess = 0;
inline constexpr std::int32_t kHidiResultSendFailed = 1;
inline constexpr std::int32_t kHidiResultNoLock = 5;
inline constexpr std::int32_t kHidiResultInvalidParameter = 8;

// Splice flags of an enqueue.
inline constexpr int kSpliceAllowed = 0;    // may share a packet (holding slot)
inline constexpr int kSpliceOwnPacket = 1;  // needs a ring entry of its own

inline constexpr std::uint32_t kHidiQueueEntries = 256;
inline constexpr int kFlushLockPolls = 20;
inline constexpr DWORD kFlushLockPollMs = 100;

// Sends one HIDI message as one packet: 0 on success or for an empty message (nothing is
// sent), 1 when the device message failed.
std::int32_t uSendHidiPacket(DeviceWrapper* wrapper, MX4_hidimsg_data_t message);

class HidiOutputQueue {
public:
    // How a queue sends one packet (uSendHidiPacket for the process's queue).
    using PacketSender = std::int32_t (*)(void* context, DeviceWrapper* wrapper,
                                          const MX4_hidimsg_data_t& message);

    HidiOutputQueue();
    HidiOutputQueue(PacketSender sender, void* context);
    ~HidiOutputQueue();
    HidiOutputQueue(const HidiOutputQueue&) = delete;
    HidiOutputQueue& operator=(const HidiOutputQueue&) = delete;

    // Creates the lock if it does not exist (the monitor's start).
    void CreateLock();
    bool HasLock() const { return lock_.load(std::memory_order_acquire) != nullptr; }

    // Copies the message into the queue: 0, 8 for a null message or a count outside 1 to 58,
    // 5 without a lock, or the result of a flush that had to make room and failed (the message
    // is then not queued).
    std::int32_t Enqueue(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message, int splice);
    // Sends every ring entry and then the holding slot: 0, 1 when a send failed (the entries
    // still waiting are dropped, the slot is kept for a later flush), 5 when no lock appears
    // within 2 s.
    std::int32_t Flush(DeviceWrapper* wrapper);

    // The monitor's side: creates the event under the lock if it is missing, logging `logLine`;
    // the event (null until created); whether the ring is empty (read without the lock); a
    // flush under the lock when entries or the slot are waiting.
    void EnsureEvent(const char* logLine);
    HANDLE event() const { return event_.load(std::memory_order_acquire); }
    bool IsRingEmpty() const;
    std::int32_t FlushIfPending(DeviceWrapper* wrapper);

    // Counts of ring entries ever added and ever sent or dropped, and the slot's byte count.
    std::uint32_t writeCount() const { return writeCount_.load(std::memory_order_acquire); }
    std::uint32_t readCount() const { return readCount_.load(std::memory_order_acquire); }
    std::uint8_t slotCount() const { return slotCount_.load(std::memory_order_acquire); }

private:
    CRITICAL_SECTION* Lock() const { return lock_.load(std::memory_order_acquire); }
    bool RingFullLocked() const;
    void CreateEventLocked(const char* logLine);
    void AddEntryLocked(const MX4_hidimsg_data_t& message);
    std::int32_t FlushLocked(DeviceWrapper* wrapper);

    PacketSender sender_;
    void* context_;
    std::atomic<CRITICAL_SECTION*> lock_{nullptr};
    std::atomic<HANDLE> event_{nullptr};
    MX4_hidimsg_data_t ring_[kHidiQueueEntries] = {};
    // Unsigned counts: positions are count mod 256, which stays right across the wrap.
    std::atomic<std::uint32_t> writeCount_{0};
    std::atomic<std::uint32_t> readCount_{0};
    MX4_hidimsg_data_t slot_ = {};
    std::atomic<std::uint8_t> slotCount_{0};  // slot_.count, readable without the lock
};

// The library's queue.
HidiOutputQueue& uHidiOutputQueue();
// Frees the library's queue, its lock and its event (at the library's shut-down).
void uFreeHidiOutputQueue();

// Enqueue and flush on the process's queue.
std::int32_t uEnqueueHidiPacketToDevice(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message,
                                        int splice);
std::int32_t uFlushHidiOutputQueue(DeviceWrapper* wrapper);
