// Global memory blocks inside the window system: resizing a block, for the stream over it.
#pragma once

#include "platform/win32/gui/gui_types.h"

namespace gui {

// Whether the handle names a block (fixed or movable, discarded or not).
bool IsGlobalBlock(HGLOBAL block);

// Resizes the block to `bytes`, new bytes zero. A movable block keeps its handle and its lock
// count while its bytes may move (a discarded one gets bytes again); a fixed block keeps its
// address, so it can only shrink. False, with nothing changed, when the block cannot have
// that size.
bool ResizeGlobalBlock(HGLOBAL block, SIZE_T bytes);

}  // namespace gui
