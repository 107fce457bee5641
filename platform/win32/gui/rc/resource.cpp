// Script texts as UTF-16, and little-endian writing.
#include "platform/win32/gui/rc/resource.h"

namespace rc {

std::u16string ScriptTextToUtf16(const std::string& text, bool utf8, const Location& where) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        if (!utf8)
            throw ScriptError(where,
                              "a text with non-ASCII characters needs #pragma code_page(65001)");
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead >= 0xF8 || i + static_cast<std::size_t>(length) > text.size())
            throw ScriptError(where, "a text is not valid UTF-8");
        char32_t c = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((byte & 0xC0) != 0x80) throw ScriptError(where, "a text is not valid UTF-8");
            c = c << 6 | (byte & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            throw ScriptError(where, "a text is not valid UTF-8");
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

void Put8(std::vector<std::uint8_t>* out, std::uint32_t v) {
    out->push_back(static_cast<std::uint8_t>(v));
}
void Put16(std::vector<std::uint8_t>* out, std::uint32_t v) {
    Put8(out, v & 0xFF);
    Put8(out, v >> 8 & 0xFF);
}
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutText(std::vector<std::uint8_t>* out, const std::u16string& text) {
    for (char16_t unit : text) Put16(out, unit);
    Put16(out, 0);
}

}  // namespace rc
