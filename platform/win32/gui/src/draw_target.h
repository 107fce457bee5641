// Where drawing goes: a picture (a Cairo image surface) and the part of it that may change,
// and the one way every drawing call of GDI and GDI+ reaches it.
#pragma once

#include <cairo.h>

#include <functional>

#include "platform/win32/gui/src/cairo_ptr.h"

namespace gui {

// An ARGB32 or RGB24 image surface and its clip (null: the whole surface).
struct DrawTarget {
    CairoSurface surface;
    CairoRegion clip;

    // Another reference to the same surface, with a copy of the clip.
    DrawTarget Share() const;
};

// Whole pixels, left <= x < right, top <= y < bottom.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

// The pixels that a shape within the given bounds can touch: rounded outwards, and one pixel
// more on each side for smoothing.
PixelBox BoxAround(double left, double top, double right, double bottom);

enum class Blend {
    // Source over destination in the stored values.
    Over,
    // Source over destination in linear light (the stored values taken as gamma 2.2).
    GammaOver,
    // Source replaces destination where it covers it, alpha included.
    Copy,
};

// Calls draw with a context over the target that is clipped to the target's clip and to box,
// whose operator is set for the blend; draw sets its source and shape and paints. A shape
// drawn beyond box may be cut at its edge. False when Cairo fails (out of memory).
bool Composite(const DrawTarget& target, Blend blend, PixelBox box,
               const std::function<void(cairo_t*)>& draw);

}  // namespace gui
