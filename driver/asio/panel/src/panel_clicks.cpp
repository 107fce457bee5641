#include "driver/asio/panel/panel_clicks.h"

#include <limits>
#include <string>

#include "driver/asio/panel/panel_drag.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"

namespace {

enum class Widget { None, Dropdown, Checkbox, Fader, PageButton, RadioButton, FirmwareButton };

// The widget a click presses: the nearest of those hit, the first offered on a tie.
struct Choice {
    Widget widget = Widget::None;
    std::size_t index = 0;
    std::int64_t distance = std::numeric_limits<std::int64_t>::max();

    void Offer(Widget w, std::size_t i, const PanelRect& hit, const PanelRect& body, PanelPoint p) {
        if (!Contains(hit, p)) return;
        const std::int64_t d = DistanceSquared(body, p);
        if (d >= distance) return;
        widget = w;
        index = i;
        distance = d;
    }
};

std::int32_t Cut(float v) {
    return static_cast<std::int32_t>(v);
}

// The track of a fader, ends included.
PanelRect TrackRect(const PanelFader& f) {
    return {Cut(f.x0), Cut(f.y0), Cut(f.x1) + 1, Cut(f.y1) + 1};
}

// The image and label of a radio button (the label ends where its hit rectangle does).
PanelRect RadioBody(const PanelRadioButton& b, const PanelRect& hit) {
    const std::int32_t half = ImageSize(PanelImage::RadioOn).width / 2;
    return {Cut(b.x) - half, Cut(b.y) - half, hit.right, Cut(b.y) + half + 1};
}

Choice ChooseWidget(const PanelWindowState& w, const PanelState& s, PanelPoint p) {
    const std::int32_t page = ShownPage(s);
    Choice c;
    if (!s.isUpdating && page == kPageDeckInputs) {
        for (std::size_t k = 0; k < DeckColumnTable.size(); ++k) {
            const DeckColumn& column = DeckColumnTable[k];
            if (s.controlValues[column.inputController] != kDeckInputPhono) continue;
            const PanelRect r = DropdownRect(column);
            c.Offer(Widget::Dropdown, k, r, r, p);
        }
    }
    if (!s.isUpdating && page == kPageMidi) {
        for (std::size_t k = 0; k < CheckboxTable.size(); ++k) {
            const PanelRect r = CheckboxHitRect(CheckboxTable[k]);
            c.Offer(Widget::Checkbox, k, r, r, p);
        }
    }
    if (!s.isUpdating) {
        for (std::size_t k = 0; k < FaderTable.size(); ++k)
            if (FaderTable[k].page == page)
                c.Offer(Widget::Fader, k, FaderHitRect(FaderTable[k]), TrackRect(FaderTable[k]), p);
        c.Offer(Widget::PageButton, 0, kPageButtonRect, kPageButtonRect, p);
    }
    for (std::size_t k = 0; k < RadioButtonTable.size(); ++k) {
        const PanelRadioButton& b = RadioButtonTable[k];
        if (b.page != page) continue;
        c.Offer(Widget::RadioButton, k, w.radioHitRects[k], RadioBody(b, w.radioHitRects[k]), p);
    }
    if (!s.isUpdating && page == kPagePreferences && s.isUpdateAvailable)
        c.Offer(Widget::FirmwareButton, 0, FirmwareButtonRect(), FirmwareButtonRect(), p);
    return c;
}

void ToggleCheckbox(const PanelCheckbox& box, const PanelState& s, PanelActions& actions) {
    switch (box.kind) {
        case PanelCheckboxKind::BeatClockReceive:
            actions.push_back(PanelStoreBeatClockReceive{!s.beatClockPassThroughReceive});
            break;
        case PanelCheckboxKind::BeatClockSend:
            actions.push_back(PanelStoreBeatClockSend{!s.beatClockPassThroughSend});
            break;
        case PanelCheckboxKind::UserButtonLighting: {
            // The box shows the mixer's report; the control value waits for the next one.
            const bool shownOn =
                s.controlValues[kUserButtonLightingController] >= kUserButtonLightingOnAtLeast;
            actions.push_back(
                PanelSendControlChange{kUserButtonLightingController,
                                       shownOn ? kUserButtonLightingOff : kUserButtonLightingOn});
            break;
        }
    }
}

}  // namespace

PanelActions PanelClick(PanelWindowState& w, const PanelState& s, PanelPoint p) {
    PanelActions actions;
    if (!s.isConnected) return actions;
    // A new press ends any drag the button's release did not end (a release outside the
    // window sends no mouse move).
    w.pressed.fill(false);
    if (s.isUpdating && ShownPage(s) != kPagePreferences) {
        // The user sees the update's progress first; nothing is pressed on a page not yet seen.
        actions.push_back(PanelSetPage{kPagePreferences});
        actions.push_back(PanelInvalidateWindow{});
        return actions;
    }
    const Choice c = ChooseWidget(w, s, p);
    switch (c.widget) {
        case Widget::None:
            break;
        case Widget::Dropdown:
            actions.push_back(PanelOpenDropdown{static_cast<std::int32_t>(c.index)});
            break;
        case Widget::Checkbox:
            ToggleCheckbox(CheckboxTable[c.index], s, actions);
            break;
        case Widget::Fader: {
            w.pressed[c.index] = true;
            // The knob jumps to the click.
            PanelActions move = PanelMouseMove(w, s, p, true);
            actions.insert(actions.end(), move.begin(), move.end());
            break;
        }
        case Widget::PageButton:
            actions.push_back(PanelSetPage{(ShownPage(s) + 1) % kPanelPageCount});
            break;
        case Widget::RadioButton: {
            const PanelRadioButton& b = RadioButtonTable[c.index];
            actions.push_back(PanelSendControlChange{b.controller, b.value});
            actions.push_back(
                PanelSetControlValue{static_cast<std::uint8_t>(b.controller), b.value});
            actions.push_back(
                PanelLog{2, "Clicked on radio button " + std::to_string(b.controller)});
            break;
        }
        case Widget::FirmwareButton:
            actions.push_back(PanelStartFirmwareUpdate{});
            actions.push_back(PanelLog{2, "Starting firmware update"});
            break;
    }
    // The whole window, which also covers the other button of a radio group that went out.
    actions.push_back(PanelInvalidateWindow{});
    return actions;
}

PanelActions PanelDropdownClosed(std::int32_t dropdownHost, std::int32_t selection) {
    PanelActions actions;
    for (const DeckColumn& c : DeckColumnTable) {
        if (c.dropdownHost != dropdownHost) continue;
        if (selection < 0 || selection >= kPhonoSensitivityCount) return actions;
        const auto value = static_cast<std::uint8_t>(selection);
        actions.push_back(
            PanelSetControlValue{static_cast<std::uint8_t>(c.phonoSensitivityController), value});
        actions.push_back(PanelSendControlChange{c.phonoSensitivityController, value});
        actions.push_back(PanelInvalidateWindow{});
    }
    return actions;
}
