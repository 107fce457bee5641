/*
 * Converts between hex text and bytes, and packs a short message into the single integer that
 * midiOutShortMsg takes.
 */
#include "tools/midi-client/midi_bytes.h"

#include <cctype>
#include <cstdio>

namespace midiclient {

bool ParseBytes(const std::string& text, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes->push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

std::string FormatBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char piece[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += piece;
    }
    return text;
}

std::uint32_t ShortValue(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    // The first byte lands lowest: 90 3C 7F becomes 0x90, then 0x3C90, then 0x7F3C90. An empty
    // vector gives 0.
    for (std::size_t i = 0; i < bytes.size() && i < 3; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

}  // namespace midiclient
