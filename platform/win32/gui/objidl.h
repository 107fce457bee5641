// Streams: the COM interfaces of a sequence of bytes that can be read, written and positioned
// (ISequentialStream and IStream), in the system's method order and with its signatures, so
// that a stream made by one part of the window system (a stream over a global memory block)
// can be read by another (the image decoder); and the stream over a global memory block.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <objidl.h>
#include <objbase.h>
// clang-format on
#else

#include "platform/win32/com.h"
#include "platform/win32/filetime.h"
#include "platform/win32/gui/gui_types.h"
#include "platform/win32/types.h"

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Origins of IStream::Seek.
#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

// STATSTG::type of a stream.
#define STGTY_STREAM 2u
// IStream::Stat flags: with STATFLAG_NONAME no name is allocated.
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : public IUnknown {
    // Reads up to `count` bytes; *read (when not null) gets the number read, fewer at the end
    // of the stream (S_OK, or S_FALSE when fewer than asked for were read).
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : public ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                           ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count,
                                             ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD commitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                                 DWORD lockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                                   DWORD lockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD statFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** copy) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D} and {0000000C-0000-0000-C000-000000000046}.
inline constexpr IID IID_ISequentialStream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Failures of stream calls.
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_INVALIDHANDLE static_cast<HRESULT>(0x80030006u)
#define STG_E_INSUFFICIENTMEMORY static_cast<HRESULT>(0x80030008u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070u)
#define STG_E_INVALIDFLAG static_cast<HRESULT>(0x800300FFu)

extern "C" {

// A stream over the global memory block (GlobalAlloc): its bytes are the block's, from the
// first to GlobalSize, and the stream starts at position 0. A null block gives a new, empty
// one. Writing past the end or SetSize resizes the block (a movable block keeps its handle,
// and a locked one its locks, but its bytes may move; a fixed block cannot grow). With
// deleteOnRelease the block is freed when the last stream on it (clones included) is released;
// without, the block is the caller's and outlives the stream. The stream supports Read, Write,
// Seek, SetSize, CopyTo, Stat and Clone; Commit and Revert have nothing to do (S_OK), and
// region locking is not supported (STG_E_INVALIDFUNCTION). Reads at the end give 0 bytes and
// S_OK. Sizes and positions stay below 4 GiB (STG_E_MEDIUMFULL, or STG_E_INVALIDFUNCTION for a
// seek past it). E_INVALIDARG for a null result pointer or a handle that is no block,
// E_OUTOFMEMORY when the stream cannot be made.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream);

}  // extern "C"

#endif  // !_WIN32
