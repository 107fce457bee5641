#include "driver/asio/panel/panel_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kHitWidening = 32;
constexpr float kRadioHitMargin = 15;

constexpr std::int32_t kLampsConnected = 19;
constexpr std::int32_t kLampsNotConnected = 14;
constexpr float kLampRowStart = 144;
constexpr float kLampRowEndConnected = 477;
constexpr float kLampRowEndNotConnected = 372;
constexpr float kLampRowY = 296;

std::int32_t Cut(float v) {
    return static_cast<std::int32_t>(v);
}

// The fraction of the range a value stands for, the value first limited to the range.
float RangeFraction(const PanelFader& fader, std::int32_t value) {
    const std::int64_t range = std::int64_t{fader.maximum} - fader.minimum;
    if (range <= 0) return 0;
    const std::int32_t v = std::clamp(value, fader.minimum, fader.maximum);
    return static_cast<float>(std::int64_t{v} - fader.minimum) / static_cast<float>(range);
}

}  // namespace

PanelPosition KnobCentre(const PanelFader& f, std::int32_t value) {
    const float t = RangeFraction(f, value);
    if (f.horizontal) return {f.x0 + (f.x1 - f.x0) * t, (f.y0 + f.y1) / 2};
    return {(f.x0 + f.x1) / 2, f.y1 - (f.y1 - f.y0) * t};
}

PanelPosition KnobImageCentre(const PanelFader& f, std::int32_t value) {
    const PanelPosition k = KnobCentre(f, value);
    if (f.horizontal) return {k.x + 4, k.y - 7};
    return {k.x + 3, k.y + 4};
}

PanelImage KnobImage(const PanelFader& f) {
    return f.horizontal ? PanelImage::HorizontalKnob : PanelImage::VerticalKnob;
}

float FaderTickX(const PanelFader& f, std::int32_t tick) {
    return f.x0 + (f.x1 - f.x0) * static_cast<float>(tick) / (kFaderTickCount - 1);
}

PanelRect CentredImageRect(PanelImage image, float x, float y) {
    const PanelImageSize size = ImageSize(image);
    // The drawing operation puts the top-left corner at the centre less half the size, the
    // halves cut to integers; a fractional corner smears into the next pixel.
    const float left = x - static_cast<float>(size.width / 2);
    const float top = y - static_cast<float>(size.height / 2);
    return {static_cast<std::int32_t>(std::floor(left)) - 1,
            static_cast<std::int32_t>(std::floor(top)) - 1,
            static_cast<std::int32_t>(std::ceil(left + static_cast<float>(size.width))) + 1,
            static_cast<std::int32_t>(std::ceil(top + static_cast<float>(size.height))) + 1};
}

PanelRect FaderHitRect(const PanelFader& f) {
    if (f.horizontal)
        return {Cut(f.x0 - kHitWidening), Cut(f.y0), Cut(f.x1 + kHitWidening), Cut(f.y1)};
    return {Cut(f.x0), Cut(f.y0 - kHitWidening), Cut(f.x1), Cut(f.y1 + kHitWidening)};
}

PanelRect RadioHitRect(const PanelRadioButton& b, float labelWidth) {
    return {Cut(b.x - kRadioHitMargin), Cut(b.y - kRadioHitMargin),
            Cut(b.x + kRadioLabelDx + labelWidth), Cut(b.y + kRadioHitMargin)};
}

PanelRect DropdownRect(const DeckColumn& c) {
    return {Cut(c.x + kDropdownDx), Cut(kDropdownTop), Cut(c.x + kDropdownDx + kDropdownWidth),
            Cut(kDropdownTop + kDropdownHeight)};
}

PanelRect CheckboxHitRect(const PanelCheckbox& c) {
    const std::int32_t half = ImageSize(PanelImage::CheckboxOn).height / 2;
    return {kCheckboxHitLeft, Cut(c.y) - half, kCheckboxHitRight, Cut(c.y) + half};
}

PanelRect FirmwareButtonRect() {
    const PanelImageSize size = ImageSize(PanelImage::FirmwareButtonUpdating);
    const std::int32_t left = Cut(kFirmwareButtonTopLeft.x);
    const std::int32_t top = Cut(kFirmwareButtonTopLeft.y);
    return {left, top, left + size.width, top + size.height};
}

PanelRect FaderInvalidRect(const PanelFader& f, std::int32_t oldValue, std::int32_t newValue) {
    const PanelPosition before = KnobImageCentre(f, oldValue);
    const PanelPosition after = KnobImageCentre(f, newValue);
    PanelRect r = Union(FaderHitRect(f), CentredImageRect(KnobImage(f), before.x, before.y));
    r = Union(r, CentredImageRect(KnobImage(f), after.x, after.y));
    if (f.fader == kBufferSizeFader) r = Union(r, kBufferSizeLabelBox);
    return r;
}

std::vector<PanelLamp> LampRow(const PanelState& s) {
    const std::int32_t count = s.isConnected ? kLampsConnected : kLampsNotConnected;
    const float end = s.isConnected ? kLampRowEndConnected : kLampRowEndNotConnected;
    // During an update lamps 0 to updateProgress * 19 / 100 are lit (lamp 0 from the start).
    const std::int32_t progress = std::clamp(s.updateProgress, 0, 100);
    const std::int32_t lastLit = progress * kLampsConnected / 100;
    std::vector<PanelLamp> lamps;
    lamps.reserve(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = kLampRowStart + (end - kLampRowStart) * static_cast<float>(i) /
                                            static_cast<float>(count - 1);
        bool lit = false;
        if (!s.isConnected)
            lit = i == s.searchStep;
        else if (s.isUpdating)
            lit = i <= lastLit;
        lamps.push_back({x, kLampRowY, lit ? PanelImage::LampGreen : PanelImage::LampOff});
    }
    return lamps;
}

PanelImage PortLampImage(const MX4_usb_port_status_t& status, std::uint32_t port) {
    return status.port == port || status.other_port == port ? PanelImage::LampBlue
                                                            : PanelImage::LampOff;
}

std::array<PanelScaleLabel, 11> BufferSizeScale() {
    const PanelFader& f = FaderTable[kBufferSizeFader];
    std::array<PanelScaleLabel, 11> labels{};
    for (std::int32_t i = 0; i < 11; ++i) {
        const std::int32_t v = 5 * i;
        // The knob's own formula, so each number stands level with the knob at its value.
        labels[i] = {std::max(v, 1), KnobCentre(f, v).y};
    }
    return labels;
}
