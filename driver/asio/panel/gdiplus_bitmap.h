// The control panel's images: a GDI+ bitmap, and one read from a PNG resource of a module,
// whose data stays in a global memory block of its own for as long as the bitmap lives.
#pragma once

#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/winbase_global.h"

class CGdiPlusBitmap {
public:
    CGdiPlusBitmap() = default;
    virtual ~CGdiPlusBitmap() { Empty(); }
    CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
    CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

    // Deletes the bitmap held, if any.
    void Empty();
    // The bitmap, null when nothing is loaded.
    Gdiplus::Bitmap* m_pBitmap = nullptr;
    operator Gdiplus::Bitmap*() const { return m_pBitmap; }
};

class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    ~CGdiPlusBitmapResource() override;

    // Makes the bitmap from the module's resource of that identifier and type: true when a
    // bitmap was made. A missing resource is normal use (an image not drawn) and not logged.
    bool Load(UINT id, LPCSTR type, HMODULE module);

protected:
    // Deletes the bitmap, then unlocks and frees the block.
    void Release();

    HGLOBAL m_hBuffer = nullptr;
};
