// ICON statements: an icon file (.ico) as the resources the system keeps for it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/gui/rc/resource.h"

namespace rc {

// The file's images become RT_ICON resources named by numbers from *nextImageId on (counted
// over the whole script, from 1, as the system's compiler counts), and its directory becomes
// the RT_GROUP_ICON resource `name`: reserved (0), type (1), count, then per image its width,
// height, colour count, reserved byte, planes, bits per pixel, byte count and RT_ICON number
// (14 bytes). The images' bytes are copied as they are (PNG or bitmap without file header).
void AddIconGroup(const std::vector<std::uint8_t>& file, const ResourceId& name,
                  std::uint16_t* nextImageId, const Location& where, std::vector<Resource>* out);

}  // namespace rc
