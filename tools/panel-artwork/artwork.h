// The control panel's artwork: every image of its image table drawn at its own size, and the
// window's icon.
#pragma once

#include <array>
#include <string>

#include "driver/asio/panel/panel_tables.h"
#include "tools/panel-artwork/artwork_draw.h"

namespace artwork {

struct ArtworkImage {
    PanelImage image;
    // The file the resource script names.
    const char* file;
    // Draws the image on a transparent surface of the image's size.
    void (*draw)(cairo_t* cr, double width, double height);
};

// In the order of the panel's image table.
const std::array<ArtworkImage, PanelImageTable.size()>& ArtworkImages();

inline constexpr char kIconFile[] = "panel.ico";

// The image at the size the panel's image table gives it.
Surface DrawArtwork(const ArtworkImage& image);

// The icon file: a 16 and a 32 pixel image, each stored as a PNG.
Bytes IconFile();

// Writes every image and the icon into the folder; false with a message when a file cannot be
// written.
bool WriteArtwork(const std::string& folder, std::string* error);

// The drawings (backgrounds.cpp, widgets.cpp, icon.cpp).
void DrawPreferences(cairo_t* cr, double width, double height);
void DrawDeckInputs(cairo_t* cr, double width, double height);
void DrawEffects(cairo_t* cr, double width, double height);
void DrawMidi(cairo_t* cr, double width, double height);
void DrawNotConnected(cairo_t* cr, double width, double height);
void DrawStripOverlay(cairo_t* cr, double width, double height);
void DrawUpdatingOverlay(cairo_t* cr, double width, double height);

void DrawPhono(cairo_t* cr, double width, double height);
void DrawLine(cairo_t* cr, double width, double height);
void DrawRadioOff(cairo_t* cr, double width, double height);
void DrawRadioOn(cairo_t* cr, double width, double height);
void DrawLampOff(cairo_t* cr, double width, double height);
void DrawLampGreen(cairo_t* cr, double width, double height);
void DrawLampBlue(cairo_t* cr, double width, double height);
void DrawDropdownArrow(cairo_t* cr, double width, double height);
void DrawVerticalKnob(cairo_t* cr, double width, double height);
void DrawHorizontalKnob(cairo_t* cr, double width, double height);
void DrawFirmwareNoUpdate(cairo_t* cr, double width, double height);
void DrawFirmwareUpdating(cairo_t* cr, double width, double height);
void DrawFirmwareAvailable(cairo_t* cr, double width, double height);
void DrawCheckboxOn(cairo_t* cr, double width, double height);
void DrawCheckboxOff(cairo_t* cr, double width, double height);
void DrawUsb(cairo_t* cr, double width, double height);

void DrawIcon(cairo_t* cr, double size);

// The grey of the two overlays and its opacity.
inline constexpr std::uint32_t kOverlayGrey = 0x808080;
inline constexpr double kOverlayOpacity = 0.5;

}  // namespace artwork
