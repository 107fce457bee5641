// Class identifiers as text and the code-page conversions.
#include "platform/win32/com.h"

#include <string>

#include "platform/win32/last_error.h"

namespace {

constexpr int kGuidTextChars = 38;  // without the terminator

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false on any other character.
bool ReadHex(LPCOLESTR text, int at, int digits, std::uint64_t* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[at + i]);
        if (v < 0) return false;
        *value = (*value << 4) | static_cast<unsigned>(v);
    }
    return true;
}

bool ValidCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

}  // namespace

extern "C" {

int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
    if (!text || size < kGuidTextChars + 1) return 0;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string out = u"{";
    auto put = [&](std::uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            out.push_back(static_cast<char16_t>(kHex[(value >> (4 * i)) & 0xF]));
    };
    put(guid.Data1, 8);
    out.push_back(u'-');
    put(guid.Data2, 4);
    out.push_back(u'-');
    put(guid.Data3, 4);
    out.push_back(u'-');
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out.push_back(u'-');
    for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
    out.push_back(u'}');
    for (std::size_t i = 0; i < out.size(); ++i) text[i] = out[i];
    text[out.size()] = 0;
    return kGuidTextChars + 1;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    for (int i = 0; i < kGuidTextChars; ++i)
        if (text[i] == 0) return CO_E_CLASSSTRING;
    if (text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
        text[24] != u'-' || text[37] != u'}' || text[38] != 0)
        return CO_E_CLASSSTRING;
    CLSID out{};
    std::uint64_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return CO_E_CLASSSTRING;
    out.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(text, 10, 4, &v)) return CO_E_CLASSSTRING;
    out.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(text, 15, 4, &v)) return CO_E_CLASSSTRING;
    out.Data3 = static_cast<std::uint16_t>(v);
    static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, &v)) return CO_E_CLASSSTRING;
        out.Data4[i] = static_cast<std::uint8_t>(v);
    }
    *clsid = out;
    return S_OK;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                               int size, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!ValidCodePage(codePage) || flags != 0 || defaultChar || usedDefaultChar || !wide ||
        wideLength == 0 || wideLength < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string in;
    if (wideLength == -1) {
        for (LPCWSTR p = wide;; ++p) {
            in.push_back(*p);
            if (*p == 0) break;
        }
    } else {
        in.assign(wide, static_cast<std::size_t>(wideLength));
    }
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    const int needed = static_cast<int>(out.size());
    if (size == 0) return needed;
    if (!text || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(text, out.size());
    return needed;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int size) {
    if (!ValidCodePage(codePage) || flags != 0 || !text || length == 0 || length < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t count =
        length == -1 ? std::char_traits<char>::length(text) + 1 : static_cast<std::size_t>(length);
    std::u16string out;
    for (std::size_t i = 0; i < count;) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t extra = b < 0x80         ? 0
                            : (b >> 5) == 6  ? 1
                            : (b >> 4) == 14 ? 2
                            : (b >> 3) == 30 ? 3
                                             : 4;
        if (extra == 0) {
            c = b;
        } else if (extra < 4 && i + extra < count) {
            c = b & (0x3F >> extra);
            bool ok = true;
            for (std::size_t k = 1; k <= extra; ++k) {
                const auto n = static_cast<unsigned char>(text[i + k]);
                if ((n & 0xC0) != 0x80) ok = false;
                c = (c << 6) | (n & 0x3F);
            }
            if (!ok) {
                c = 0xFFFD;
                extra = 0;
            }
        } else {
            extra = 0;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    const int needed = static_cast<int>(out.size());
    if (size == 0) return needed;
    if (!wide || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(wide, out.size());
    return needed;
}

}  // extern "C"
