// Checking a picture of the control panel's client area against the state it should show: at
// every lamp centre of the lamp row and of the USB port rows, at every radio button, checkbox,
// phono drop-down box and at the firmware button, the pixel must have the colour class (grey,
// green, blue, orange, black) that the artwork draws for that state. Positions come from the
// panel's own model (panel_layout.h, panel_tables.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/asio/include/mx4.h"

namespace brindlebox {

// Straight RGBA, 4 bytes a pixel, rows top down.
struct PanelImageData {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool empty() const { return rgba.empty(); }
};

enum class Shade { Black, Grey, Green, Blue, Orange, Other };
const char* ShadeName(Shade shade);
Shade ShadeOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The state a picture should show, as the command knows it from the mixer, the device-control
// interface and what it did to the panel.
struct PanelExpected {
    bool connected = false;
    int page = 0;
    bool updating = false;
    bool updateAvailable = false;
    MX4_usb_port_status_t port{};
    std::array<std::uint8_t, 256> controls{};  // the mixer's control values
    bool beatClockReceive = true;
    bool beatClockSend = false;
};

struct PanelCheckResult {
    int probes = 0;                   // places looked at
    std::vector<std::string> faults;  // "lamp 3 at (199, 296): grey, wanted green"
    // The lamp row's green lamps as seen (for the searching lamp and the update's progress).
    int greenLamps = 0;
    bool ok() const { return probes > 0 && faults.empty(); }
};

// Checks the picture. Without a mixer exactly one of the 14 lamps is green (the searching lamp,
// wherever it is); during an update the lamps up to the one the progress reached are green and
// the rest grey, the progress being part way (at least one lamp grey).
PanelCheckResult CheckPanelPicture(const PanelImageData& image, const PanelExpected& expected);

}  // namespace brindlebox
