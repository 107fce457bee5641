#include "tools/panel-artwork/artwork.h"

#include <fstream>

namespace artwork {

const std::array<ArtworkImage, PanelImageTable.size()>& ArtworkImages() {
    static const std::array<ArtworkImage, PanelImageTable.size()> images = {{
        {PanelImage::PreferencesBackground, "preferences.png", DrawPreferences},
        {PanelImage::DeckInputsBackground, "deck_inputs.png", DrawDeckInputs},
        {PanelImage::EffectsBackground, "effects.png", DrawEffects},
        {PanelImage::MidiBackground, "midi.png", DrawMidi},
        {PanelImage::NotConnectedBackground, "not_connected.png", DrawNotConnected},
        {PanelImage::FirmwareStripOverlay, "strip_overlay.png", DrawStripOverlay},
        {PanelImage::UpdatingOverlay, "updating_overlay.png", DrawUpdatingOverlay},
        {PanelImage::PhonoSymbol, "phono.png", DrawPhono},
        {PanelImage::LineSymbol, "line.png", DrawLine},
        {PanelImage::RadioOff, "radio_off.png", DrawRadioOff},
        {PanelImage::RadioOn, "radio_on.png", DrawRadioOn},
        {PanelImage::LampOff, "lamp_off.png", DrawLampOff},
        {PanelImage::LampGreen, "lamp_green.png", DrawLampGreen},
        {PanelImage::LampBlue, "lamp_blue.png", DrawLampBlue},
        {PanelImage::DropdownArrow, "dropdown_arrow.png", DrawDropdownArrow},
        {PanelImage::VerticalKnob, "vertical_knob.png", DrawVerticalKnob},
        {PanelImage::HorizontalKnob, "horizontal_knob.png", DrawHorizontalKnob},
        {PanelImage::FirmwareButtonNoUpdate, "firmware_no_update.png", DrawFirmwareNoUpdate},
        {PanelImage::FirmwareButtonUpdating, "firmware_updating.png", DrawFirmwareUpdating},
        {PanelImage::FirmwareButtonAvailable, "firmware_available.png", DrawFirmwareAvailable},
        {PanelImage::CheckboxOn, "checkbox_on.png", DrawCheckboxOn},
        {PanelImage::CheckboxOff, "checkbox_off.png", DrawCheckboxOff},
        {PanelImage::UsbSymbol, "usb.png", DrawUsb},
    }};
    return images;
}

Surface DrawArtwork(const ArtworkImage& image) {
    const PanelImageSize size = ImageSize(image.image);
    Surface surface = NewSurface(size.width, size.height);
    Context cr = NewContext(surface.get());
    image.draw(cr.get(), size.width, size.height);
    return surface;
}

namespace {

bool Write(const std::string& path, const Bytes& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (bytes.empty() || !out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool WriteArtwork(const std::string& folder, std::string* error) {
    for (const ArtworkImage& image : ArtworkImages()) {
        Surface surface = DrawArtwork(image);
        if (!Write(folder + "/" + image.file, PngBytes(surface.get()), error)) return false;
    }
    return Write(folder + "/" + kIconFile, IconFile(), error);
}

}  // namespace artwork
