// The page backgrounds and the two overlays: dark panels with soft corners on a near-black
// ground, the page button's frame at the top left and the maker's wordmark at the top right.
#include <array>

#include "tools/panel-artwork/artwork.h"
#include "tools/panel-artwork/artwork_layout.h"

namespace artwork {

namespace {

constexpr std::uint32_t kGround = 0x0C0D0F;
constexpr std::uint32_t kPanelTop = 0x2B2E33;
constexpr std::uint32_t kPanelBottom = 0x1E2024;
constexpr std::uint32_t kPanelEdge = 0x3E424A;
constexpr std::uint32_t kLightPanelTop = 0x474C56;
constexpr std::uint32_t kLightPanelBottom = 0x383C44;
constexpr std::uint32_t kLightPanelEdge = 0x646A76;

void Ground(cairo_t* cr, double width, double height) {
    SetColour(cr, kGround);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

void Panel(cairo_t* cr, const Box& box, bool light = false) {
    // A faint shadow under the panel, then its face and a thin lighter rim.
    RoundedBox(cr, {box.x + 1, box.y + 2, box.w, box.h}, kPanelRadius);
    SetColour(cr, 0x000000, 0.6);
    cairo_fill(cr);
    RoundedBox(cr, box, kPanelRadius);
    Pattern face = light ? VerticalGradient(box, kLightPanelTop, kLightPanelBottom)
                         : VerticalGradient(box, kPanelTop, kPanelBottom);
    cairo_set_source(cr, face.get());
    cairo_fill(cr);
    RoundedBox(cr, Inset(box, 0.5), kPanelRadius - 0.5);
    SetColour(cr, light ? kLightPanelEdge : kPanelEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void PageButton(cairo_t* cr) {
    const Box frame = PageButtonFrame();
    RoundedBox(cr, frame, 8);
    Pattern face = VerticalGradient(frame, 0x3A3E45, 0x26292E);
    cairo_set_source(cr, face.get());
    cairo_fill(cr);
    RoundedBox(cr, Inset(frame, 0.75), 7.25);
    SetColour(cr, 0x737985);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    // A chevron at the right end: the button leads on to the next page.
    const double x = frame.Right() - 14;
    const double y = frame.CentreY();
    cairo_move_to(cr, x - 3, y - 5);
    cairo_line_to(cr, x + 2, y);
    cairo_line_to(cr, x - 3, y + 5);
    SetColour(cr, 0xA4AAB4);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// `inset` keeps the word clear of the edge of a panel it is drawn on.
void Wordmark(cairo_t* cr, double inset = 0) {
    const Box box = Inset(LogoBox(), inset);
    SelectFont(cr, 25, true);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "Marl", &extents);
    const double x = box.Right() - extents.width - extents.x_bearing;
    const double baseline = box.CentreY() + extents.height / 2 - 2;
    SetColour(cr, 0xECEDEF);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, "Marl");
    // An accent bar under the word.
    RoundedBox(cr, {x + extents.x_bearing, baseline + 4, extents.width, 3}, 1.5);
    SetColour(cr, 0xF08A24);
    cairo_fill(cr);
}

// The buffer-size fader's slot: a dark groove along its track with marks at the scale's steps.
void FaderSlot(cairo_t* cr) {
    const Slot slot = BufferSizeSlot();
    constexpr double kHalfWidth = 4;
    const Box groove{slot.x - kHalfWidth, slot.top - kHalfWidth, 2 * kHalfWidth,
                     slot.bottom - slot.top + 2 * kHalfWidth};
    RoundedBox(cr, groove, kHalfWidth);
    SetColour(cr, 0x050506);
    cairo_fill_preserve(cr);
    SetColour(cr, 0x585D66);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, slot.x, slot.top);
    cairo_line_to(cr, slot.x, slot.bottom);
    SetColour(cr, 0x1A1B1E);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // Marks either side, clear of the knob (knob cap half-width 25 plus room).
    constexpr double kMarkFrom = 29;
    constexpr double kMarkLength = 6;
    SetColour(cr, 0x80858F);
    cairo_set_line_width(cr, 1);
    for (const double y : BufferSizeMarks()) {
        const double py = static_cast<int>(y) + 0.5;
        cairo_move_to(cr, slot.x - kMarkFrom - kMarkLength, py);
        cairo_line_to(cr, slot.x - kMarkFrom, py);
        cairo_move_to(cr, slot.x + kMarkFrom, py);
        cairo_line_to(cr, slot.x + kMarkFrom + kMarkLength, py);
    }
    cairo_stroke(cr);
}

void ColumnsPage(cairo_t* cr, double width, double height, int lighter) {
    Ground(cr, width, height);
    const std::array<Box, 4> columns = Columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        Panel(cr, columns[static_cast<std::size_t>(i)], i == lighter);
    PageButton(cr);
    Wordmark(cr);
}

void Overlay(cairo_t* cr, const Box& box, double radius) {
    RoundedBox(cr, box, radius);
    SetColour(cr, kOverlayGrey, kOverlayOpacity);
    cairo_fill(cr);
}

}  // namespace

void DrawPreferences(cairo_t* cr, double width, double height) {
    Ground(cr, width, height);
    for (const Box& panel : UpperPanels()) Panel(cr, panel);
    Panel(cr, LowerStrip());
    Panel(cr, RightPanel());
    FaderSlot(cr);
    PageButton(cr);
    Wordmark(cr);
}

void DrawDeckInputs(cairo_t* cr, double width, double height) {
    ColumnsPage(cr, width, height, -1);
}

void DrawEffects(cairo_t* cr, double width, double height) {
    ColumnsPage(cr, width, height, -1);
}

// The second column holds the page's checkboxes.
void DrawMidi(cairo_t* cr, double width, double height) {
    ColumnsPage(cr, width, height, 1);
}

void DrawNotConnected(cairo_t* cr, double width, double height) {
    Ground(cr, width, height);
    Panel(cr, NotConnectedPanel());
    Panel(cr, NotConnectedStrip());
    Panel(cr, NotConnectedColumn());
    Wordmark(cr, 6);
}

void DrawStripOverlay(cairo_t* cr, double, double) {
    Overlay(cr, LowerStrip(), kPanelRadius);
}

void DrawUpdatingOverlay(cairo_t* cr, double, double) {
    Overlay(cr, PageButtonFrame(), 8);
    for (const Box& panel : UpperPanels()) Overlay(cr, panel, kPanelRadius);
    Overlay(cr, RightPanel(), kPanelRadius);
}

}  // namespace artwork
