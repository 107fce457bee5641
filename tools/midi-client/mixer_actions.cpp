#include "tools/midi-client/mixer_actions.h"

#include <charconv>
#include <cmath>

namespace midiclient {
namespace {

constexpr long long kMaxMidiValue = 127;

// The whole text as an integer (a sign allowed, so that "-1" is out of range, not unreadable).
bool WholeNumber(const std::string& text, long long* value) {
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, *value);
    return !text.empty() && status == std::errc{} && stop == end;
}

// "controller 200 is outside 0 to 127".
bool InMidiRange(const std::string& what, long long value, std::string* error) {
    if (value >= 0 && value <= kMaxMidiValue) return true;
    *error = what + " " + std::to_string(value) + " is outside 0 to 127";
    return false;
}

}  // namespace

bool ParseControlMove(const std::string& text, ControlMove* move, std::string* error) {
    const std::size_t equals = text.find('=');
    long long controller = 0, value = 0;
    if (equals == std::string::npos || !WholeNumber(text.substr(0, equals), &controller) ||
        !WholeNumber(text.substr(equals + 1), &value)) {
        *error = "write CONTROLLER=VALUE, each 0 to 127 (for example 22=100)";
        return false;
    }
    if (!InMidiRange("controller", controller, error) || !InMidiRange("value", value, error))
        return false;
    move->controller = static_cast<unsigned>(controller);
    move->value = static_cast<unsigned>(value);
    return true;
}

bool ParseNote(const std::string& text, unsigned* note, std::string* error) {
    long long value = 0;
    if (!WholeNumber(text, &value)) {
        *error = "a button is given by its note, 0 to 127";
        return false;
    }
    if (!InMidiRange("note", value, error)) return false;
    *note = static_cast<unsigned>(value);
    return true;
}

bool ParseTempo(const std::string& text, double* beatsPerMinute, std::string* error) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc{} || stop != end || !std::isfinite(value)) {
        *error = "the tempo is a number of beats a minute, 20 to 999";
        return false;
    }
    if (value < kMinBeatsPerMinute || value > kMaxBeatsPerMinute) {
        *error = "the mixer's beat clock runs at 20 to 999 beats a minute";
        return false;
    }
    *beatsPerMinute = value;
    return true;
}

bool ParseListenMs(const std::string& text, unsigned* ms, std::string* error) {
    long long value = 0;
    if (!WholeNumber(text, &value) || value < 0 || value > kMaxListenMs) {
        *error = "a time in ms, 0 to " + std::to_string(kMaxListenMs);
        return false;
    }
    *ms = static_cast<unsigned>(value);
    return true;
}

}  // namespace midiclient
