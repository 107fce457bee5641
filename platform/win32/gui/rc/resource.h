// What the resource compiler makes: resources with a type and a name, and their bytes in the
// system's layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/gui/rc/tokens.h"

namespace rc {

// A type or name: a 16-bit number, or an upper-case text.
struct ResourceId {
    std::uint16_t number = 0;
    std::string text;

    bool IsNumber() const { return text.empty(); }
    bool operator==(const ResourceId& other) const {
        return number == other.number && text == other.text;
    }
    std::string Describe() const { return IsNumber() ? std::to_string(number) : text; }
};

inline constexpr std::uint16_t kTypeIcon = 3;
inline constexpr std::uint16_t kTypeDialog = 5;
inline constexpr std::uint16_t kTypeGroupIcon = 14;

struct Resource {
    ResourceId type;
    ResourceId name;
    std::vector<std::uint8_t> data;
    Location where;
};

// Script text (UTF-8) as the UTF-16 the templates hold; with `utf8` false only ASCII is
// accepted, as the script then has no code page.
std::u16string ScriptTextToUtf16(const std::string& text, bool utf8, const Location& where);

// Little-endian writing.
void Put8(std::vector<std::uint8_t>* out, std::uint32_t v);
void Put16(std::vector<std::uint8_t>* out, std::uint32_t v);
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v);
void PutText(std::vector<std::uint8_t>* out, const std::u16string& text);  // with its terminator

}  // namespace rc
