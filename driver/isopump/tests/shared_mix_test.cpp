// Two clients sharing the playback rings: the second one joins a running stream and leaves it
// again, over and over, while the first streams on. Whatever the mixer receives is, block by
// block, the sum of the clients that wrote the block, or silence.
#include <algorithm>
#include <vector>

#include "driver/isopump/tests/streaming_client.h"
#include "platform/win32/sync.h"

namespace isopumptest {
namespace {

using namespace isopump;

constexpr std::uint32_t kBlock = 256;
// The first client plays channels 0 to 4, the second 5 to 9: each channel of the mix holds one
// client's sample (plus the other's silence), so a correct sum is that sample exactly.
constexpr unsigned kFirstChannels = 5;

// One stay of the second client: the block counts around it.
struct Stay {
    std::uint64_t joinCount;   // before it registered
    std::uint64_t firstBlock;  // the count it began at; its output frame o is in block first + 1 + o / B
    std::uint64_t firstWritten;  // the first block it wrote
    std::uint64_t lastBlock;   // the last block it processed
    std::uint64_t leaveCount;  // once the driver had taken its stop
};

// What a block's played frames must hold on one client's channels: that client's output of
// the block (frame `frame` of its output), or silence.
bool HoldsFrameOrSilence(const mixer::PlaybackFrame& played, unsigned first, unsigned count,
                         std::uint64_t frame, bool* silent) {
    bool allSilent = true;
    bool allFrame = true;
    for (unsigned c = first; c < first + count; ++c) {
        allSilent = allSilent && played.samples[c] == 0.0f;
        allFrame = allFrame && played.samples[c] == OutputSample(frame, c);
    }
    *silent = allSilent;
    return allSilent || allFrame;
}

TEST_F(IsopumpTest, ASecondClientJoiningAndLeavingARunningMixNeverBringsBackAnEarlierRound) {
    mixer::MixerOptions options;
    options.playbackRecordFrames = std::size_t{1} << 18;
    PlugMixer(options);
    StreamingClient a(Open(), kBlock, 0, kFirstChannels);
    ASSERT_EQ(a.Start(), 0u);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<StreamingClient*>(p)->Run(UINT64_MAX);
            return 0;
        },
        &a, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const AsioInfo* info = a.info();
    const DWORD blockMs = (6 * kBlock + 47) / 48;  // six blocks
    // Virtual time: the first client streams alone for a while.
    for (int waited = 0; waited < 2000 && info->asioBlockCount < 12; ++waited) Sleep(1);
    ASSERT_GE(Copy(info->asioBlockCount), 12u);

    std::vector<Stay> stays;
    for (int stay = 0; stay < 50; ++stay) {
        SCOPED_TRACE(stay);
        HANDLE h = Open();
        Stay s{};
        s.joinCount = info->asioBlockCount;
        StreamingClient b(h, kBlock, kFirstChannels, 10 - kFirstChannels);
        ASSERT_EQ(b.Start(), 0u);
        s.firstBlock = b.firstBlock();
        // As a host does, it starts a little after making its buffers: it is counted among the
        // streaming clients a block or two before it catches up and mixes.
        Sleep(blockMs / 2);
        ASSERT_EQ(b.Run(8), 8u);
        s.firstWritten = b.firstWritten();
        s.lastBlock = b.processed();
        ASSERT_GT(s.firstWritten, s.firstBlock + 1);
        // And it stops mixing a block before it tells the driver.
        Sleep(blockMs / 6);
        b.Stop();
        Close(h);
        s.leaveCount = info->asioBlockCount;
        stays.push_back(s);
        // Away for 7 to 10 blocks: the joins and leaves move round the ring.
        Sleep(blockMs * (7 + stay % 4) / 6);
    }
    // The first client's last blocks reach the mixer before it stops.
    Sleep(blockMs * 4);
    a.stop = true;
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    const std::uint64_t lastChecked = stays.back().leaveCount + 12;
    ASSERT_GT(a.processed(), lastChecked);
    a.Stop();

    // The device frame each frame of the first client's output plays at is fixed by the stream:
    // found once, it says which block every played frame belongs to.
    std::vector<mixer::PlaybackFrame> played = mixer_->PlaybackRecord(0, options.playbackRecordFrames);
    ASSERT_LT(played.size(), options.playbackRecordFrames);  // nothing was pushed out
    // Playback begins a few blocks into the stream: the check begins with the block after the
    // first one that played.
    std::int64_t shift = 0;
    std::uint64_t firstChecked = 0;
    for (const mixer::PlaybackFrame& f : played) {
        std::uint64_t o;
        unsigned c;
        if (f.playIndex == mixer::kNotPlayed || !DecodeOutput(f.samples[0], &o, &c)) continue;
        shift = static_cast<std::int64_t>(f.playIndex) - static_cast<std::int64_t>(o);
        firstChecked = a.firstBlock() + 2 + o / kBlock;
        break;
    }
    ASSERT_NE(firstChecked, 0u);
    ASSERT_LT(firstChecked, stays.front().joinCount);

    // A block of the first client may be missing only where the second joined or left: from
    // the count before it registered to the first block it wrote and one more, and from its
    // last block to the count once it had stopped and one more.
    auto mayLoseFirst = [&](std::uint64_t block) {
        for (const Stay& s : stays)
            if ((block + 1 >= s.joinCount && block <= s.firstWritten + 1) ||
                (block > s.lastBlock && block <= s.leaveCount + 1))
                return true;
        return false;
    };
    const Stay* none = nullptr;
    auto stayOf = [&](std::uint64_t block) {
        for (const Stay& s : stays)
            if (block > s.firstBlock && block <= s.lastBlock) return &s;
        return none;
    };

    std::vector<bool> firstPlayed((lastChecked + 1) * kBlock);
    std::size_t earlier = 0;
    std::size_t wrongSums = 0;
    std::vector<bool> heard(stays.size());  // the stays whose output reached the mixer
    for (const mixer::PlaybackFrame& f : played) {
        if (f.playIndex == mixer::kNotPlayed) continue;
        const std::int64_t o = static_cast<std::int64_t>(f.playIndex) - shift;
        if (o < 0) continue;
        const auto frame = static_cast<std::uint64_t>(o);
        const std::uint64_t block = a.firstBlock() + 1 + frame / kBlock;
        if (block > lastChecked) break;
        // The first client's channels: this frame of its output, or silence; anything else is
        // a block of an earlier round (or a mix that started from one).
        bool silent;
        if (!HoldsFrameOrSilence(f, 0, kFirstChannels, frame, &silent)) {
            ++earlier;
            ADD_FAILURE() << "block " << block << " frame " << frame << ": " << f.samples[0];
            if (earlier > 5) break;
            continue;
        }
        if (!silent) firstPlayed[frame] = true;
        // The second client's channels: its output of the same block while it stayed, else
        // silence.
        const Stay* s = stayOf(block);
        const std::uint64_t frameB = s ? (block - s->firstBlock - 1) * kBlock + frame % kBlock : 0;
        bool silentB;
        if (!HoldsFrameOrSilence(f, kFirstChannels, 10 - kFirstChannels, frameB, &silentB) ||
            (!s && !silentB)) {
            ++wrongSums;
            ADD_FAILURE() << "block " << block << " frame " << frame << ": second client "
                          << f.samples[kFirstChannels];
            if (wrongSums > 5) break;
        } else if (s && !silentB) {
            heard[static_cast<std::size_t>(s - stays.data())] = true;
        }
    }
    EXPECT_GE(std::count(heard.begin(), heard.end(), true), 45);
    EXPECT_EQ(earlier, 0u);
    EXPECT_EQ(wrongSums, 0u);

    // Outside the joins and leaves every frame of the first client's output played.
    std::size_t lost = 0;
    for (std::uint64_t block = firstChecked; block <= lastChecked; ++block) {
        if (mayLoseFirst(block)) continue;
        const std::uint64_t from = (block - a.firstBlock() - 1) * kBlock;
        for (std::uint64_t frame = from; frame < from + kBlock; ++frame) {
            if (firstPlayed[frame]) continue;
            ++lost;
            ADD_FAILURE() << "block " << block << ": frame " << frame << " of the first client lost";
            break;
        }
        if (lost > 5) break;
    }
    EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace isopumptest
