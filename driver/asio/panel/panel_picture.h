// The control panel's picture for a state: everything one painting draws, in drawing order, as
// records the window hands to its five drawing operations and two line and fill calls.
//
// The window paints the list into an off-screen bitmap of the client size and copies it to the
// screen in one step. While it draws the label of a radio button it measures it and stores the
// button's hit rectangle (RadioHitRect).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"

// DrawTextCentered: the text's box centred on (x, y); DrawTextLeft: its left edge at x;
// DrawTextRight: its right edge at x (vertically centred on y in all three).
enum class PanelTextPlacement : std::int32_t { Centred, Left, Right };
// DrawImage: top-left corner at (x, y); DrawImageCentered: centred on (x, y).
enum class PanelImagePlacement : std::int32_t { TopLeft, Centred };

inline constexpr std::int32_t kNoRadioButton = -1;

struct PanelDrawText {
    std::string text;
    float x;
    float y;
    PanelFont font;
    PanelTextPlacement placement;
    std::uint32_t colour = kPanelWhite;
    // The radio button whose label this is (its hit rectangle ends with the text), or none.
    std::int32_t radioButton = kNoRadioButton;
    friend bool operator==(const PanelDrawText&, const PanelDrawText&) = default;
};

struct PanelDrawImage {
    PanelImage image;
    float x;
    float y;
    PanelImagePlacement placement;
    friend bool operator==(const PanelDrawImage&, const PanelDrawImage&) = default;
};

// A straight line of a width, with semicircular ends or flat ones.
struct PanelDrawLine {
    float x0;
    float y0;
    float x1;
    float y1;
    float width;
    std::uint32_t colour;
    bool roundEnds;
    friend bool operator==(const PanelDrawLine&, const PanelDrawLine&) = default;
};

struct PanelFillRect {
    float x;
    float y;
    float width;
    float height;
    std::uint32_t colour;
    friend bool operator==(const PanelFillRect&, const PanelFillRect&) = default;
};

using PanelDrawing = std::variant<PanelDrawImage, PanelDrawText, PanelDrawLine, PanelFillRect>;

struct PanelPicture {
    PanelImage background;
    // The background first, then everything over it.
    std::vector<PanelDrawing> drawings;
    // For each deck column whose dropdown box is shown: the selection its host is given (unless
    // the host's list is open). Nothing for a column without a box.
    std::array<std::optional<std::int32_t>, DeckColumnTable.size()> dropdownSelections{};
};

PanelPicture BuildPanelPicture(const PanelState& state, const PanelWindowState& window);
