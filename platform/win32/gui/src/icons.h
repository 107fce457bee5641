// Icons inside the window system: the pictures behind an HICON, for the windows that show
// them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/gui/src/icon_images.h"
#include "platform/win32/gui/src/resource_table.h"

namespace gui {

// The icon drawn at size x size pixels (16 for a small icon, 32 for a big one): its image of
// that width, else the smallest wider one scaled down, else the widest one scaled up. False
// for a handle that names no icon (never loaded, or its module unloaded) and for a size that
// is not between 1 and kMaxIconImageSide.
bool GetIconPixels(HICON icon, int size, IconImage* pixels);

// The widths of the icon's images, smallest first; empty for a handle that names no icon.
std::vector<int> IconImageWidths(HICON icon);

// The module whose table holds these entries is being unloaded: its shared icons go.
void ForgetIconsOf(const MarlResourceEntry* entries, std::size_t count);

}  // namespace gui
