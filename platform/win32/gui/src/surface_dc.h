// Device contexts over a window's picture, for the window code: BeginPaint and GetDC hand one
// out, EndPaint and ReleaseDC destroy it.
#pragma once

#include <cairo.h>

#include <cstddef>

#include "platform/win32/gui/gui_types.h"

namespace gui {

// A new device context that draws onto the surface (an ARGB32 or RGB24 image surface, which it
// references until it is destroyed), within the union of the clip rectangles (surface pixels;
// empty ones add nothing), or anywhere on the surface with none (clip null or clipCount 0).
// It starts with the default objects and colours of wingdi.h. Null for a surface that is null,
// failed or of another kind or format. Any thread may make and destroy device contexts; each
// is used by one thread at a time.
HDC CreateSurfaceDC(cairo_surface_t* surface, const RECT* clip, std::size_t clipCount);

// Ends the device context (the objects selected into it are released); a handle that names no
// device context is ignored. What was drawn stays on the surface, flushed.
void DestroySurfaceDC(HDC dc);

}  // namespace gui
