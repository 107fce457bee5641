// What a MIDI tool has the mixer's user do, as given on its command line: controls moved to
// values, buttons pressed (by their notes), the beat clock run at a tempo, and how long to
// listen. Each reader checks the text whole and says what is wrong with it, so that a tool can
// refuse it before its machine starts.
#pragma once

#include <string>

namespace midiclient {

// The tempo range of the mixer's beat clock, in beats a minute.
inline constexpr double kMinBeatsPerMinute = 20;
inline constexpr double kMaxBeatsPerMinute = 999;
// The longest a tool listens, in ms.
inline constexpr unsigned kMaxListenMs = 600000;

struct ControlMove {
    unsigned controller = 0;
    unsigned value = 0;
};

// "22=100": controller and value, each 0 to 127.
bool ParseControlMove(const std::string& text, ControlMove* move, std::string* error);
// A button's note, 0 to 127.
bool ParseNote(const std::string& text, unsigned* note, std::string* error);
// Beats a minute, 20 to 999 ("120", "127.5").
bool ParseTempo(const std::string& text, double* beatsPerMinute, std::string* error);
// Milliseconds, 0 to kMaxListenMs.
bool ParseListenMs(const std::string& text, unsigned* ms, std::string* error);

}  // namespace midiclient
