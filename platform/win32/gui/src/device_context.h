// The state behind a device-context handle, for the GDI calls and for GDI+ drawing onto it.
#pragma once

#include <memory>

#include "platform/win32/gui/src/draw_target.h"
#include "platform/win32/gui/src/gdi_objects.h"
#include "platform/win32/gui/wingdi.h"

namespace gui {

struct DeviceContext {
    DrawTarget target;
    HGDIOBJ font = nullptr;
    std::shared_ptr<const GdiObject> fontObject;
    HGDIOBJ brush = nullptr;
    std::shared_ptr<const GdiObject> brushObject;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF backgroundColour = RGB(255, 255, 255);
    int backgroundMode = OPAQUE;
};

// The device context a handle names, or null.
std::shared_ptr<DeviceContext> FindDeviceContext(HDC dc);

}  // namespace gui
