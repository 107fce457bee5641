// MIDI bytes as the user writes them on the command line ("90 3C 7F", "903c7f") and as the
// client prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midiclient {

// Hexadecimal bytes, two digits each, with spaces or commas between them (or none: "903C7F");
// false for anything else.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>* bytes);
// "90 3C 7F".
std::string FormatBytes(const std::uint8_t* bytes, std::size_t count);
// "1 port", "2 ports": a count and its word, singular or plural as the count asks.
std::string Counted(std::size_t count, const char* singular, const char* plural);
// A short message's value: status lowest, at most three bytes.
std::uint32_t ShortValue(const std::vector<std::uint8_t>& bytes);

}  // namespace midiclient
