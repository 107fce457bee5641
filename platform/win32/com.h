// The COM subset of the user-mode layer: the base interfaces of in-process servers, class
// identifiers as text, and the wide-text conversions they need.
//
// Wide text is UTF-16 as on the system (OLECHAR); the ANSI code page is UTF-8 here, of which
// identifiers use only the ASCII part.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on
#else

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCLSID = CLSID*;

#define CP_ACP 0u
#define CP_UTF8 65001u
#define CLSCTX_INPROC_SERVER 0x1u
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// {00000000-0000-0000-C000-000000000046} and {00000001-0000-0000-C000-000000000046}.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

extern "C" {

// The identifier as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) with its
// terminator; returns the characters written including the terminator, 0 when `size` is below
// 39.
int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// The identifier in that form (either case); CO_E_CLASSSTRING for any other text.
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);

// Conversions between wide text and the code page (CP_ACP or CP_UTF8). A length of -1 means
// up to and including the terminator. With a size of 0 the needed size is returned; a buffer
// too small gives 0 with ERROR_INSUFFICIENT_BUFFER. Flags and the default-character arguments
// must be 0 and null.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                               int size, LPCSTR defaultChar, BOOL* usedDefaultChar);
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int size);

}  // extern "C"

#endif  // !_WIN32
