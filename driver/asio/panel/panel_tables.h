// The control panel's static data: its images, fonts and colours, its four pages, and the
// widgets it draws (25 radio buttons, 7 faders, 4 deck columns, 3 checkboxes).
//
// Positions are client pixels from the top-left corner. Texts are the panel's own labels; they
// are all ASCII, so they are kept as narrow strings here and widened by the window when it
// draws them.
#pragma once

#include <array>
#include <cstdint>

// The window: its dialog template, caption and icon group.
inline constexpr std::int32_t kPanelDialogTemplate = 101;
inline constexpr char kPanelWindowTitle[] = "Brindlebox Audio Driver Control Panel";
inline constexpr std::int32_t kPanelIconGroup = 115;

// The client area is always this size, whether or not the background images could be loaded.
inline constexpr std::int32_t kPanelClientWidth = 669;
inline constexpr std::int32_t kPanelClientHeight = 327;

// The PNG resources of the panel, by resource identifier.
enum class PanelImage : std::int32_t {
    PreferencesBackground = 200,  // page 0
    DeckInputsBackground = 201,   // page 1
    EffectsBackground = 225,      // page 2
    MidiBackground = 222,         // page 3
    NotConnectedBackground = 202,
    FirmwareStripOverlay = 219,  // dims only the lower strip
    UpdatingOverlay = 221,       // dims the page button, the upper panels and the right panel
    PhonoSymbol = 203,
    LineSymbol = 204,
    RadioOff = 205,
    RadioOn = 206,
    LampOff = 207,
    LampGreen = 208,
    LampBlue = 209,
    DropdownArrow = 212,
    VerticalKnob = 213,    // the buffer-size fader
    HorizontalKnob = 226,  // faders 1 to 6
    FirmwareButtonNoUpdate = 215,
    FirmwareButtonUpdating = 216,
    FirmwareButtonAvailable = 217,
    CheckboxOn = 223,
    CheckboxOff = 224,
    UsbSymbol = 227,
};

struct PanelImageEntry {
    PanelImage image;
    std::int32_t width;
    std::int32_t height;
};

inline constexpr std::array<PanelImageEntry, 23> PanelImageTable = {{
    {PanelImage::PreferencesBackground, 669, 327},
    {PanelImage::DeckInputsBackground, 669, 327},
    {PanelImage::EffectsBackground, 669, 327},
    {PanelImage::MidiBackground, 669, 327},
    {PanelImage::NotConnectedBackground, 669, 327},
    {PanelImage::FirmwareStripOverlay, 669, 327},
    {PanelImage::UpdatingOverlay, 669, 327},
    {PanelImage::PhonoSymbol, 36, 20},
    {PanelImage::LineSymbol, 37, 20},
    {PanelImage::RadioOff, 14, 14},
    {PanelImage::RadioOn, 14, 14},
    {PanelImage::LampOff, 16, 16},
    {PanelImage::LampGreen, 16, 16},
    {PanelImage::LampBlue, 16, 16},
    {PanelImage::DropdownArrow, 20, 20},
    {PanelImage::VerticalKnob, 65, 46},
    {PanelImage::HorizontalKnob, 45, 63},
    {PanelImage::FirmwareButtonNoUpdate, 102, 23},
    {PanelImage::FirmwareButtonUpdating, 103, 23},
    {PanelImage::FirmwareButtonAvailable, 103, 23},
    {PanelImage::CheckboxOn, 13, 13},
    {PanelImage::CheckboxOff, 13, 13},
    {PanelImage::UsbSymbol, 21, 10},
}};

struct PanelImageSize {
    std::int32_t width;
    std::int32_t height;
};

// The size the panel lays an image out with (the artwork is drawn at its own pixel size, which
// is this one).
constexpr PanelImageSize ImageSize(PanelImage image) {
    for (const PanelImageEntry& e : PanelImageTable)
        if (e.image == image) return {e.width, e.height};
    return {0, 0};
}

// Fonts: the family "Arial", regular, in points.
inline constexpr char kPanelFontFamily[] = "Arial";
enum class PanelFont : std::int32_t { Large, Medium, Small };
constexpr float FontPoints(PanelFont font) {
    return font == PanelFont::Large ? 11.0f : font == PanelFont::Medium ? 9.0f : 8.0f;
}
// The dropdown lists' own font (a window font, not a drawing one).
inline constexpr std::int32_t kDropdownFontPoints = 8;

// Colours, 32-bit ARGB.
inline constexpr std::uint32_t kPanelWhite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kPanelBlack = 0xFF000000u;
inline constexpr std::uint32_t kFaderTrackColour = 0xFF141414u;

// Pages.
inline constexpr std::int32_t kPanelPageCount = 4;
inline constexpr std::int32_t kPagePreferences = 0;
inline constexpr std::int32_t kPageDeckInputs = 1;
inline constexpr std::int32_t kPageEffects = 2;
inline constexpr std::int32_t kPageMidi = 3;

struct PanelPage {
    PanelImage background;
    const char* title;
    // Names the page that a click on the page button leads to.
    const char* pageButtonLabel;
};

inline constexpr std::array<PanelPage, kPanelPageCount> PanelPageTable = {{
    {PanelImage::PreferencesBackground, "Preferences", "Deck Inputs 1-4"},
    {PanelImage::DeckInputsBackground, "Deck Inputs 1-4", "Effects"},
    {PanelImage::EffectsBackground, "Effects", "MIDI"},
    {PanelImage::MidiBackground, "MIDI Configuration", "Preferences"},
}};

// A radio button: the centre of its image, its label, and the control change it stands for.
// Buttons that share a controller form one group; the one whose value the control has is on.
struct PanelRadioButton {
    float x;
    float y;
    const char* label;
    std::int32_t controller;
    std::uint8_t value;
    std::int32_t page;
};

inline constexpr std::array<PanelRadioButton, 25> RadioButtonTable = {{
    {50, 89, "Main Mix", 33, 1, 0},
    {50, 114, "Mic 1", 33, 2, 0},
    {50, 139, "Mic 2", 33, 3, 0},
    {221, 89, "Stereo", 49, 0, 0},
    {221, 114, "Mono", 49, 127, 0},
    {36, 251, "PH / CD 3", 23, 1, 1},
    {36, 275, "Deck 3 POST", 23, 2, 1},
    {204, 251, "PH / CD 1", 26, 1, 1},
    {204, 275, "Deck 1 POST", 26, 2, 1},
    {370, 251, "PH / CD 2", 29, 1, 1},
    {370, 275, "Deck 2 POST", 29, 2, 1},
    {531, 251, "PH / CD 4", 32, 1, 1},
    {531, 275, "Deck 4 POST", 32, 2, 1},
    {35, 100, "HP Sync Hi", 41, 96, 2},
    {35, 124, "HP Sync Low", 41, 64, 2},
    {35, 148, "LP Sync Hi", 41, 32, 2},
    {35, 172, "LP Sync Low", 41, 0, 2},
    {197, 100, "POS Feedback", 39, 64, 2},
    {197, 124, "NEG Feedback", 39, 0, 2},
    {362, 100, "Echo", 40, 0, 2},
    {362, 124, "Hold Echo", 40, 64, 2},
    {362, 148, "Low-Cut Echo", 40, 32, 2},
    {362, 238, "Low-Cut Hold Echo", 40, 96, 2},
    {525, 100, "+4 dBu", 47, 0, 2},
    {525, 124, "-10 dBV", 47, 127, 2},
}};

// A fader: its page, number and track corners, its axis and range, and the controller it sends
// (none for fader 0, the buffer size in milliseconds, where 0 and 1 both mean 1).
inline constexpr std::int32_t kNoController = -1;
struct PanelFader {
    std::int32_t page;
    std::int32_t fader;
    float x0;
    float y0;
    float x1;
    float y1;
    bool horizontal;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t controller;
};

inline constexpr std::int32_t kBufferSizeFader = 0;
inline constexpr std::array<PanelFader, 7> FaderTable = {{
    {0, 0, 552, 97, 610, 273, false, 0, 50, kNoController},
    {2, 1, 374, 161, 476, 214, true, 0, 127, 42},
    {2, 2, 374, 253, 476, 305, true, 0, 127, 43},
    {1, 3, 24, 160, 150, 213, true, 0, 127, 22},
    {1, 4, 190, 160, 316, 213, true, 0, 127, 25},
    {1, 5, 356, 160, 482, 213, true, 0, 127, 28},
    {1, 6, 522, 160, 648, 213, true, 0, 127, 31},
}};

// A column of the Deck Inputs page, in column order from left to right.
struct DeckColumn {
    std::int32_t inputController;  // reported by the mixer: 0 phono, 1 line
    std::int32_t phonoSensitivityController;
    std::int32_t dropdownHost;  // the dropdown host's window identifier
    float x;                    // the column's centre
    const char* heading;
    const char* title;
    float titleX;
    std::int32_t resonanceFader;
    std::int32_t recordSourceController;
    const char* recordLabel;
};

inline constexpr std::array<DeckColumn, 4> DeckColumnTable = {{
    {112, 21, 300, 86, "PH / CD 3", "Deck 3", 89, 3, 23, "USB 1-2 Record"},
    {113, 24, 301, 253, "PH / CD 1", "Deck 1", 251, 4, 26, "USB 3-4 Record"},
    {114, 27, 302, 415, "PH / CD 2", "Deck 2", 416, 5, 29, "USB 5-6 Record"},
    {115, 30, 303, 580, "PH / CD 4", "Deck 4", 579, 6, 32, "USB 7-8 Record"},
}};

// Values of a deck's input controller.
inline constexpr std::uint8_t kDeckInputPhono = 0;
inline constexpr std::uint8_t kDeckInputLine = 1;

// The phono-sensitivity choices: value i is 2.5 + 0.5 i millivolts.
inline constexpr std::int32_t kPhonoSensitivityCount = 16;

// The checkboxes of the MIDI Configuration page.
enum class PanelCheckboxKind : std::int32_t {
    BeatClockReceive,    // the BeatClockPassThroughReceive setting
    BeatClockSend,       // the BeatClockPassThroughSend setting
    UserButtonLighting,  // controller 46: on at 64 or more
};

struct PanelCheckbox {
    const char* label;
    float y;
    PanelCheckboxKind kind;
};

inline constexpr std::array<PanelCheckbox, 3> CheckboxTable = {{
    {"Receive MIDI Beat Clock", 78, PanelCheckboxKind::BeatClockReceive},
    {"Send MIDI Beat Clock", 103, PanelCheckboxKind::BeatClockSend},
    {"User Button Lighting", 128, PanelCheckboxKind::UserButtonLighting},
}};

inline constexpr std::int32_t kUserButtonLightingController = 46;
inline constexpr std::uint8_t kUserButtonLightingOnAtLeast = 64;
inline constexpr std::uint8_t kUserButtonLightingOn = 127;
inline constexpr std::uint8_t kUserButtonLightingOff = 0;

// Column headings: text and centre x.
struct PanelHeading {
    const char* text;
    float x;
};

// Page 0, in the large font centred at y 68.
inline constexpr std::array<PanelHeading, 4> PreferencesHeadings = {{
    {"USB 11-12 Record", 86},
    {"Main Out", 251},
    {"USB Port Status", 417},
    {"Buffer Size", 580},
}};

// Page 2, in the large font centred at y 73.
inline constexpr std::array<PanelHeading, 4> EffectsHeadings = {{
    {"Filter", 89},
    {"Flanger", 251},
    {"Echo", 416},
    {"Analog Insert", 579},
}};

// The two USB port rows of page 0.
struct PanelPortRow {
    const char* letter;
    float y;
    std::uint32_t port;  // the port number in MX4_usb_port_status_t
};

inline constexpr std::array<PanelPortRow, 2> PortRowTable = {{
    {"A", 105, 1},
    {"B", 130, 2},
}};
