// The small images: lamps, radio buttons, checkboxes, knobs, firmware buttons, the input and
// USB symbols and the dropdown arrow.
#include <cmath>
#include <numbers>

#include "driver/asio/panel/panel_tables.h"
#include "tools/panel-artwork/artwork.h"

namespace artwork {

namespace {

constexpr double kTurn = 2 * std::numbers::pi;
constexpr std::uint32_t kRim = 0x8C919B;
constexpr std::uint32_t kWell = 0x131417;

void Circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, kTurn);
}

// A round lamp: a dark bezel, the body in its colour with a glow when lit and a small
// highlight up and left, so that the centre shows the body's own colour.
void Lamp(cairo_t* cr, double width, double height, std::uint32_t body, std::uint32_t edge,
          bool lit) {
    const double x = width / 2;
    const double y = height / 2;
    if (lit) {
        Pattern glow(cairo_pattern_create_radial(x, y, 4, x, y, width / 2));
        AddStop(glow.get(), 0, body, 0.55);
        AddStop(glow.get(), 1, body, 0);
        cairo_set_source(cr, glow.get());
        cairo_paint(cr);
    }
    Circle(cr, x, y, 6.5);
    SetColour(cr, 0x0A0A0B);
    cairo_fill(cr);
    Pattern face(cairo_pattern_create_radial(x, y, 1.5, x, y, 5.5));
    AddStop(face.get(), 0, body);
    AddStop(face.get(), 1, edge);
    Circle(cr, x, y, 5.5);
    cairo_set_source(cr, face.get());
    cairo_fill(cr);
    Circle(cr, x - 2, y - 2.2, 1.4);
    SetColour(cr, 0xFFFFFF, lit ? 0.7 : 0.25);
    cairo_fill(cr);
}

void RadioWell(cairo_t* cr, double width, double height) {
    Circle(cr, width / 2, height / 2, width / 2 - 1);
    SetColour(cr, kWell);
    cairo_fill_preserve(cr);
    SetColour(cr, kRim);
    cairo_set_line_width(cr, 1.3);
    cairo_stroke(cr);
}

void CheckboxWell(cairo_t* cr, double width, double height) {
    RoundedBox(cr, {1, 1, width - 2, height - 2}, 2.5);
    SetColour(cr, kWell);
    cairo_fill_preserve(cr);
    SetColour(cr, kRim);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

// A fader cap: its drop shadow down and right, a grey face with grip ridges, and a pointer
// line across its middle, which stands over the fader's track.
void Cap(cairo_t* cr, const Box& cap, bool pointerAcross) {
    RoundedBox(cr, {cap.x + 3, cap.y + 4, cap.w, cap.h}, 4);
    SetColour(cr, 0x000000, 0.45);
    cairo_fill(cr);
    RoundedBox(cr, cap, 4);
    Pattern face = VerticalGradient(cap, 0xDADCE0, 0x7E8288);
    cairo_set_source(cr, face.get());
    cairo_fill_preserve(cr);
    SetColour(cr, 0x2A2C30);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Ridges parallel to the pointer, three each side of it.
    cairo_set_line_width(cr, 1);
    for (int i = 1; i <= 3; ++i) {
        for (const int side : {-1, 1}) {
            const double at = 4.0 * i * side;
            if (pointerAcross) {
                cairo_move_to(cr, cap.x + 4, cap.CentreY() + at + 0.5);
                cairo_line_to(cr, cap.Right() - 4, cap.CentreY() + at + 0.5);
            } else {
                cairo_move_to(cr, cap.CentreX() + at + 0.5, cap.y + 4);
                cairo_line_to(cr, cap.CentreX() + at + 0.5, cap.Bottom() - 4);
            }
        }
    }
    SetColour(cr, 0x55585E, 0.8);
    cairo_stroke(cr);
    if (pointerAcross) {
        cairo_move_to(cr, cap.x + 2, cap.CentreY());
        cairo_line_to(cr, cap.Right() - 2, cap.CentreY());
    } else {
        cairo_move_to(cr, cap.CentreX(), cap.y + 2);
        cairo_line_to(cr, cap.CentreX(), cap.Bottom() - 2);
    }
    SetColour(cr, 0x111214);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

void FirmwareButton(cairo_t* cr, double width, double height, std::uint32_t top,
                    std::uint32_t bottom, std::uint32_t edge) {
    const Box face{0.5, 0.5, width - 1, height - 1};
    RoundedBox(cr, face, 5);
    Pattern fill = VerticalGradient(face, top, bottom);
    cairo_set_source(cr, fill.get());
    cairo_fill_preserve(cr);
    SetColour(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // A soft sheen on the upper half.
    RoundedBox(cr, {2, 1.5, width - 4, height / 2 - 1}, 4);
    SetColour(cr, 0xFFFFFF, 0.18);
    cairo_fill(cr);
}

}  // namespace

void DrawLampOff(cairo_t* cr, double width, double height) {
    Lamp(cr, width, height, 0x4A4D52, 0x2E3033, false);
}
void DrawLampGreen(cairo_t* cr, double width, double height) {
    Lamp(cr, width, height, 0x3CF06E, 0x12A03C, true);
}
void DrawLampBlue(cairo_t* cr, double width, double height) {
    Lamp(cr, width, height, 0x2E6BFF, 0x1634B4, true);
}

void DrawRadioOff(cairo_t* cr, double width, double height) {
    RadioWell(cr, width, height);
}
void DrawRadioOn(cairo_t* cr, double width, double height) {
    RadioWell(cr, width, height);
    Circle(cr, width / 2, height / 2, 3.4);
    SetColour(cr, 0x46E878);
    cairo_fill(cr);
}

void DrawCheckboxOff(cairo_t* cr, double width, double height) {
    CheckboxWell(cr, width, height);
}
void DrawCheckboxOn(cairo_t* cr, double width, double height) {
    CheckboxWell(cr, width, height);
    cairo_move_to(cr, width * 0.24, height * 0.52);
    cairo_line_to(cr, width * 0.43, height * 0.72);
    cairo_line_to(cr, width * 0.78, height * 0.27);
    SetColour(cr, 0x46E878);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// The panel centres the vertical knob 3 pixels right of and 4 below the knob's place on the
// track, the horizontal one 4 right of and 7 above it: the caps are drawn that far from the
// images' centres the other way, and their shadows fill the rest.
void DrawVerticalKnob(cairo_t* cr, double width, double height) {
    const double x = width / 2 - 3;
    const double y = height / 2 - 4;
    Cap(cr, {x - 25, y - 13, 50, 26}, true);
}
void DrawHorizontalKnob(cairo_t* cr, double width, double height) {
    // The cap stands over the fader's line, which is 11.5 pixels above the knob's place.
    const double x = width / 2 - 4;
    const double y = height / 2 + 7 - 11.5;
    Cap(cr, {x - 13, y - 21, 26, 42}, false);
}

void DrawFirmwareNoUpdate(cairo_t* cr, double width, double height) {
    FirmwareButton(cr, width, height, 0x8C9096, 0x62656B, 0x2E3034);
}
void DrawFirmwareUpdating(cairo_t* cr, double width, double height) {
    FirmwareButton(cr, width, height, 0x6EEB8C, 0x25A84A, 0x0E5A22);
}
void DrawFirmwareAvailable(cairo_t* cr, double width, double height) {
    FirmwareButton(cr, width, height, 0xFFB54A, 0xEA7614, 0x8A3F05);
}

// A record with its label and a tone arm resting on it.
void DrawPhono(cairo_t* cr, double, double height) {
    const double x = height / 2;
    const double y = height / 2;
    Circle(cr, x, y, 9.4);
    SetColour(cr, 0x0B0B0C);
    cairo_fill_preserve(cr);
    SetColour(cr, 0x8C919B);
    cairo_set_line_width(cr, 0.9);
    cairo_stroke(cr);
    SetColour(cr, 0x3A3C41);
    cairo_set_line_width(cr, 0.6);
    for (const double r : {5.0, 6.6, 8.0}) {
        Circle(cr, x, y, r);
        cairo_stroke(cr);
    }
    Circle(cr, x, y, 3.2);
    SetColour(cr, 0xE04434);
    cairo_fill(cr);
    Circle(cr, x, y, 0.9);
    SetColour(cr, 0xF2F2F2);
    cairo_fill(cr);
    // The arm: from its pivot at the top right down onto the grooves.
    Circle(cr, 31, 4, 2.6);
    SetColour(cr, 0xB8BCC4);
    cairo_fill(cr);
    cairo_move_to(cr, 31, 4);
    cairo_line_to(cr, 30, 13);
    cairo_line_to(cr, 17, 15);
    SetColour(cr, 0xD8DBE0);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_rectangle(cr, 14.5, 13.5, 4, 3);
    cairo_fill(cr);
}

// A silver disc with its centre hole and a rainbow sheen.
void DrawLine(cairo_t* cr, double width, double height) {
    const double x = width / 2;
    const double y = height / 2;
    Pattern sheen(cairo_pattern_create_linear(x - 9, y - 9, x + 9, y + 9));
    AddStop(sheen.get(), 0.0, 0xE8EAEE);
    AddStop(sheen.get(), 0.35, 0xA8D8F0);
    AddStop(sheen.get(), 0.5, 0xF4F0B8);
    AddStop(sheen.get(), 0.65, 0xE8B8E0);
    AddStop(sheen.get(), 1.0, 0x9EA3AC);
    Circle(cr, x, y, 9.4);
    Circle(cr, x, y, 2.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source(cr, sheen.get());
    cairo_fill(cr);
    Circle(cr, x, y, 9.4);
    SetColour(cr, 0x5C6068);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    Circle(cr, x, y, 3.6);
    SetColour(cr, 0x6C7078, 0.9);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
}

// The USB trident lying on its side: a round end, branches ending in a ring and a square, and
// an arrow head.
void DrawUsb(cairo_t* cr, double width, double height) {
    const double y = height / 2;
    SetColour(cr, 0xD6DAE0);
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    Circle(cr, 2.4, y, 1.9);
    cairo_fill(cr);
    cairo_move_to(cr, 3, y);
    cairo_line_to(cr, width - 5, y);
    cairo_move_to(cr, 6.5, y);
    cairo_line_to(cr, 9, 2);
    cairo_line_to(cr, 12.5, 2);
    cairo_move_to(cr, 9.5, y);
    cairo_line_to(cr, 11.5, height - 2);
    cairo_line_to(cr, 14, height - 2);
    cairo_stroke(cr);
    Circle(cr, 13.8, 2, 1.3);
    cairo_fill(cr);
    cairo_rectangle(cr, 14, height - 3.4, 2.6, 2.6);
    cairo_fill(cr);
    cairo_move_to(cr, width - 0.5, y);
    cairo_line_to(cr, width - 5.5, y - 3);
    cairo_line_to(cr, width - 5.5, y + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void DrawDropdownArrow(cairo_t* cr, double width, double height) {
    const Box face{0.5, 0.5, width - 1, height - 1};
    RoundedBox(cr, face, 3);
    Pattern fill = VerticalGradient(face, 0x4A4E56, 0x30333A);
    cairo_set_source(cr, fill.get());
    cairo_fill_preserve(cr);
    SetColour(cr, 0x6C727E);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, width / 2 - 4.5, height / 2 - 2);
    cairo_line_to(cr, width / 2 + 4.5, height / 2 - 2);
    cairo_line_to(cr, width / 2, height / 2 + 3);
    cairo_close_path(cr);
    SetColour(cr, 0xF0F0F0);
    cairo_fill(cr);
}

}  // namespace artwork
