#include "tools/panel-artwork/artwork_layout.h"

#include <algorithm>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"

namespace artwork {

namespace {

constexpr double kWidth = kPanelClientWidth;
constexpr double kHeight = kPanelClientHeight;

// The first panel row starts this far below the page button.
constexpr double kBelowPageButton = 7;
// The lower strip starts this far above the centre of the firmware heading.
constexpr double kAboveFirmwareHeading = 14;
// Room right of the last lamp of the row.
constexpr double kAfterLastLamp = 8;

double UpperTop() {
    return kPageButtonRect.bottom + kBelowPageButton;
}
double StripTop() {
    return kFirmwareHeadingCentre.y - kAboveFirmwareHeading;
}
double Bottom() {
    return kHeight - kEdge;
}

// Boxes side by side from the left edge to `right`, each split from the next half-way between
// their centres.
template <std::size_t N>
std::array<Box, N> Split(const std::array<double, N>& centres, double right, double top,
                         double bottom) {
    std::array<Box, N> boxes{};
    double left = kEdge;
    for (std::size_t i = 0; i < N; ++i) {
        const double end = i + 1 < N ? (centres[i] + centres[i + 1]) / 2 - kGutter / 2 : right;
        boxes[i] = {left, top, end - left, bottom - top};
        left = end + kGutter;
    }
    return boxes;
}

std::array<Box, 4> PreferencesRow() {
    std::array<double, 4> centres{};
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = PreferencesHeadings[i].x;
    return Split(centres, kWidth - kEdge, UpperTop(), Bottom());
}

// The last lamp of the row when a mixer is connected (the longer row).
double LastLampRight() {
    PanelState connected;
    connected.isConnected = true;
    double right = 0;
    for (const PanelLamp& lamp : LampRow(connected))
        right = std::max(right, lamp.x + ImageSize(lamp.image).width / 2.0);
    return right;
}

}  // namespace

Box PageButtonFrame() {
    return {static_cast<double>(kPageButtonRect.left), static_cast<double>(kPageButtonRect.top),
            static_cast<double>(kPageButtonRect.right - kPageButtonRect.left),
            static_cast<double>(kPageButtonRect.bottom - kPageButtonRect.top)};
}

Box LogoBox() {
    const Box button = PageButtonFrame();
    return {kWidth - kEdge - 80, button.y, 80, button.h};
}

std::array<Box, 3> UpperPanels() {
    const std::array<Box, 4> row = PreferencesRow();
    const double bottom = StripTop() - kGutter;
    std::array<Box, 3> panels{};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        panels[i] = row[i];
        panels[i].h = bottom - row[i].y;
    }
    return panels;
}

Box LowerStrip() {
    const std::array<Box, 3> upper = UpperPanels();
    const double right = std::max(upper.back().Right(), LastLampRight() + kAfterLastLamp);
    return {kEdge, StripTop(), right - kEdge, Bottom() - StripTop()};
}

Box RightPanel() {
    return PreferencesRow().back();
}

std::array<Box, 4> Columns() {
    std::array<double, 4> centres{};
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = DeckColumnTable[i].x;
    return Split(centres, kWidth - kEdge, UpperTop(), Bottom());
}

Box NotConnectedPanel() {
    // Centred on the message.
    const double right = 2 * kNotConnectedTextCentre.x - kEdge;
    return {kEdge, kEdge, right - kEdge, StripTop() - kGutter - kEdge};
}

Box NotConnectedStrip() {
    const Box panel = NotConnectedPanel();
    return {panel.x, StripTop(), panel.w, Bottom() - StripTop()};
}

Box NotConnectedColumn() {
    const double left = NotConnectedPanel().Right() + kGutter;
    return {left, kEdge, kWidth - kEdge - left, Bottom() - kEdge};
}

Slot BufferSizeSlot() {
    const PanelFader& fader = FaderTable[kBufferSizeFader];
    return {(fader.x0 + fader.x1) / 2.0, fader.y0, fader.y1};
}

std::array<double, 11> BufferSizeMarks() {
    std::array<double, 11> marks{};
    const std::array<PanelScaleLabel, 11> scale = BufferSizeScale();
    for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = scale[i].y;
    return marks;
}

}  // namespace artwork
