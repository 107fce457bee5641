// The panel's views for the picture tests of both builds: no mixer, each page with controls set,
// an update available and under way, a drop-down list open. A test program carries the panel with
// a stand-in for its thread (panel_views_thread.cpp), sets a view's state, shows the real
// window, captures its client area and checks it against the panel's own picture of that state;
// the Windows test also holds its captures against the simulated machine's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/panel/gdiplus_bitmap.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_shared.h"

namespace panelviews {

// A capture: 0x00RRGGBB pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return pixels[static_cast<std::size_t>(y * width + x)];
    }
};

// The colour class of a pixel: a lit green or blue lamp, an unlit grey one, or another colour.
enum class Shade { kGreen, kBlue, kGrey, kOther };
inline Shade ShadeOf(std::uint32_t p) {
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    if (g > 120 && g > r + 60 && g > b + 60) return Shade::kGreen;
    if (b > 120 && b > r + 60 && b > g + 20) return Shade::kBlue;
    if (std::abs(r - g) < 24 && std::abs(g - b) < 24 && g < 160) return Shade::kGrey;
    return Shade::kOther;
}
inline const char* ShadeName(Shade shade) {
    switch (shade) {
        case Shade::kGreen: return "green";
        case Shade::kBlue: return "blue";
        case Shade::kGrey: return "grey";
        default: return "another colour";
    }
}
inline bool Bright(std::uint32_t p, int above = 170) {
    return static_cast<int>((p >> 16) & 0xFF) > above && static_cast<int>((p >> 8) & 0xFF) > above &&
           static_cast<int>(p & 0xFF) > above;
}
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

inline void SetControl(std::uint8_t controller, std::uint8_t value) {
    uControlPanelHidiState().controlValues[controller].store(value);
}
inline void SetLevel(std::uint8_t controller, std::int32_t value) {
    uControlPanelHidiState().separateValues[static_cast<std::size_t>(SeparateValueIndex(controller))]
        .store(value);
}

// A connected mixer at the built-in firmware, with both USB ports in use, showing `page`.
inline void Connected(std::int32_t page) {
    PanelSharedState& s = uPanelSharedState();
    s.isConnected.store(true);
    s.currentPage.store(page);
    s.isUpdating.store(false);
    s.updateProgress.store(0);
    s.isUpdateAvailable.store(false);
    s.deviceFirmwareVersion.Store({1, 4, 2, 0});
    s.embeddedFirmwareVersion.Store({1, 4, 2, 0});
    s.portStatus.Store({1, 2});
    for (auto& value : uControlPanelHidiState().controlValues) value.store(0);
    for (auto& value : uControlPanelHidiState().separateValues) value.store(0);
    uSetBeatClockPassThroughReceive(true);
    uSetBeatClockPassThroughSend(false);
}

struct View {
    const char* name;
    void (*set)();
    // A press on the window once it shows (none when x < 0): it opens a drop-down list.
    POINT press;
};

inline POINT CentreOf(const PanelRect& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline const std::vector<View>& Views() {
    static const std::vector<View> views = {
        {"not-connected",
         [] {
             Connected(kPagePreferences);
             uPanelSharedState().isConnected.store(false);
             uPanelSharedState().searchStep.store(4);
         },
         {-1, -1}},
        {"preferences",
         [] {
             Connected(kPagePreferences);
             SetControl(33, 2);    // USB 11-12 records Mic 1
             SetControl(49, 127);  // main out mono
         },
         {-1, -1}},
        {"deck-inputs",
         [] {
             Connected(kPageDeckInputs);
             SetControl(112, kDeckInputLine);  // Deck 3 on line input
             SetControl(24, 5);                // Deck 1 at 5.0 mV
             SetControl(26, 2);                // USB 3-4 records Deck 1 post fader
             SetLevel(22, 30);
             SetLevel(25, 64);
             SetLevel(28, 100);
             SetLevel(31, 127);
         },
         {-1, -1}},
        {"effects",
         [] {
             Connected(kPageEffects);
             SetControl(41, 64);   // HP Sync Low
             SetControl(39, 0);    // NEG Feedback
             SetControl(40, 64);   // Hold Echo
             SetControl(47, 127);  // -10 dBV
             SetLevel(42, 40);
             SetLevel(43, 90);
         },
         {-1, -1}},
        {"midi",
         [] {
             Connected(kPageMidi);
             uSetBeatClockPassThroughSend(true);
             SetControl(kUserButtonLightingController, 127);
         },
         {-1, -1}},
        {"update-available",
         [] {
             Connected(kPagePreferences);
             uPanelSharedState().deviceFirmwareVersion.Store({1, 3, 0, 0});
             uPanelSharedState().isUpdateAvailable.store(true);
         },
         {-1, -1}},
        {"updating",
         [] {
             Connected(kPagePreferences);
             uPanelSharedState().deviceFirmwareVersion.Store({1, 3, 0, 0});
             uPanelSharedState().isUpdateAvailable.store(true);
             uPanelSharedState().updateProgress.store(50);
             uPanelSharedState().isUpdating.store(true);
         },
         {-1, -1}},
        {"drop-down",
         [] {
             Connected(kPageDeckInputs);
             SetControl(24, 3);
         },
         CentreOf(DropdownRect(DeckColumnTable[1]))},
    };
    return views;
}

// The first drawing that keeps its own colour: the one after the last overlay.
inline std::size_t FirstUncovered(const PanelPicture& picture, bool* overlaid) {
    std::size_t first = 0;
    *overlaid = false;
    for (std::size_t i = 0; i < picture.drawings.size(); ++i)
        if (const auto* d = std::get_if<PanelDrawImage>(&picture.drawings[i]))
            if (d->image == PanelImage::FirmwareStripOverlay ||
                d->image == PanelImage::UpdatingOverlay) {
                first = i + 1;
                *overlaid = true;
            }
    return first;
}

// The shade a lamp image shows at its centre, or kOther for an image that is no lamp.
inline Shade LampShade(PanelImage image) {
    switch (image) {
        case PanelImage::LampOff: return Shade::kGrey;
        case PanelImage::LampGreen: return Shade::kGreen;
        case PanelImage::LampBlue: return Shade::kBlue;
        default: return Shade::kOther;
    }
}

// A white text is drawn near its anchor: a bright pixel within a few pixels of where its
// placement puts it (font engines place glyphs a little differently). Under an overlay white
// is dimmed, to above `above`.
inline bool TextNearAnchor(const Picture& captured, const PanelDrawText& t, int above = 170) {
    const int x = static_cast<int>(t.x), y = static_cast<int>(t.y);
    const int left = t.placement == PanelTextPlacement::Centred ? x - 12
                     : t.placement == PanelTextPlacement::Left  ? x
                                                                 : x - 24;
    for (int py = y - 6; py <= y + 6; ++py)
        for (int px = left; px <= left + 24; ++px)
            if (Bright(captured.At(px, py), above)) return true;
    return false;
}

// What the capture misses of the panel's own picture of the state; empty when nothing. The
// backgrounds come from the module's PNG resources (GDI+ must run).
inline std::vector<std::string> Differences(const Picture& captured, const PanelPicture& picture,
                                            HMODULE module) {
    std::vector<std::string> faults;
    char line[200];
    if (captured.width != kPanelClientWidth || captured.height != kPanelClientHeight) {
        std::snprintf(line, sizeof line, "client area %d x %d", captured.width, captured.height);
        faults.push_back(line);
        return faults;
    }
    bool overlaid = false;
    const std::size_t uncovered = FirstUncovered(picture, &overlaid);
    for (std::size_t i = 0; i < picture.drawings.size(); ++i) {
        // What an overlay covers keeps only its texts, dimmed.
        const bool covered = i < uncovered;
        if (const auto* d = std::get_if<PanelDrawImage>(&picture.drawings[i])) {
            const Shade wanted = LampShade(d->image);
            if (covered || wanted == Shade::kOther) continue;
            const std::uint32_t p = captured.At(static_cast<int>(d->x), static_cast<int>(d->y));
            if (ShadeOf(p) != wanted) {
                std::snprintf(line, sizeof line, "lamp at %.0f, %.0f is %06x, not %s", d->x, d->y,
                              static_cast<unsigned>(p), ShadeName(wanted));
                faults.push_back(line);
            }
        } else if (const auto* t = std::get_if<PanelDrawText>(&picture.drawings[i])) {
            if (t->colour != kPanelWhite || t->text.empty()) continue;
            if (!TextNearAnchor(captured, *t, covered ? 90 : 170)) {
                std::snprintf(line, sizeof line, "no text \"%s\" at %.0f, %.0f", t->text.c_str(),
                              t->x, t->y);
                faults.push_back(line);
            }
        }
    }
    // The page's background (no overlay over it): most pixels as the image has them.
    if (!overlaid && !picture.drawings.empty()) {
        if (const auto* b = std::get_if<PanelDrawImage>(&picture.drawings.front())) {
            CGdiPlusBitmapResource background;
            if (!background.Load(static_cast<UINT>(b->image), "PNG", module)) {
                faults.push_back("background image not loaded");
            } else {
                int same = 0, all = 0;
                for (int y = 0; y < captured.height; y += 3)
                    for (int x = 0; x < captured.width; x += 3) {
                        Gdiplus::Color c;
                        background.m_pBitmap->GetPixel(x, y, &c);
                        const std::uint32_t want = (std::uint32_t{c.GetRed()} << 16) |
                                                   (std::uint32_t{c.GetGreen()} << 8) | c.GetBlue();
                        same += Near(captured.At(x, y), want, 12);
                        ++all;
                    }
                if (same * 10 < all * 7) {
                    std::snprintf(line, sizeof line, "background: %d of %d pixels as the image",
                                  same, all);
                    faults.push_back(line);
                }
            }
        }
    }
    return faults;
}

// How one build's capture of a view differs from another's of the same view: at every lamp of
// the picture the same shade, at every white text's anchor text in both, and nine pixels in ten
// alike within the font engines' tolerance. Empty when they agree.
inline std::vector<std::string> Compare(const Picture& one, const Picture& other,
                                        const PanelPicture& picture) {
    std::vector<std::string> faults;
    char line[200];
    if (one.width != other.width || one.height != other.height) {
        std::snprintf(line, sizeof line, "sizes %d x %d and %d x %d", one.width, one.height,
                      other.width, other.height);
        faults.push_back(line);
        return faults;
    }
    for (const PanelDrawing& drawing : picture.drawings) {
        if (const auto* d = std::get_if<PanelDrawImage>(&drawing)) {
            if (LampShade(d->image) == Shade::kOther) continue;
            const int x = static_cast<int>(d->x), y = static_cast<int>(d->y);
            if (ShadeOf(one.At(x, y)) != ShadeOf(other.At(x, y))) {
                std::snprintf(line, sizeof line, "lamp at %d, %d: %06x and %06x", x, y,
                              static_cast<unsigned>(one.At(x, y)),
                              static_cast<unsigned>(other.At(x, y)));
                faults.push_back(line);
            }
        } else if (const auto* t = std::get_if<PanelDrawText>(&drawing)) {
            if (t->colour != kPanelWhite || t->text.empty()) continue;
            if (TextNearAnchor(one, *t) != TextNearAnchor(other, *t)) {
                std::snprintf(line, sizeof line, "text \"%s\" in one picture only", t->text.c_str());
                faults.push_back(line);
            }
        }
    }
    std::size_t alike = 0;
    for (std::size_t i = 0; i < one.pixels.size(); ++i) alike += Near(one.pixels[i], other.pixels[i], 48);
    if (alike * 10 < one.pixels.size() * 9) {
        std::snprintf(line, sizeof line, "%d of %d pixels alike", static_cast<int>(alike),
                      static_cast<int>(one.pixels.size()));
        faults.push_back(line);
    }
    return faults;
}

}  // namespace panelviews
