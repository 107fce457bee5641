// Writes a look at the panel's artwork into a folder:
//   contact_sheet.png  every image, the small ones also four times enlarged, on a checked
//                      ground that shows their transparency
//   page0.png ...      the pages, the view without a mixer and an update in progress, painted
//                      from the panel's model over the artwork
// Usage: marl_panel_artwork_preview <folder>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/asio/panel/panel_picture.h"
#include "tools/panel-artwork/artwork.h"
#include "tools/panel-artwork/preview_paint.h"

namespace {

using artwork::Context;
using artwork::Surface;

void Checks(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    for (int j = 0; j * 8 < h; ++j)
        for (int i = 0; i * 8 < w; ++i) {
            artwork::SetColour(cr, (i + j) % 2 ? 0x6A6A6A : 0x8A8A8A);
            cairo_rectangle(cr, x + i * 8, y + j * 8, 8, 8);
            cairo_fill(cr);
        }
    cairo_restore(cr);
}

void Label(cairo_t* cr, double x, double y, const std::string& text) {
    artwork::SelectFont(cr, 13, false);
    artwork::SetColour(cr, 0xFFFFFF);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

bool ContactSheet(const std::string& path) {
    constexpr int kLarge = 669;
    constexpr int kMargin = 16;
    constexpr int kScale = 4;
    const int width = 3 * (kLarge + kMargin) + kMargin;
    const int height = 1900;
    Surface sheet = artwork::NewSurface(width, height);
    Context cr = artwork::NewContext(sheet.get());
    artwork::SetColour(cr.get(), 0x202020);
    cairo_paint(cr.get());
    double x = kMargin;
    double y = kMargin + 14;
    double rowHeight = 0;
    bool previousLarge = true;
    for (const artwork::ArtworkImage& image : artwork::ArtworkImages()) {
        Surface drawn = artwork::DrawArtwork(image);
        const int w = cairo_image_surface_get_width(drawn.get());
        const int h = cairo_image_surface_get_height(drawn.get());
        const bool large = w == kLarge;
        const int scale = large ? 1 : kScale;
        // Enlarged, then (small images) at their own size on the panels' colour.
        const double needed = large ? w : w * scale + w + 12 + 120;
        if (x + needed > width || large != previousLarge) {
            x = kMargin;
            y += rowHeight + kMargin + 14;
            rowHeight = 0;
        }
        previousLarge = large;
        Label(cr.get(), x, y - 3,
              std::to_string(static_cast<int>(image.image)) + " " + image.file + " " +
                  std::to_string(w) + "x" + std::to_string(h));
        Checks(cr.get(), x, y, w * scale, h * scale);
        cairo_save(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), scale, scale);
        cairo_set_source_surface(cr.get(), drawn.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        if (!large) {
            artwork::SetColour(cr.get(), 0x25272B);
            cairo_rectangle(cr.get(), x + w * scale + 4, y, w + 8, h + 8);
            cairo_fill(cr.get());
            cairo_set_source_surface(cr.get(), drawn.get(), x + w * scale + 8, y + 4);
            cairo_paint(cr.get());
        }
        rowHeight = std::max(rowHeight, static_cast<double>(h * scale));
        x += needed + kMargin;
    }
    cr.reset();
    return cairo_surface_write_to_png(sheet.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

struct Scene {
    const char* file;
    PanelState state;
    PanelWindowState window;
};

std::vector<Scene> Scenes() {
    PanelState connected;
    connected.isConnected = true;
    connected.deviceFirmwareVersion = {1, 4, 0, 0};
    connected.embeddedFirmwareVersion = {1, 6, 0, 0};
    connected.portStatus = {1, 2};
    connected.controlValues[33] = 2;
    connected.controlValues[49] = 127;
    connected.controlValues[112] = kDeckInputPhono;
    connected.controlValues[113] = kDeckInputLine;
    connected.controlValues[114] = kDeckInputPhono;
    connected.controlValues[115] = kDeckInputLine;
    connected.controlValues[23] = 1;
    connected.controlValues[26] = 2;
    connected.controlValues[40] = 64;
    connected.controlValues[46] = 127;
    connected.separateValues = {0, 40, 90, 127, 64, 10};
    PanelWindowState window;
    window.bufferSize = 20;

    std::vector<Scene> scenes;
    for (int page = 0; page < kPanelPageCount; ++page) {
        PanelState s = connected;
        s.currentPage = page;
        scenes.push_back({nullptr, s, window});
    }
    scenes[0].file = "page0.png";
    scenes[1].file = "page1.png";
    scenes[2].file = "page2.png";
    scenes[3].file = "page3.png";
    PanelState available = connected;
    available.isUpdateAvailable = true;
    scenes.push_back({"page0_update_available.png", available, window});
    PanelState updating = available;
    updating.isUpdating = true;
    updating.updateProgress = 60;
    scenes.push_back({"page0_updating.png", updating, window});
    PanelState searching;
    searching.searchStep = 5;
    scenes.push_back({"not_connected.png", searching, window});
    return scenes;
}

bool Page(const std::string& path, const Scene& scene) {
    Surface page = artwork::NewSurface(kPanelClientWidth, kPanelClientHeight);
    Context cr = artwork::NewContext(page.get());
    artwork::PaintPicture(cr.get(), BuildPanelPicture(scene.state, scene.window));
    cr.reset();
    return cairo_surface_write_to_png(page.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: marl_panel_artwork_preview <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = ContactSheet(folder + "/contact_sheet.png");
    for (const Scene& scene : Scenes()) ok = Page(folder + "/" + scene.file, scene) && ok;
    cairo_debug_reset_static_data();
    if (!ok) std::fprintf(stderr, "marl_panel_artwork_preview: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
