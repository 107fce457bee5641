// What the simulated machine costs: the test host streaming through the virtual mixer's
// loopback, as the demo does, for a fixed length of simulated time.
//
//  - In virtual time, at 48, 96 and 768-frame blocks: simulated seconds per wall second (how
//    much faster than real time the machine runs) and the process's CPU time (user and system,
//    every thread) per simulated millisecond. Goal: 25 times real time at 48-frame blocks and 50
//    at 96.
//  - On the wall clock at 48-frame blocks: the CPU time per second of audio, which the
//    real-time threads compete with.
// Each run starts a machine of its own; the figures cover the streaming only, from the host's
// first block to the last block asked for.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/loopback_machine.h"

namespace {

constexpr double kSimulatedSeconds = 20.0;
constexpr double kWallClockSeconds = 3.0;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A fresh machine root, removed with the object.
class TempRoot {
public:
    TempRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempRoot() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Figures {
    double simulatedSeconds = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::uint64_t blocks = 0;
    std::uint64_t mismatches = 0;
};

// Streams `seconds` of audio at the buffer setting on a machine of its own; false with the
// reason when it could not.
bool Stream(int clock, std::int32_t bufferMillisecs, double seconds, Figures* figures,
            std::string* error) {
    TempRoot root;
    asiohost::LoopbackMachineOptions options;
    options.clock = clock;
    options.root = root.path();
    options.kernelDriverLibrary = ISOPUMP_LIBRARY;
    options.asioLibrary = ASIO_LIBRARY;
    asiohost::LoopbackMachine machine;
    if (!machine.Start(options, error)) return false;
    if (machine.SetBufferMillisecs(bufferMillisecs) != MX4_SUCCESS) {
        *error = "buffer size not taken";
        return false;
    }
    bool ok = true;
    {
        asiohost::AsioHost host(asiohost::HostOptions::Loopback());
        if (host.Start() != ASE_OK) {
            *error = host.Report().error;
            ok = false;
        } else if (!host.WaitForBlocks(1, 10000)) {
            *error = "no first block";
            ok = false;
        } else {
            const std::uint64_t blockFrames = host.Report().blockSamples;
            const auto blocks = static_cast<std::uint64_t>(seconds * 48000.0) / blockFrames;
            const std::uint64_t first = host.Report().blocks;
            const double wall = WallSeconds();
            const double cpu = CpuSeconds();
            ok = host.WaitForBlocks(blocks, static_cast<DWORD>(seconds * 4000.0));
            figures->cpuSeconds = CpuSeconds() - cpu;
            figures->wallSeconds = WallSeconds() - wall;
            figures->simulatedSeconds =
                static_cast<double>((host.Report().blocks - first) * blockFrames) / 48000.0;
            if (!ok) *error = "the stream stopped";
        }
        host.Close();
        const asiohost::HostReport report = host.Report();
        figures->blocks = report.blocks;
        figures->mismatches = report.loopback.mismatches;
    }
    if (machine.Shutdown() != 0 && ok) {
        *error = "machine threads left running";
        ok = false;
    }
    return ok;
}

void BM_VirtualTime(benchmark::State& state) {
    const auto bufferMillisecs = static_cast<std::int32_t>(state.range(0));
    Figures figures;
    std::string error;
    for (auto _ : state)
        if (!Stream(BBSIM_CLOCK_VIRTUAL, bufferMillisecs, kSimulatedSeconds, &figures, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    state.counters["block_frames"] = 16.0 * bufferMillisecs;
    state.counters["sim_s_per_wall_s"] = figures.simulatedSeconds / figures.wallSeconds;
    state.counters["cpu_us_per_sim_ms"] =
        figures.cpuSeconds * 1e6 / (figures.simulatedSeconds * 1000.0);
    if (bufferMillisecs <= 6)
        state.counters["goal_sim_s_per_wall_s"] = bufferMillisecs == 3 ? 25 : 50;
    state.counters["mismatches"] = static_cast<double>(figures.mismatches);
}
// Buffer settings of 3, 6 and 48 ms: blocks of 48, 96 and 768 frames.
BENCHMARK(BM_VirtualTime)
    ->Arg(3)
    ->Arg(6)
    ->Arg(48)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_WallClock(benchmark::State& state) {
    Figures figures;
    std::string error;
    for (auto _ : state)
        if (!Stream(BBSIM_CLOCK_REAL, 3, kWallClockSeconds, &figures, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    state.counters["block_frames"] = 48;
    state.counters["cpu_us_per_audio_s"] = figures.cpuSeconds * 1e6 / figures.simulatedSeconds;
    state.counters["cpu_share"] = figures.cpuSeconds / figures.wallSeconds;
}
BENCHMARK(BM_WallClock)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
