// States the panel tests start from.
#pragma once

#include <cstring>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_state.h"

// A connected mixer showing a page, not updating.
inline PanelState ConnectedOn(std::int32_t page) {
    PanelState s;
    s.isConnected = true;
    s.currentPage = page;
    return s;
}

// Labels measured as the window's font would, roughly: 7 pixels a character.
inline float MeasuredWidth(const std::string& text) {
    return 7.0f * static_cast<float>(text.size());
}

// Paints the page as the window does: each radio label drawn gets its button's hit rectangle.
inline void Paint(PanelWindowState& w, const PanelState& s) {
    const PanelPicture picture = BuildPanelPicture(s, w);
    for (const PanelDrawing& d : picture.drawings) {
        const auto* text = std::get_if<PanelDrawText>(&d);
        if (text && text->radioButton != kNoRadioButton)
            w.radioHitRects[text->radioButton] =
                RadioHitRect(RadioButtonTable[text->radioButton], MeasuredWidth(text->text));
    }
}
