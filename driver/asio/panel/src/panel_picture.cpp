#include "driver/asio/panel/panel_picture.h"

#include <string>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_texts.h"

namespace {

// Horizontal faders: ticks from 23 pixels below the track's top to 15 above its bottom, and the
// groove 15 pixels below its top, a black line with a thin dark one over it.
constexpr float kTickTop = 23;
constexpr float kTickBottom = 15;
constexpr float kGrooveY = 15;
constexpr float kGrooveWidth = 10;
constexpr float kGrooveInnerWidth = 2;

struct Painter {
    PanelPicture& picture;

    // One place that grows the list, kept out of line: GCC 12 inlines the reallocation's
    // moves of the text records into every caller and then warns falsely (-Wrestrict) about
    // the string copies it finds there.
    [[gnu::noinline]] void Add(PanelDrawing drawing) {
        picture.drawings.push_back(std::move(drawing));
    }
    void Image(PanelImage image, float x, float y, PanelImagePlacement placement) {
        Add(PanelDrawImage{image, x, y, placement});
    }
    void Centred(PanelImage image, float x, float y) {
        Image(image, x, y, PanelImagePlacement::Centred);
    }
    void Text(std::string text, float x, float y, PanelFont font, PanelTextPlacement placement,
              std::uint32_t colour = kPanelWhite, std::int32_t radioButton = kNoRadioButton) {
        Add(PanelDrawText{std::move(text), x, y, font, placement, colour, radioButton});
    }
};

void PaintFirmwareStrip(Painter& p, const PanelState& s) {
    const FirmwareStripTexts strip = FirmwareStrip(s);
    p.Text(kFirmwareHeadingText, kFirmwareHeadingCentre.x, kFirmwareHeadingCentre.y,
           PanelFont::Large, PanelTextPlacement::Centred);
    p.Image(strip.button, kFirmwareButtonTopLeft.x, kFirmwareButtonTopLeft.y,
            PanelImagePlacement::TopLeft);
    const PanelImageSize button = ImageSize(strip.button);
    p.Text(kFirmwareButtonText, kFirmwareButtonTopLeft.x + static_cast<float>(button.width) / 2,
           kFirmwareButtonTopLeft.y + static_cast<float>(button.height) / 2, PanelFont::Small,
           PanelTextPlacement::Centred, kPanelBlack);
    p.Text(strip.left, kFirmwareLeftTextStart.x, kFirmwareLeftTextStart.y, PanelFont::Medium,
           PanelTextPlacement::Left);
    if (!strip.right.empty())
        p.Text(strip.right, kFirmwareRightTextEnd.x, kFirmwareRightTextEnd.y, PanelFont::Medium,
               PanelTextPlacement::Right);
}

void PaintPreferences(Painter& p, const PanelState& s, const PanelWindowState& w) {
    PaintFirmwareStrip(p, s);
    for (const PanelHeading& h : PreferencesHeadings)
        p.Text(h.text, h.x, kPreferencesHeadingY, PanelFont::Large, PanelTextPlacement::Centred);
    for (const PanelPortRow& row : PortRowTable) {
        p.Centred(PanelImage::UsbSymbol, kPortSymbolX, row.y);
        p.Text(row.letter, kPortLetterX, row.y, PanelFont::Medium, PanelTextPlacement::Centred);
        p.Centred(PortLampImage(s.portStatus, row.port), kPortLampX, row.y);
    }
    for (const PanelScaleLabel& label : BufferSizeScale())
        p.Text(std::to_string(label.number), kScaleRightX, label.y, PanelFont::Medium,
               PanelTextPlacement::Right);
    const PanelFader& f = FaderTable[kBufferSizeFader];
    const PanelPosition knob = KnobImageCentre(f, w.bufferSize);
    p.Centred(KnobImage(f), knob.x, knob.y);
    p.Text(BufferSizeText(w.bufferSize), kBufferSizeLabelCentre.x, kBufferSizeLabelCentre.y,
           PanelFont::Large, PanelTextPlacement::Centred);
}

void PaintDeckColumns(Painter& p, const PanelState& s) {
    for (std::size_t k = 0; k < DeckColumnTable.size(); ++k) {
        const DeckColumn& c = DeckColumnTable[k];
        const std::uint8_t input = s.controlValues[c.inputController];
        p.Text(c.title, c.titleX, kDeckTitleY, PanelFont::Large, PanelTextPlacement::Centred);
        p.Text(c.heading, c.x, kDeckHeadingY, PanelFont::Large, PanelTextPlacement::Centred);
        if (const std::string text = DeckInputText(input); !text.empty())
            p.Text(text, c.x + kDeckInputTextDx, kDeckInputY, PanelFont::Medium,
                   PanelTextPlacement::Left);
        p.Centred(DeckInputSymbol(input), c.x + kDeckInputSymbolDx, kDeckInputY);
        if (input == kDeckInputPhono) {
            const std::uint8_t value = s.controlValues[c.phonoSensitivityController];
            const float arrowWidth = static_cast<float>(ImageSize(PanelImage::DropdownArrow).width);
            const float left = c.x + kDropdownDx;
            const float right = left + kDropdownWidth;
            p.Text(kPhonoSensText, c.x + kDeckInputTextDx, kPhonoSensTextY, PanelFont::Medium,
                   PanelTextPlacement::Left);
            p.Add(PanelFillRect{left, kDropdownTop, kDropdownWidth, kDropdownHeight, kPanelBlack});
            p.Image(PanelImage::DropdownArrow, right - arrowWidth, kDropdownTop,
                    PanelImagePlacement::TopLeft);
            p.Text(PhonoSensitivityText(value), (left + right - arrowWidth) / 2, kDropdownValueY,
                   PanelFont::Small, PanelTextPlacement::Centred);
            p.picture.dropdownSelections[k] = value;
        }
        p.Text(kFilterResonanceText, c.x + kResonanceTextDx, kResonanceTextY, PanelFont::Medium,
               PanelTextPlacement::Left);
        p.Text(c.recordLabel, c.x + kRecordLabelDx, kRecordLabelY, PanelFont::Medium,
               PanelTextPlacement::Left);
    }
}

void PaintCheckboxes(Painter& p, const PanelState& s) {
    for (const PanelCheckbox& c : CheckboxTable) {
        bool on = false;
        switch (c.kind) {
            case PanelCheckboxKind::BeatClockReceive:
                on = s.beatClockPassThroughReceive;
                break;
            case PanelCheckboxKind::BeatClockSend:
                on = s.beatClockPassThroughSend;
                break;
            case PanelCheckboxKind::UserButtonLighting:
                on = s.controlValues[kUserButtonLightingController] >= kUserButtonLightingOnAtLeast;
                break;
        }
        p.Centred(on ? PanelImage::CheckboxOn : PanelImage::CheckboxOff, kCheckboxX, c.y);
        p.Text(c.label, kCheckboxLabelX, c.y, PanelFont::Small, PanelTextPlacement::Left);
    }
}

void PaintHorizontalFader(Painter& p, const PanelFader& f, std::int32_t value) {
    for (std::int32_t i = 0; i < kFaderTickCount; ++i) {
        const float x = FaderTickX(f, i);
        p.Add(PanelDrawLine{x, f.y0 + kTickTop, x, f.y1 - kTickBottom, 1, kPanelWhite, false});
    }
    const float groove = f.y0 + kGrooveY;
    p.Add(PanelDrawLine{f.x0, groove, f.x1, groove, kGrooveWidth, kPanelBlack, true});
    p.Add(PanelDrawLine{f.x0, groove, f.x1, groove, kGrooveInnerWidth, kFaderTrackColour, false});
    const PanelPosition knob = KnobImageCentre(f, value);
    p.Centred(KnobImage(f), knob.x, knob.y);
}

void PaintRadioButtons(Painter& p, const PanelState& s, std::int32_t page) {
    for (std::size_t i = 0; i < RadioButtonTable.size(); ++i) {
        const PanelRadioButton& b = RadioButtonTable[i];
        if (b.page != page) continue;
        const bool on = s.controlValues[b.controller] == b.value;
        p.Centred(on ? PanelImage::RadioOn : PanelImage::RadioOff, b.x, b.y);
        p.Text(b.label, b.x + kRadioLabelDx, b.y, PanelFont::Medium, PanelTextPlacement::Left,
               kPanelWhite, static_cast<std::int32_t>(i));
    }
}

}  // namespace

PanelPicture BuildPanelPicture(const PanelState& s, const PanelWindowState& w) {
    PanelPicture picture;
    Painter p{picture};
    const std::int32_t page = ShownPage(s);
    picture.background =
        s.isConnected ? PanelPageTable[page].background : PanelImage::NotConnectedBackground;
    p.Image(picture.background, 0, 0, PanelImagePlacement::TopLeft);

    if (!s.isConnected) {
        p.Text(kNotConnectedText, kNotConnectedTextCentre.x, kNotConnectedTextCentre.y,
               PanelFont::Large, PanelTextPlacement::Centred);
        p.Text(kSearchingText, kSearchingTextCentre.x, kSearchingTextCentre.y, PanelFont::Medium,
               PanelTextPlacement::Centred);
    } else {
        p.Text(PanelPageTable[page].title, kTitleCentre.x, kTitleCentre.y, PanelFont::Large,
               PanelTextPlacement::Centred);
        p.Text(PanelPageTable[page].pageButtonLabel, kPageButtonLabelStart.x,
               kPageButtonLabelStart.y, PanelFont::Large, PanelTextPlacement::Left);
        switch (page) {
            case kPagePreferences:
                PaintPreferences(p, s, w);
                break;
            case kPageDeckInputs:
                PaintDeckColumns(p, s);
                break;
            case kPageEffects:
                for (const PanelHeading& h : EffectsHeadings)
                    p.Text(h.text, h.x, kEffectsHeadingY, PanelFont::Large,
                           PanelTextPlacement::Centred);
                break;
            case kPageMidi:
                PaintCheckboxes(p, s);
                break;
        }
        for (const PanelFader& f : FaderTable)
            if (f.page == page && f.horizontal) PaintHorizontalFader(p, f, FaderValue(f, w, s));
        PaintRadioButtons(p, s, page);
    }

    if (!s.isConnected || page == kPagePreferences)
        for (const PanelLamp& lamp : LampRow(s)) p.Centred(lamp.image, lamp.x, lamp.y);

    if (s.isUpdating)
        p.Image(PanelImage::UpdatingOverlay, 0, 0, PanelImagePlacement::TopLeft);
    else if (s.isConnected && page == kPagePreferences && !s.isUpdateAvailable)
        p.Image(PanelImage::FirmwareStripOverlay, 0, 0, PanelImagePlacement::TopLeft);
    return picture;
}
