#include "driver/asio/panel/gdiplus_bitmap.h"

#include <cstring>

#include "driver/asio/control/diag_log.h"
#include "platform/win32/gui/objidl.h"

void CGdiPlusBitmap::Empty() {
    delete m_pBitmap;
    m_pBitmap = nullptr;
}

CGdiPlusBitmapResource::~CGdiPlusBitmapResource() {
    Release();
}

void CGdiPlusBitmapResource::Release() {
    Empty();
    if (m_hBuffer) {
        ::GlobalUnlock(m_hBuffer);
        ::GlobalFree(m_hBuffer);
        m_hBuffer = nullptr;
    }
}

bool CGdiPlusBitmapResource::Load(UINT id, LPCSTR type, HMODULE module) {
    Release();

    HRSRC resource = ::FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!resource) return false;
    const DWORD size = ::SizeofResource(module, resource);
    if (size == 0) return false;
    const void* data = ::LockResource(::LoadResource(module, resource));
    if (!data) return false;

    m_hBuffer = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!m_hBuffer) {
        uDebugLog(1, "Panel image %u: no memory for %lu bytes", id,
                  static_cast<unsigned long>(size));
        return false;
    }
    void* buffer = ::GlobalLock(m_hBuffer);
    if (!buffer) {
        uDebugLog(1, "Panel image %u: memory block cannot be locked", id);
        ::GlobalFree(m_hBuffer);
        m_hBuffer = nullptr;
        return false;
    }
    std::memcpy(buffer, data, size);

    IStream* stream = nullptr;
    if (::CreateStreamOnHGlobal(m_hBuffer, FALSE, &stream) == S_OK && stream) {
        m_pBitmap = Gdiplus::Bitmap::FromStream(stream);
        stream->Release();
    } else {
        uDebugLog(1, "Panel image %u: no stream over its data", id);
    }
    if (m_pBitmap && m_pBitmap->GetLastStatus() == Gdiplus::Ok) return true;

    uDebugLog(1, "Panel image %u: not a readable image (status %d)", id,
              m_pBitmap ? static_cast<int>(m_pBitmap->GetLastStatus()) : -1);
    Release();
    return false;
}
