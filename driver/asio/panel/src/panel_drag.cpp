#include "driver/asio/panel/panel_drag.h"

#include <algorithm>

#include "driver/asio/panel/panel_layout.h"

std::int32_t BufferSizeFaderFromStored(std::uint32_t storedMillisecs) {
    const std::int32_t maximum = FaderTable[kBufferSizeFader].maximum;
    if (storedMillisecs == 1) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(storedMillisecs, maximum));
}

PanelWindowState OpenPanelWindow(std::uint32_t storedBufferSizeMillisecs) {
    PanelWindowState window;
    window.bufferSize = BufferSizeFaderFromStored(storedBufferSizeMillisecs);
    return window;
}

std::optional<std::int32_t> FaderDragValue(const PanelFader& f, PanelPoint p,
                                           std::int32_t oldValue) {
    const float start = f.horizontal ? f.x0 : f.y0;
    const float end = f.horizontal ? f.x1 : f.y1;
    const float at = static_cast<float>(f.horizontal ? p.x : p.y);
    if (!(start - kFaderFollowBand < at && at < end + kFaderFollowBand)) return std::nullopt;
    if (!(end > start)) return std::nullopt;
    const float range = static_cast<float>(std::int64_t{f.maximum} - f.minimum);
    // Cut toward zero; within the band the quotient is a few hundred at most.
    const auto quotient = static_cast<std::int64_t>((at - start) * range / (end - start));
    std::int64_t value = f.horizontal ? f.minimum + quotient : f.maximum - quotient;
    value = std::clamp<std::int64_t>(value, f.minimum, f.maximum);
    if (f.fader == kBufferSizeFader && oldValue < 2 && value < 2) value = 0;
    return static_cast<std::int32_t>(value);
}

PanelActions PanelMouseMove(PanelWindowState& w, const PanelState& s, PanelPoint p,
                            bool leftButtonDown) {
    PanelActions actions;
    if (!s.isConnected || s.isUpdating) return actions;
    if (!leftButtonDown) {
        w.pressed.fill(false);
        return actions;
    }
    const std::int32_t page = ShownPage(s);
    for (const PanelFader& f : FaderTable) {
        if (!w.pressed[f.fader] || f.page != page) continue;
        const std::int32_t old = FaderValue(f, w, s);
        const std::optional<std::int32_t> value = FaderDragValue(f, p, old);
        if (!value || *value == old) continue;
        if (f.fader == kBufferSizeFader) {
            w.bufferSize = *value;
            w.bufferSizeMoved = true;
        } else {
            actions.push_back(PanelSetLevelValue{LevelIndex(f), *value});
        }
        actions.push_back(PanelInvalidateRect{FaderInvalidRect(f, old, *value)});
        if (f.fader == kBufferSizeFader)
            actions.push_back(PanelStartFaderTimer{kFaderTimerPeriodMs});
        else
            actions.push_back(PanelApplyFadersNow{});
    }
    return actions;
}

PanelActions PanelApplyFaders(const PanelWindowState& w, const PanelState& s,
                              std::uint32_t storedBufferSizeMillisecs) {
    PanelActions actions;
    const std::int32_t milliseconds = std::max(w.bufferSize, 1);
    if (static_cast<std::uint32_t>(milliseconds) != storedBufferSizeMillisecs)
        actions.push_back(PanelSetBufferMillisecs{milliseconds});
    for (const PanelFader& f : FaderTable) {
        if (f.fader == kBufferSizeFader) continue;
        const auto value = static_cast<std::uint8_t>(FaderValue(f, w, s) & 0xFF);
        const auto controller = static_cast<std::uint8_t>(f.controller);
        if (value == s.controlValues[controller]) continue;
        actions.push_back(PanelSendControlChange{f.controller, value});
        actions.push_back(PanelSetControlValue{controller, value});
    }
    actions.push_back(PanelStopFaderTimer{});
    return actions;
}

PanelActions PanelClose(const PanelWindowState& w) {
    PanelActions actions{PanelStopFaderTimer{}};
    if (w.bufferSizeMoved)
        actions.push_back(PanelStoreBufferSize{static_cast<std::uint32_t>(w.bufferSize)});
    return actions;
}
