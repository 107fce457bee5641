// Paints a picture of the panel's model with the artwork, roughly as the window does, so that
// the artwork can be looked at under what the panel draws over it.
#pragma once

#include <cairo.h>

#include "driver/asio/panel/panel_picture.h"

namespace artwork {

void PaintPicture(cairo_t* cr, const PanelPicture& picture);

}  // namespace artwork
