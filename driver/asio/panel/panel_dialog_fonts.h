// The three GDI+ fonts the control panel paints with (Arial, regular: 11, 9 and 8 points),
// made when the window is initialised.
#pragma once

#include "driver/asio/panel/panel_dialog.h"

struct AAsioSetupDialog::Fonts {
    Fonts();
    Gdiplus::Font large;
    Gdiplus::Font medium;
    Gdiplus::Font small;
};
