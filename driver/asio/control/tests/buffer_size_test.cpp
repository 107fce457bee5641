#include "driver/asio/control/buffer_size.h"

#include <gtest/gtest.h>

namespace {

// 16 x m, m = 3 x floor(v / 3) kept within 3 to 48.
std::int32_t Expected(std::int32_t value) {
    std::int32_t m = 3 * (value / 3);
    if (m < 3) m = 3;
    if (m > 48) m = 48;
    return 16 * m;
}

TEST(AsioSamplesForBufferSizeTest, EveryValueFrom0To60AtEveryRate) {
    for (std::int32_t rate : {48000, 44100, 96000}) {
        for (std::int32_t value = 0; value <= 60; ++value) {
            EXPECT_EQ(AsioSamplesForBufferSize(value, rate), Expected(value))
                << "value " << value << " rate " << rate;
        }
    }
}

TEST(AsioSamplesForBufferSizeTest, StoredSettingsMapToTheirBlockSizes) {
    struct Case {
        std::int32_t value;
        std::int32_t samples;
    };
    for (Case c : {Case{8, 96}, Case{1, 48}, Case{12, 192}, Case{50, 768}, Case{47, 720},
                   Case{-7, 48}, Case{100000, 768}}) {
        EXPECT_EQ(AsioSamplesForBufferSize(c.value, kAsioSampleRate), c.samples) << c.value;
    }
}

}  // namespace
