// Input delivery: the messages of a HIDI input record go to every open input instance, in
// port-table order, with the driver lock held from the record's first delivery to its end.
#include <algorithm>
#include <cstring>

#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "driver/midi/src/driver_state.h"

namespace marlmidi {
namespace {

constexpr DWORD kBeatClock = 0xF8;

class Delivery final : public MidiInputTarget {
public:
    Delivery() = default;
    ~Delivery() {
        if (locked_) LeaveCriticalSection(&State().lock);
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    bool RealTimeInputOn() override {
        MX4_midi_beat_clock_t clock{};
        return State().api->getMidiBeatClock(State().handle.load(std::memory_order_acquire),
                                             &clock) == MX4_SUCCESS &&
               clock.send;
    }

    void BeatClock(unsigned count, std::uint32_t arrivalTime) override {
        Lock();
        ForEachInput([&](PortInstance& instance) {
            const DWORD timestamp = SinceStart(instance, arrivalTime);
            for (unsigned i = 0; i < count; ++i)
                DoDriverCallback(instance, MIM_DATA, kBeatClock, timestamp);
            MIDI_LOG(3, "F8\t%d\t%d", static_cast<int>(count), static_cast<int>(timestamp));
        });
    }

    void ShortMessage(std::uint32_t value) override {
        Lock();
        ForEachInput([&](PortInstance& instance) {
            DoDriverCallback(instance, MIM_DATA, value, SinceStart(instance, GetTickCount()));
        });
    }

    void LongData(const std::uint8_t* bytes, std::size_t count) override {
        Lock();
        MIDI_LOG(2, "\nMidiIn:LongData\n");
        ForEachInput([&](PortInstance& instance) { DeliverLongData(instance, bytes, count); });
    }

    std::size_t OpenInstances() override {
        Lock();
        return State().table.Count();
    }

private:
    void Lock() {
        if (locked_) return;
        EnterCriticalSection(&State().lock);
        locked_ = true;
    }

    // The table is read afresh at every step: a notification may have queued a header, and
    // nothing else may change it while the lock is held.
    template <typename Action>
    static void ForEachInput(Action action) {
        const PortTable& table = State().table;
        for (std::size_t i = 0; i < table.Count(); ++i) {
            PortInstance* instance = table.At(i);
            if (instance->isInput) action(*instance);
        }
    }

    // The message fills the instance's queued headers one after the other, each handed back
    // as soon as it is filled.
    static void DeliverLongData(PortInstance& instance, const std::uint8_t* bytes,
                                std::size_t count) {
        const DWORD timestamp = SinceStart(instance, GetTickCount());
        if (!instance.queue) MIDI_LOG(2, "\nMidiIn:LongData error, no buffer!\n");
        std::size_t sent = 0;
        while (sent < count && instance.queue) {
            MIDIHDR* header = QueuePop(instance);
            const std::size_t room = header->lpData ? header->dwBufferLength : 0;
            const std::size_t k = std::min(count - sent, room);
            if (k > 0) std::memcpy(header->lpData, bytes + sent, k);
            header->dwBytesRecorded = static_cast<DWORD>(k);
            sent += k;
            DoDriverCallback(instance, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header),
                             timestamp);
        }
        if (sent == count)
            MIDI_LOG(2, "\nMidiIn:LongData done receive %d bytes\n", static_cast<int>(count));
        else
            MIDI_LOG(2, "\nMidiIn:LongData failed to receive %d bytes\n",
                     static_cast<int>(count - sent));
    }

    bool locked_ = false;
};

}  // namespace

void MX4_CALLBACK HandleHidiMsg(const HidiInputRecord* record) {
    if (!record) return;
    Delivery delivery;
    ParseHidiRecord(*record, State().carry, delivery);
}

}  // namespace marlmidi
