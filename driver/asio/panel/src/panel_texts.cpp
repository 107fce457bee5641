#include "driver/asio/panel/panel_texts.h"

#include <algorithm>
#include <cstdio>

namespace {

int AsInt(std::uint32_t v) {
    return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

}  // namespace

std::string VersionText(const MX4_version_t& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", AsInt(v.major), AsInt(v.minor));
    return text;
}

FirmwareStripTexts FirmwareStrip(const PanelState& s) {
    const std::string device = VersionText(s.deviceFirmwareVersion);
    const std::string embedded = VersionText(s.embeddedFirmwareVersion);
    if (s.isUpdating && s.updateProgress == 100)
        return {"Device Firmware Version: " + embedded, "Update Complete: Rebooting",
                PanelImage::FirmwareButtonUpdating};
    if (s.isUpdating)
        return {"Updating From " + device + " To " + embedded + ": Do Not Unplug!", "",
                PanelImage::FirmwareButtonUpdating};
    if (s.isUpdateAvailable)
        return {"Device Firmware Version: " + device, "New Firmware Version: " + embedded,
                PanelImage::FirmwareButtonAvailable};
    return {"Device Firmware Version: " + device, "", PanelImage::FirmwareButtonNoUpdate};
}

std::string BufferSizeText(std::int32_t value) {
    return std::to_string(std::max(value, 1)) + " ms";
}

std::string PhonoSensitivityText(std::int32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mV", 2.5 + 0.5 * value);
    return text;
}

const char* DeckInputText(std::uint8_t inputValue) {
    if (inputValue == kDeckInputPhono) return "Phono Input";
    if (inputValue == kDeckInputLine) return "Line Input";
    return "";
}

PanelImage DeckInputSymbol(std::uint8_t inputValue) {
    return inputValue == kDeckInputPhono ? PanelImage::PhonoSymbol : PanelImage::LineSymbol;
}
