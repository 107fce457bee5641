// The MIDI driver in real time on the simulated machine with the virtual mixer, through the
// multimedia client functions.
//
//  - Input latency: a control moved at the mixer until MIM_DATA reaches the client, beside the
//    same message reaching a HIDI callback of the device-control interface (the path the
//    driver builds on, measured in the same run). Goal: p99 under 2 ms.
//  - Output: 10,000 short messages a second for a second through midiOutShortMsg, all of which
//    must reach the mixer in order, beside the same messages sent with MX4_send_hidimsg.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/asio/include/mx4.h"
#include "driver/midi/install/midi_install.h"
#include "driver/shared/hidi_packet.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/module.h"
#include "platform/win32/multimedia_service.h"
#include "platform/win32/sync.h"
#include "sim/machine/machine.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kController = 22;
constexpr int kMessagesPerSecond = 10000;

template <typename Function>
Function* Export(const char* library, const char* name) {
    return reinterpret_cast<Function*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), name)));
}

// The machine in real time with a mixer plugged in and the MIDI driver installed, for the
// whole run.
class Bench {
public:
    Bench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        sim::MachineOptions options;
        options.clock = machine::ClockMode::Real;
        options.root = root_;
        machine_ = std::make_unique<sim::Machine>(options);
        std::string error;
        if (!machine_->ok() ||
            !machine_->RegisterDriverLibrary(mixer::kVendorId, mixer::kProductId, ISOPUMP_LIBRARY,
                                             &error) ||
            !marlmidi::InstallMidiDriver(MIDI_LIBRARY, ASIO_LIBRARY, &error)) {
            error_ = "machine: " + machine_->error() + error;
            return;
        }
        mixer_ = mixer::VirtualMixer::Create(mixer::MixerOptions{}, &error);
        if (!mixer_ || machine_->Plug(mixer_, 0) != STATUS_SUCCESS) {
            error_ = "mixer: " + error;
            return;
        }
        if (midiInGetNumDevs() != 1) error_ = "no MIDI driver";
    }
    ~Bench() {
        win32sim::UnloadMultimediaDrivers();
        if (mixer_) mixer_->Shutdown();
        machine_->Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& error() const { return error_; }
    mixer::VirtualMixer& mixer() { return *mixer_; }
    std::uint64_t HostPackets() { return mixer_->Status().hostPackets; }

    // Adds the HIDI messages the mixer took since packet *next to `messages` (its record
    // holds the last 4096 packets: drained while the messages flow).
    void Drain(std::uint64_t* next, std::vector<std::vector<std::uint8_t>>* messages) {
        for (const mixer::HostPacket& packet : mixer_->HostPackets(*next, SIZE_MAX)) {
            *next = packet.seq + 1;
            if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
            // Short messages may share a packet: every message the bench sends has 3 bytes.
            const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
            const std::uint8_t count = std::min<std::uint8_t>(data[0], 58);
            for (std::uint8_t at = 0; at < count; at += 3)
                messages->emplace_back(data + 1 + at,
                                       data + 1 + std::min<std::uint8_t>(count, at + 3));
            ++packets_;
        }
    }
    std::uint64_t packets() const { return packets_; }

private:
    std::string root_;
    std::string error_;
    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    std::uint64_t packets_ = 0;
};

Bench& TheBench() {
    static Bench* bench = new Bench();
    return *bench;
}

// The arrival time of the latest control value, and an event set with it.
std::atomic<int> gLastValue{-1};
std::atomic<Clock::rep> gArrival{0};
HANDLE gArrived = nullptr;

void Arrived(int value) {
    gArrival.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    gLastValue.store(value, std::memory_order_release);
    SetEvent(gArrived);
}

void CALLBACK OnMidi(HDRVR, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
    if (message == MIM_DATA && (param1 & 0xFFFF) == (0xB0u | (kController << 8)))
        Arrived(static_cast<int>((param1 >> 16) & 0x7F));
}

void MX4_CALLBACK OnHidi(const HidiInputRecord* record) {
    if (record->message.count == 3 && record->message.data[1] == kController)
        Arrived(record->message.data[2]);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Moves the control once per iteration and waits for it at the receiver; false on a time-out.
bool MeasureControlMoves(benchmark::State& state, std::vector<double>* latencies) {
    int value = 0;
    for (auto _ : state) {
        value = (value + 1) & 0x7F;
        ResetEvent(gArrived);
        const auto sent = Clock::now();
        TheBench().mixer().MoveControl(kController, static_cast<std::uint8_t>(value));
        while (gLastValue.load(std::memory_order_acquire) != value) {
            if (WaitForSingleObject(gArrived, 1000) != WAIT_OBJECT_0) return false;
            ResetEvent(gArrived);
        }
        const Clock::time_point arrival{Clock::duration{gArrival.load()}};
        latencies->push_back(std::chrono::duration<double, std::micro>(arrival - sent).count());
    }
    return true;
}

void Report(benchmark::State& state, const std::vector<double>& latencies) {
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["p99_goal_us"] = 2000;
}

void BM_ControlChangeToMidiClient(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
    gArrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HMIDIIN in = nullptr;
    if (midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&OnMidi), 0, CALLBACK_FUNCTION) != 0)
        return state.SkipWithError("midiInOpen failed");
    midiInStart(in);
    Sleep(1500);  // the binding finds the mixer
    std::vector<double> latencies;
    if (!MeasureControlMoves(state, &latencies)) state.SkipWithError("a control move was lost");
    midiInClose(in);
    CloseHandle(gArrived);
    Report(state, latencies);
}
BENCHMARK(BM_ControlChangeToMidiClient)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The baseline: the same path up to the device-control interface's HIDI callback.
void BM_ControlChangeToHidiCallback(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
    auto* open = Export<MX4_handle_t()>(marlmidi::kInstalledAsioLibrary, "MX4_open");
    auto* close = Export<std::int32_t(MX4_handle_t)>(marlmidi::kInstalledAsioLibrary, "MX4_close");
    auto* setCallback = Export<std::int32_t(MX4_handle_t, MX4_hidimsg_callback_t)>(
        marlmidi::kInstalledAsioLibrary, "MX4_set_hidimsg_callback");
    if (!open || !close || !setCallback) return state.SkipWithError("no device-control library");
    gArrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MX4_handle_t handle = open();
    setCallback(handle, OnHidi);
    Sleep(1500);
    std::vector<double> latencies;
    if (!MeasureControlMoves(state, &latencies)) state.SkipWithError("a control move was lost");
    close(handle);
    CloseHandle(gArrived);
    Report(state, latencies);
}
BENCHMARK(BM_ControlChangeToHidiCallback)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Sends one second's worth of numbered note-on messages at 10,000 a second, each when its
// time has come, then checks that the mixer took every one in order.
template <typename Send>
void SendPaced(benchmark::State& state, Send send) {
    Bench& bench = TheBench();
    double lost = 0;
    double sendingSeconds = 0;
    const std::uint64_t packetsBefore = bench.packets();
    for (auto _ : state) {
        std::uint64_t next = bench.HostPackets();
        std::vector<std::vector<std::uint8_t>> taken;
        const auto start = Clock::now();
        for (int i = 0; i < kMessagesPerSecond; ++i) {
            const auto due = start + std::chrono::microseconds(i * 1000000LL / kMessagesPerSecond);
            while (Clock::now() < due) Sleep(0);
            send(static_cast<std::uint32_t>(0x90 | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16)));
            if (i % 100 == 99) bench.Drain(&next, &taken);
        }
        sendingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (taken.size() < static_cast<std::size_t>(kMessagesPerSecond) &&
               Clock::now() < deadline) {
            Sleep(1);
            bench.Drain(&next, &taken);
        }
        std::size_t inOrder = 0;
        for (const auto& m : taken) {
            const std::vector<std::uint8_t> expected = {
                0x90, static_cast<std::uint8_t>(inOrder & 0x7F),
                static_cast<std::uint8_t>((inOrder >> 7) & 0x7F)};
            if (m != expected) break;
            ++inOrder;
        }
        lost += static_cast<double>(kMessagesPerSecond - inOrder);
        if (inOrder != static_cast<std::size_t>(kMessagesPerSecond) || taken.size() != inOrder)
            state.SkipWithError("messages lost, added or out of order at the mixer");
    }
    // Items per second: until the mixer had taken the last one; sent per second: the client's
    // calls.
    state.SetItemsProcessed(state.iterations() * kMessagesPerSecond);
    state.counters["sent_per_s"] = sendingSeconds > 0 ? static_cast<double>(state.iterations()) *
                                                            kMessagesPerSecond / sendingSeconds
                                                      : 0;
    state.counters["lost_or_reordered"] = lost;
    state.counters["messages_per_packet"] =
        static_cast<double>(state.iterations()) * kMessagesPerSecond /
        static_cast<double>(std::max<std::uint64_t>(1, bench.packets() - packetsBefore));
    state.counters["goal_messages_per_s"] = kMessagesPerSecond;
}

void BM_ShortMessagesToTheMixer(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != 0)
        return state.SkipWithError("midiOutOpen failed");
    Sleep(1500);
    SendPaced(state, [&](std::uint32_t value) { midiOutShortMsg(out, value); });
    midiOutClose(out);
}
BENCHMARK(BM_ShortMessagesToTheMixer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the same messages through MX4_send_hidimsg.
void BM_HidiMessagesToTheMixer(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
    auto* open = Export<MX4_handle_t()>(marlmidi::kInstalledAsioLibrary, "MX4_open");
    auto* close = Export<std::int32_t(MX4_handle_t)>(marlmidi::kInstalledAsioLibrary, "MX4_close");
    auto* send = Export<std::int32_t(MX4_handle_t, const MX4_hidimsg_data_t*)>(
        marlmidi::kInstalledAsioLibrary, "MX4_send_hidimsg");
    if (!open || !close || !send) return state.SkipWithError("no device-control library");
    MX4_handle_t handle = open();
    Sleep(1500);
    SendPaced(state, [&](std::uint32_t value) {
        MX4_hidimsg_data_t message{};
        message.count = 3;
        for (int i = 0; i < 3; ++i) message.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
        send(handle, &message);
    });
    close(handle);
}
BENCHMARK(BM_HidiMessagesToTheMixer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
