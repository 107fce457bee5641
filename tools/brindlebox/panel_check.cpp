#include "tools/brindlebox/panel_check.h"

#include <algorithm>
#include <cmath>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {
namespace {

// A place to look at: the pixel there, or with `half` > 0 the square around it, where any
// green pixel makes the place green (a check mark is a thin green stroke).
struct Probe {
    std::string what;
    int x = 0;
    int y = 0;
    int half = 0;
    Shade shade = Shade::Grey;
    bool negate = false;  // the place must have any class but `shade`
};

int Cut(float v) {
    return static_cast<int>(std::floor(v));
}

Shade ShadeAt(const PanelImageData& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return Shade::Other;
    const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return ShadeOf(p[0], p[1], p[2]);
}

Shade ProbeShade(const PanelImageData& image, const Probe& probe) {
    for (int dy = -probe.half; dy <= probe.half; ++dy)
        for (int dx = -probe.half; dx <= probe.half; ++dx)
            if (probe.half > 0 && ShadeAt(image, probe.x + dx, probe.y + dy) == Shade::Green)
                return Shade::Green;
    return ShadeAt(image, probe.x, probe.y);
}

Shade LampShade(PanelImage image) {
    switch (image) {
        case PanelImage::LampGreen:
            return Shade::Green;
        case PanelImage::LampBlue:
            return Shade::Blue;
        default:
            return Shade::Grey;
    }
}

void AddLampRow(const PanelImageData& image, const PanelExpected& e, std::vector<Probe>& probes,
                PanelCheckResult& result) {
    PanelState state;
    state.isConnected = e.connected;
    state.isUpdating = e.updating;
    const std::vector<PanelLamp> positions = LampRow(state);
    int green = 0;
    int firstGreen = -1;
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (ShadeAt(image, Cut(positions[i].x), Cut(positions[i].y)) == Shade::Green) {
            ++green;
            if (firstGreen < 0) firstGreen = static_cast<int>(i);
        }
    result.greenLamps = green;
    // The one free figure of the state (where the searching lamp is, how far the update came)
    // is taken from the picture; every lamp must then match the state with that figure.
    if (!e.connected) {
        state.searchStep = std::max(firstGreen, 0);
        if (green != 1)
            result.faults.push_back(Format("%d of the %zu searching lamps are green, wanted 1",
                                           green, positions.size()));
    } else if (e.updating) {
        const int lit = std::max(green, 1);
        // The smallest progress that lights `lit` lamps.
        state.updateProgress = ((lit - 1) * 100 + 18) / 19;
        if (green < 1 || green >= static_cast<int>(positions.size()))
            result.faults.push_back(Format("%d of the %zu lamps are green: wanted an update part "
                                           "way (some green, some grey)",
                                           green, positions.size()));
    }
    const std::vector<PanelLamp> lamps = LampRow(state);
    for (std::size_t i = 0; i < lamps.size(); ++i)
        probes.push_back({Format("lamp %zu", i), Cut(lamps[i].x), Cut(lamps[i].y), 0,
                          LampShade(lamps[i].image)});
}

void AddRadioButtons(const PanelExpected& e, std::vector<Probe>& probes) {
    for (const PanelRadioButton& b : RadioButtonTable) {
        if (b.page != e.page) continue;
        const bool on = e.controls[static_cast<std::size_t>(b.controller)] == b.value;
        probes.push_back({Format("radio \"%s\" (%s)", b.label, on ? "on" : "off"), Cut(b.x),
                          Cut(b.y), 0, Shade::Green, !on});
    }
}

}  // namespace

const char* ShadeName(Shade shade) {
    switch (shade) {
        case Shade::Black:
            return "black";
        case Shade::Grey:
            return "grey";
        case Shade::Green:
            return "green";
        case Shade::Blue:
            return "blue";
        case Shade::Orange:
            return "orange";
        case Shade::Other:
            break;
    }
    return "another colour";
}

Shade ShadeOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int hi = std::max({r, g, b});
    const int lo = std::min({r, g, b});
    if (hi < 40) return Shade::Black;
    if (g - std::max(r, b) >= 40) return Shade::Green;
    if (b - std::max(r, g) >= 40) return Shade::Blue;
    if (r - b >= 60 && g > b && r > g) return Shade::Orange;
    if (hi - lo <= 24) return Shade::Grey;
    return Shade::Other;
}

PanelCheckResult CheckPanelPicture(const PanelImageData& image, const PanelExpected& e) {
    PanelCheckResult result;
    if (image.width != kPanelClientWidth || image.height != kPanelClientHeight) {
        result.faults.push_back(Format("the picture is %d x %d, wanted %d x %d", image.width,
                                       image.height, kPanelClientWidth, kPanelClientHeight));
        return result;
    }
    std::vector<Probe> probes;
    if (!e.connected || e.page == kPagePreferences) AddLampRow(image, e, probes, result);
    if (e.connected) AddRadioButtons(e, probes);
    if (e.connected && e.page == kPagePreferences) {
        for (const PanelPortRow& row : PortRowTable)
            probes.push_back({Format("USB port %s lamp", row.letter), Cut(kPortLampX), Cut(row.y),
                              0, LampShade(PortLampImage(e.port, row.port))});
        // The firmware button, left of its label and below its sheen: green while updating,
        // orange with an update to offer, else grey.
        const PanelRect button = FirmwareButtonRect();
        probes.push_back({"firmware button", button.left + 4, button.bottom - 6, 0,
                          e.updating          ? Shade::Green
                          : e.updateAvailable ? Shade::Orange
                                              : Shade::Grey});
    }
    if (e.connected && e.page == kPageDeckInputs) {
        // A phono deck shows its black sensitivity box; a line deck none.
        for (const DeckColumn& c : DeckColumnTable) {
            const bool phono =
                e.controls[static_cast<std::size_t>(c.inputController)] == kDeckInputPhono;
            probes.push_back({Format("%s sensitivity box (%s)", c.title,
                                     phono ? "shown" : "none, line input"),
                              Cut(c.x + kDropdownDx + 3), Cut(kDropdownTop + 3), 0, Shade::Black,
                              !phono});
        }
    }
    if (e.connected && e.page == kPageMidi) {
        for (const PanelCheckbox& c : CheckboxTable) {
            bool on = false;
            switch (c.kind) {
                case PanelCheckboxKind::BeatClockReceive:
                    on = e.beatClockReceive;
                    break;
                case PanelCheckboxKind::BeatClockSend:
                    on = e.beatClockSend;
                    break;
                case PanelCheckboxKind::UserButtonLighting:
                    on = e.controls[kUserButtonLightingController] >= kUserButtonLightingOnAtLeast;
                    break;
            }
            probes.push_back({Format("checkbox \"%s\" (%s)", c.label, on ? "on" : "off"),
                              Cut(kCheckboxX), Cut(c.y), 5, Shade::Green, !on});
        }
    }
    for (const Probe& probe : probes) {
        ++result.probes;
        const Shade seen = ProbeShade(image, probe);
        if ((seen == probe.shade) != probe.negate) continue;
        result.faults.push_back(Format("%s at (%d, %d): %s, wanted %s%s", probe.what.c_str(),
                                       probe.x, probe.y, ShadeName(seen),
                                       probe.negate ? "anything but " : "",
                                       ShadeName(probe.shade)));
    }
    return result;
}

}  // namespace brindlebox
