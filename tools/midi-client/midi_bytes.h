// MIDI bytes as the user writes them on the command line ("90 3C 7F", "903c7f") and as the
// client prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace midiclient {

// Hexadecimal byte pairs, spaces and commas between them allowed; false for anything else.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>* bytes);
// "90 3C 7F".
std::string FormatBytes(const std::uint8_t* bytes, std::size_t count);
// A short message's value: status lowest, at most three bytes.
std::uint32_t ShortValue(const std::vector<std::uint8_t>& bytes);

}  // namespace midiclient
