// The device-control layer in real time on the simulated machine with the virtual mixer.
//
//  - HIDI input latency: from the mixer sending a message to the application's callback,
//    beside the latency to the kernel's input ring alone (the bus and the kernel's share).
//    Goal: p99 under 2 ms.
//  - HIDI output throughput: control changes from MX4_send_control_change until the mixer has
//    taken them, beside the same messages sent as one device message each without the queue.
//    Goal: 10,000 messages per second.
//  - The streaming thread's per-block look at the status block: a reader's hold taken and
//    dropped, beside the bare read of the cached address and its stale byte.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/library_state.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/asio/include/mx4.h"
#include "driver/shared/device_messages.h"
#include "driver/shared/hidi_packet.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "sim/machine/machine.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The machine in real time with a mixer plugged in and one open handle, for the whole run.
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
        if (!machine_->ok() || !machine_->RegisterDriverLibrary(mixer::kVendorId, mixer::kProductId,
                                                                ISOPUMP_LIBRARY, &error)) {
            error_ = "machine: " + machine_->error() + error;
            return;
        }
        mixer_ = mixer::VirtualMixer::Create(mixer::MixerOptions{}, &error);
        if (!mixer_ || machine_->Plug(mixer_, 0) != STATUS_SUCCESS) {
            error_ = "mixer: " + error;
            return;
        }
        handle_ = MX4_open();
        probe_ = uCreateMarlAudioDeviceInterfaceWrapper(false);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while ((MonitorDeviceMissing.load() || !GetAsioInfo(probe_)) && Clock::now() < deadline)
            Sleep(10);
        if (MonitorDeviceMissing.load() || !GetAsioInfo(probe_)) error_ = "no connection";
    }
    ~Bench() {
        if (probe_) DeleteDeviceWrapper(probe_);
        if (handle_) MX4_close(handle_);
        // The monitor ends once its last handle is closed; the machine goes after it.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (uRunningMonitorThreads() != 0 && Clock::now() < deadline) Sleep(10);
        if (mixer_) mixer_->Shutdown();
        machine_->Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& error() const { return error_; }
    MX4_handle_t handle() const { return handle_; }
    DeviceWrapper* probe() const { return probe_; }
    mixer::VirtualMixer& mixer() { return *mixer_; }
    std::uint32_t KernelHidiCount() { return SharedView(GetAsioInfo(probe_))->hidiInputCount; }

    // Control changes the mixer has taken since the packet with sequence number `from`.
    std::uint64_t ControlChangesTaken(std::uint64_t from, std::uint64_t* next) {
        std::uint64_t count = 0;
        for (const mixer::HostPacket& packet : mixer_->HostPackets(from, SIZE_MAX)) {
            *next = packet.seq + 1;
            if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
            const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
            for (unsigned i = 1; i + 2 <= data[0]; ++i)
                if (data[i] == kHidiControlChange) ++count;
        }
        return count;
    }

private:
    std::string root_;
    std::string error_;
    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    MX4_handle_t handle_ = nullptr;
    DeviceWrapper* probe_ = nullptr;
};

// Made by the first benchmark that needs it, ended by main() before the library shuts down.
std::unique_ptr<Bench> gBench;

Bench& TheBench() {
    if (!gBench) gBench = std::make_unique<Bench>();
    return *gBench;
}

// The callback's arrival time of the message with the latest number, and an event it sets.
std::atomic<std::uint32_t> gLastNumber{0};
std::atomic<Clock::rep> gArrival{0};
HANDLE gCallbackEvent = nullptr;

void MX4_CALLBACK OnHidi(const HidiInputRecord* record) {
    const auto now = Clock::now().time_since_epoch().count();
    const std::uint32_t number = (record->message.data[1] << 7) | record->message.data[2];
    gArrival.store(now, std::memory_order_relaxed);
    gLastNumber.store(number, std::memory_order_release);
    SetEvent(gCallbackEvent);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_HidiInputToCallback(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    // The kernel signals this event of the benchmark's own connection at every input record,
    // as it signals the monitor's.
    HANDLE ringEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    isopump::SetupMidiEventInput input{};
    input.midiDataReadyEvent = reinterpret_cast<std::uintptr_t>(ringEvent);
    if (!WrappedDeviceIoControl(bench.probe(), isopump::kIoCtlSetupMidiEvent, &input, sizeof input,
                                nullptr, 0)) {
        state.SkipWithError("no MIDI data-ready event");
        return;
    }
    gCallbackEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MX4_set_hidimsg_callback(bench.handle(), OnHidi);
    std::vector<double> toRing;
    std::vector<double> toCallback;
    std::uint32_t number = 0;
    for (auto _ : state) {
        number = (number + 1) & 0x3FFF;
        const std::uint8_t message[3] = {0x90, static_cast<std::uint8_t>(number >> 7),
                                         static_cast<std::uint8_t>(number & 0x7F)};
        ResetEvent(ringEvent);
        ResetEvent(gCallbackEvent);
        const auto sent = Clock::now();
        bench.mixer().SendHidiInput(message);
        // The baseline: the same message reaching the kernel's ring.
        WaitForSingleObject(ringEvent, 1000);
        toRing.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        while (gLastNumber.load(std::memory_order_acquire) != number &&
               WaitForSingleObject(gCallbackEvent, 1000) == WAIT_OBJECT_0)
            ResetEvent(gCallbackEvent);
        const Clock::time_point arrival{Clock::duration{gArrival.load()}};
        toCallback.push_back(std::chrono::duration<double, std::micro>(arrival - sent).count());
    }
    MX4_set_hidimsg_callback(bench.handle(), nullptr);
    CloseHandle(ringEvent);
    state.counters["callback_p50_us"] = Percentile(toCallback, 0.50);
    state.counters["callback_p90_us"] = Percentile(toCallback, 0.90);
    state.counters["callback_p99_us"] = Percentile(toCallback, 0.99);
    state.counters["ring_p50_us"] = Percentile(toRing, 0.50);
    state.counters["ring_p99_us"] = Percentile(toRing, 0.99);
    state.counters["p99_goal_us"] = 2000;
}
BENCHMARK(BM_HidiInputToCallback)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr int kBatch = 2000;

// Waits until the mixer has taken `expected` control changes since `from`.
bool WaitTaken(Bench& bench, std::uint64_t from, std::uint64_t expected) {
    std::uint64_t next = from;
    std::uint64_t taken = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (taken < expected && Clock::now() < deadline) {
        taken += bench.ControlChangesTaken(next, &next);
        if (taken < expected) Sleep(1);
    }
    return taken >= expected;
}

std::uint64_t NextHostPacket(Bench& bench) {
    const mixer::MixerStatus status = bench.mixer().Status();
    return status.hostPackets;
}

void BM_ControlChangesThroughTheQueue(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    for (auto _ : state) {
        const std::uint64_t from = NextHostPacket(bench);
        for (int i = 0; i < kBatch; ++i) MX4_send_control_change(bench.handle(), 46, i & 0x7F);
        if (!WaitTaken(bench, from, kBatch)) state.SkipWithError("the mixer did not take them all");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["goal_messages_per_s"] = 10000;
}
BENCHMARK(BM_ControlChangesThroughTheQueue)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: one device message per control change, without the queue.
void BM_ControlChangesOnePacketEach(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    for (auto _ : state) {
        const std::uint64_t from = NextHostPacket(bench);
        for (int i = 0; i < kBatch; ++i)
            uSendHidiPacket(bench.probe(), BuildControlChange(46, i & 0x7F));
        if (!WaitTaken(bench, from, kBatch)) state.SkipWithError("the mixer did not take them all");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ControlChangesOnePacketEach)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The per-block cost of the status block to a reader: a hold, one field read, the hold dropped.
void BM_StatusBlockHold(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    for (auto _ : state) {
        AsioInfoView info = GetAsioInfo(bench.probe());
        benchmark::DoNotOptimize(SharedView(info)->asioBlockCount);
    }
}
BENCHMARK(BM_StatusBlockHold);

// The baseline: the cached address and its stale byte read bare, with no hold.
void BM_StatusBlockBareRead(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    for (auto _ : state) {
        isopump::AsioInfo* info = bench.probe()->cachedAsioInfo.load(std::memory_order_acquire);
        if (info && SharedView(info)->isStale == 0)
            benchmark::DoNotOptimize(SharedView(info)->asioBlockCount);
    }
}
BENCHMARK(BM_StatusBlockBareRead);

}  // namespace

// The benchmark carries the device-control layer inside it, so it runs the library's start-up
// and shut-down around the run, as the library does when it is loaded and unloaded.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    uLibraryStartup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBench.reset();
    uLibraryShutdown();
    return 0;
}
