// Block assembly, the pass over every completed capture transfer: nanoseconds per sample frame
// beside a plain copy of the same capture bytes measured in the same run (goal: within 1.5
// times the copy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/isopump/block_assembly.h"
#include "driver/isopump/stream_logic.h"

namespace {

using namespace isopump;

class NoClients final : public BlockClients {
public:
    void BlockCompleted(AsioInfo*) override {}
};

struct Fixture {
    explicit Fixture(std::uint32_t blockFrames, std::uint32_t usbFrames) {
        const std::int32_t none[3] = {0, 0, 0};
        StreamGeometry g = ComputeGeometry(blockFrames, none);
        stream.blockFrames = blockFrames;
        stream.blockBytesPerChannel = 4 * blockFrames;
        stream.ringBlockCount = g.ringBlockCount;
        stream.latencyBytes = g.latencyBytes;
        stream.latencyFrames = g.latencyFrames;
        stream.smallBlockMode = g.smallBlockMode;
        *info = AsioInfo{};
        packets = 8 * usbFrames;
        auto* urb = capture();
        urb->NumberOfPackets = packets;
        for (std::uint32_t k = 0; k < packets; ++k) {
            IsoPacketAt(urb, k)->Offset = 336 * k;
            IsoPacketAt(urb, k)->Length = 288;
        }
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    }
    URB_ISOCH_TRANSFER* capture() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(captureUrb.data()); }
    URB_ISOCH_TRANSFER* playback() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(playbackUrb.data()); }

    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(kRecordBuffersBytes);
    std::vector<std::uint8_t> clipped = std::vector<std::uint8_t>(kClippedPlaybackRingBytes);
    std::vector<std::uint8_t> unclipped = std::vector<std::uint8_t>(kUnclippedPlaybackRingBytes);
    std::unique_ptr<AsioInfo> info = std::make_unique<AsioInfo>();
    std::vector<std::uint8_t> captureUrb = std::vector<std::uint8_t>(GetIsoUrbSize(400));
    std::vector<std::uint8_t> playbackUrb = std::vector<std::uint8_t>(GetIsoUrbSize(400));
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(134400);
    std::uint32_t packets = 0;
    BlockStream stream{};
};

void BM_TransferBlockSamples(benchmark::State& state) {
    Fixture f(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
    NoClients clients;
    BlockAreas areas{f.record.data(), f.clipped.data(), f.info.get(), f.unclipped.data()};
    for (auto _ : state) {
        TransferBlockSamples(f.stream, areas, f.capture(), f.data.data(), f.playback(), true, clients);
        benchmark::DoNotOptimize(f.record.data());
    }
    const double frames = 6.0 * f.packets;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The baseline: copying the transfer's capture bytes once.
void BM_PlainCopy(benchmark::State& state) {
    const std::size_t packets = 8 * static_cast<std::size_t>(state.range(1));
    std::vector<std::uint8_t> from(packets * 288, 1), to(packets * 288);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        6.0 * packets * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int blockFrames : {48, 256, 768})
        for (int usbFrames : {1, 6, 50}) b->Args({blockFrames, usbFrames});
}

BENCHMARK(BM_TransferBlockSamples)->Apply(Sizes);
BENCHMARK(BM_PlainCopy)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
