#include "driver/asio/panel/panel_state.h"

void ReadDecoderValues(const ControlPanelHidiState& decoder, PanelState& state) {
    for (std::size_t c = 0; c < state.controlValues.size(); ++c)
        state.controlValues[c] = decoder.controlValues[c].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < state.separateValues.size(); ++i)
        state.separateValues[i] = decoder.separateValues[i].load(std::memory_order_relaxed);
}

std::int32_t ShownPage(const PanelState& state) {
    return state.currentPage >= 0 && state.currentPage < kPanelPageCount ? state.currentPage
                                                                         : kPagePreferences;
}

std::int32_t LevelIndex(const PanelFader& fader) {
    if (fader.controller < 0 || fader.controller > 255) return -1;
    return SeparateValueIndex(static_cast<std::uint8_t>(fader.controller));
}

std::int32_t FaderValue(const PanelFader& fader, const PanelWindowState& window,
                        const PanelState& state) {
    if (fader.fader == kBufferSizeFader) return window.bufferSize;
    const std::int32_t level = LevelIndex(fader);
    return level >= 0 ? state.separateValues[level] : 0;
}
