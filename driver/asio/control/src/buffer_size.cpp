#include "driver/asio/control/buffer_size.h"

#include <cmath>

std::int32_t AsioSamplesForBufferSize(std::int32_t bufferSizeValue, std::int32_t sampleRate) {
    std::int32_t m = 3 * (bufferSizeValue / 3);
    if (m <= 3) m = 3;
    if (m > 50) m = 48;

    // Walk n upward while single(n x 0.062493) keeps getting closer to m. Every step is
    // rounded to single precision, as the rest of the system computes it; the volatile stores
    // force that rounding also where the FPU would keep more bits (x87 on 32-bit builds).
    const float target = static_cast<float>(m);
    float best = 999999.0f;
    std::int32_t kept = 0;
    for (std::int32_t n = sampleRate == kAsioSampleRate ? 48 : 45; n <= 3000; ++n) {
        volatile float scaled = static_cast<float>(n) * 0.062493f;
        volatile float difference = scaled - target;
        const float distance = std::fabs(static_cast<float>(difference));
        if (!(distance < best)) break;
        best = distance;
        kept = n;
    }
    return kept;
}
