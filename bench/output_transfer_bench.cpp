// The output transfer that runs after every buffer switch, per block, beside baselines
// measured in the same run: a single client's copy beside a plain copy of the same bytes
// (goal: within 1.5 times), and the two-client mix (atomic adds, the publishing client's clip)
// beside the same adds done without atomics (goal: within 4 times).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/asio/asio/output_transfer.h"

namespace {

using isopump::AsioInfo;

struct Fixture {
    explicit Fixture(std::int32_t blockSamples, std::uint32_t clients) : B(blockSamples) {
        info()->ringBlockCount = 10;
        info()->streamingClientCount = clients;
        for (std::size_t i = 0; i < playback.size(); ++i)
            playback[i] = static_cast<float>(i % 997) / 997.0f;
        for (bool& a : active) a = true;
    }
    AsioInfo* info() { return reinterpret_cast<AsioInfo*>(infoBytes.get()); }
    marlasio::OutputTransfer Transfer(std::uint64_t block) {
        return {info(), clipped.data(), unclipped.data(), playback.data(), active, B, block};
    }

    std::int32_t B;
    std::unique_ptr<std::uint8_t[]> infoBytes{new std::uint8_t[isopump::kAsioInfoBytes]()};
    std::vector<float> clipped = std::vector<float>(isopump::kClippedPlaybackRingBytes / 4);
    std::vector<float> unclipped = std::vector<float>(isopump::kUnclippedPlaybackRingBytes / 4);
    std::vector<float> playback = std::vector<float>(marlasio::kPlaybackBufferBytes / 4);
    bool active[10];
};

void SetCounters(benchmark::State& state, std::int32_t B) {
    state.SetItemsProcessed(state.iterations() * B);
    state.SetBytesProcessed(state.iterations() * B * 40);
}

// One client: the host's ten channel halves interleaved into the ring.
void BM_SingleClientTransfer(benchmark::State& state) {
    Fixture f(static_cast<std::int32_t>(state.range(0)), 1);
    std::uint64_t block = 1;  // never ring slot 0: no extra region
    for (auto _ : state) {
        marlasio::TransferOutput(f.Transfer(block));
        block = block % 5 + 1;
        benchmark::ClobberMemory();
    }
    SetCounters(state, f.B);
}

// The baseline: the same bytes copied in one piece.
void BM_PlainCopy(benchmark::State& state) {
    Fixture f(static_cast<std::int32_t>(state.range(0)), 1);
    const std::size_t bytes = static_cast<std::size_t>(f.B) * 40;
    for (auto _ : state) {
        std::memcpy(f.clipped.data(), f.playback.data(), bytes);
        benchmark::ClobberMemory();
    }
    SetCounters(state, f.B);
}

// Two clients in turn: each adds its block into the mix; the second clips and publishes.
void BM_TwoClientMix(benchmark::State& state) {
    Fixture f(static_cast<std::int32_t>(state.range(0)), 2);
    std::uint64_t block = 1;
    for (auto _ : state) {
        marlasio::TransferOutput(f.Transfer(block));
        marlasio::TransferOutput(f.Transfer(block));
        block = block % 5 + 1;
        benchmark::ClobberMemory();
    }
    SetCounters(state, 2 * f.B);
}

// The baseline: the same two blocks added into the mix with plain adds, then clipped out.
void BM_TwoClientPlainAdd(benchmark::State& state) {
    Fixture f(static_cast<std::int32_t>(state.range(0)), 2);
    const std::size_t B = static_cast<std::size_t>(f.B);
    for (auto _ : state) {
        for (int client = 0; client < 2; ++client)
            for (std::size_t c = 0; c < 10; ++c)
                for (std::size_t s = 0; s < B; ++s)
                    f.unclipped[s * 10 + c] += f.playback[c * 2 * B + s];
        for (std::size_t i = 0; i < B * 10; ++i) {
            const float v = f.unclipped[i];
            f.clipped[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        }
        std::memset(f.unclipped.data(), 0, B * 40);
        benchmark::ClobberMemory();
    }
    SetCounters(state, 2 * f.B);
}

BENCHMARK(BM_SingleClientTransfer)->Arg(48)->Arg(256)->Arg(768);
BENCHMARK(BM_PlainCopy)->Arg(48)->Arg(256)->Arg(768);
BENCHMARK(BM_TwoClientMix)->Arg(48)->Arg(256)->Arg(768);
BENCHMARK(BM_TwoClientPlainAdd)->Arg(48)->Arg(256)->Arg(768);

}  // namespace

BENCHMARK_MAIN();
