#include "tools/midi-client/midi_bytes.h"

#include <cctype>
#include <cstdio>

namespace midiclient {

bool ParseBytes(const std::string& text, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    // Each word between the separators is whole bytes: "90 3C 7F" and "903C7F", not "9 03".
    std::string word;
    const auto takeWord = [&] {
        if (word.size() % 2 != 0) return false;
        for (std::size_t i = 0; i < word.size(); i += 2)
            bytes->push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
        word.clear();
        return true;
    };
    for (char c : text) {
        if (c == ' ' || c == ',') {
            if (!takeWord()) return false;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            word += c;
        } else {
            return false;
        }
    }
    return takeWord() && !bytes->empty();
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

std::string Counted(std::size_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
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
