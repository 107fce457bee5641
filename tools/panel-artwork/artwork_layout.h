// Where the backgrounds put their panels. Every box follows from the panel's own positions
// (driver/asio/panel): the columns are split half-way between the headings or deck columns
// that sit in them, the lower strip holds the firmware heading, texts, button and lamp row,
// and the fader slot is the buffer-size fader's track.
#pragma once

#include <array>

#include "tools/panel-artwork/artwork_draw.h"

namespace artwork {

// Space between the panels and the window's edge, and between two panels.
inline constexpr double kEdge = 8;
inline constexpr double kGutter = 10;
// Corner radius of the panels.
inline constexpr double kPanelRadius = 9;

// The page button's frame (its click rectangle).
Box PageButtonFrame();
// Where the maker's wordmark sits: the top right corner, beside the page title.
Box LogoBox();

// Page 0: three upper panels (record source, main out, USB port status), the lower strip (the
// firmware strip and the lamp row) and the right-hand panel (the buffer-size fader).
std::array<Box, 3> UpperPanels();
Box LowerStrip();
Box RightPanel();

// Pages 1 to 3: one tall column per deck column.
std::array<Box, 4> Columns();

// Without a mixer: a large panel around the message, a lower strip around the searching text
// and its lamps, and a right-hand column.
Box NotConnectedPanel();
Box NotConnectedStrip();
Box NotConnectedColumn();

// The slot of the buffer-size fader: the line its knob's centre travels along.
struct Slot {
    double x;
    double top;
    double bottom;
};
Slot BufferSizeSlot();
// Heights of the buffer-size scale's marks (where the knob stands for 0, 5, ... 50 ms).
std::array<double, 11> BufferSizeMarks();

}  // namespace artwork
