// The ASIO driver streaming in real time on the simulated machine with the virtual mixer in
// loopback, 48-sample blocks (one per millisecond), through the test host.
//
//  - Wake-up latency after each block: from the kernel's block completion (the interrupt time
//    it publishes in the status block just before it signals the clients) to the start of the
//    host's buffer switch, beside the same latency of a plain waiter on the kernel's block event
//    (a connection of the benchmark's own): the difference is the driver's streaming thread.
//    Blocks the host got only after a later block had completed count as behind and are left
//    out of the figures. Goal: p99 under 1 ms (one block).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/loopback_machine.h"

namespace {

constexpr std::uint64_t kBlocks = 3000;  // 3 s of 1-ms blocks
constexpr double kTicksPerMicrosecond = 10.0;

// The machine in real time with the library installed, for the whole run.
class Bench {
public:
    Bench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) root_ = pattern;
        asiohost::LoopbackMachineOptions options;
        options.clock = BBSIM_CLOCK_REAL;
        options.root = root_;
        options.kernelDriverLibrary = ISOPUMP_LIBRARY;
        options.asioLibrary = ASIO_LIBRARY;
        if (!machine_.Start(options, &error_)) return;
        if (machine_.SetBufferMillisecs(3) != MX4_SUCCESS) error_ = "buffer size not taken";
        if (!probe_.Open()) error_ = "no kernel connection";
    }
    ~Bench() {
        probe_.Close();
        machine_.Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& error() const { return error_; }
    asiohost::KernelProbe& probe() { return probe_; }

private:
    std::string root_;
    std::string error_;
    asiohost::LoopbackMachine machine_;
    asiohost::KernelProbe probe_;
};

Bench& TheBench() {
    static Bench* bench = new Bench();
    return *bench;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A plain waiter on the kernel's block event: the baseline.
struct Waiter {
    HANDLE event = nullptr;
    asiohost::KernelProbe* probe = nullptr;
    std::atomic<bool> stop{false};
    std::vector<double> latencies;
    std::uint64_t behind = 0;

    static DWORD WINAPI Main(LPVOID self) {
        static_cast<Waiter*>(self)->Run();
        return 0;
    }
    void Run() {
        std::uint64_t seen = probe->blockCount();
        while (!stop.load()) {
            ResetEvent(event);
            if (probe->blockCount() == seen && WaitForSingleObject(event, 100) != WAIT_OBJECT_0)
                continue;
            LARGE_INTEGER now{};
            QueryPerformanceCounter(&now);
            const std::uint64_t count = probe->blockCount();
            if (count == seen + 1)
                latencies.push_back(
                    static_cast<double>(now.QuadPart - static_cast<LONGLONG>(probe->kernelTime())) /
                    kTicksPerMicrosecond);
            else if (count > seen + 1)
                behind += count - seen - 1;
            seen = count;
        }
    }
};

void BM_BlockToBufferSwitch(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    asiohost::KernelProbe& probe = bench.probe();
    Waiter waiter;
    waiter.probe = &probe;
    waiter.event = probe.RegisterBlockEvent();
    if (!waiter.event) {
        state.SkipWithError("no block event");
        return;
    }

    // The host's figures, written on the driver's streaming thread.
    std::vector<double> latencies;
    latencies.reserve(kBlocks + 1000);
    std::uint64_t behind = 0;
    std::int64_t offset = -1;  // kernel block count minus the host's block index
    asiohost::HostOptions options = asiohost::HostOptions::Loopback();
    options.onBlock = [&](const asiohost::BlockEvent& event) {
        const auto count = static_cast<std::int64_t>(probe.blockCount());
        const auto index = static_cast<std::int64_t>(event.index);
        if (offset < 0) offset = count - index;
        if (count == offset + index)
            latencies.push_back(
                static_cast<double>(event.arrival - static_cast<LONGLONG>(probe.kernelTime())) /
                kTicksPerMicrosecond);
        else
            ++behind;
    };
    asiohost::AsioHost host(options);
    if (host.Start() != ASE_OK) {
        state.SkipWithError(host.Report().error.c_str());
        return;
    }
    HANDLE thread = CreateThread(nullptr, 0, Waiter::Main, &waiter, 0, nullptr);
    for (auto _ : state) host.WaitForBlocks(kBlocks, 4 * kBlocks);
    waiter.stop.store(true);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    host.Close();
    const asiohost::HostReport report = host.Report();

    state.counters["switch_p50_us"] = Percentile(latencies, 0.50);
    state.counters["switch_p99_us"] = Percentile(latencies, 0.99);
    state.counters["switch_max_us"] = Percentile(latencies, 1.0);
    state.counters["switch_behind"] = static_cast<double>(behind);
    state.counters["event_p50_us"] = Percentile(waiter.latencies, 0.50);
    state.counters["event_p99_us"] = Percentile(waiter.latencies, 0.99);
    state.counters["event_max_us"] = Percentile(waiter.latencies, 1.0);
    state.counters["event_behind"] = static_cast<double>(waiter.behind);
    state.counters["blocks"] = static_cast<double>(report.blocks);
    state.counters["kernel_skipped"] = static_cast<double>(probe.skippedBlocks());
    state.counters["p99_goal_us"] = 1000;
}
BENCHMARK(BM_BlockToBufferSwitch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
