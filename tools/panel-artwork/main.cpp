// Draws the control panel's images and icon into a folder, for the library's resource script.
// Usage: marl_panel_artwork <folder>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <string>

#include "tools/panel-artwork/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: marl_panel_artwork <folder>\n");
        return 2;
    }
    std::string error;
    const bool written = artwork::WriteArtwork(argv[1], &error);
    // Cairo's font caches and fontconfig's configuration are given back before the end, so
    // that a leak checker sees nothing of them (fontconfig keeps some pointers as offsets).
    cairo_debug_reset_static_data();
    FcFini();
    if (!written) {
        std::fprintf(stderr, "marl_panel_artwork: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
