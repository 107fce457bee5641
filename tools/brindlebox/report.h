// What a command prints: a short text report of labelled lines, or with --json one JSON object
// of the report's figures. Commands fill both; Print writes the one asked for to stdout.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace brindlebox {

using Json = nlohmann::ordered_json;

class Report {
public:
    explicit Report(bool json) : asJson_(json) {}

    // A text line: the label in a column of its own, then the text.
    void Line(const std::string& label, const std::string& text);
    // A text line of its own (a heading, a listed item).
    void Text(const std::string& text);
    // The JSON object's fields.
    Json& json() { return json_; }
    bool asJson() const { return asJson_; }

    // Records the outcome of one check: "checks" in JSON (under the name as a key, JsonKey), a
    // FAILED line in the text when it failed. The report is ok while every check passed.
    void Check(const std::string& name, bool passed, const std::string& detail = {});
    // Whether every check passed.
    bool ok() const { return ok_; }

    // For a report that tells apart what the drivers did and what this computer did not run
    // in time (audio_verdict.h): whether samples were lost only to the latter. Such a report
    // has "drivers_at_fault" in JSON (false while every check passed); one with lost samples
    // is not ok, and says so on its result line, though no check failed.
    void SetHostLate(bool hostLate) { hostLate_ = hostLate ? 1 : 0; }
    // 0: every check passed and nothing was lost; 1: a check failed; kExitHostLate: only the
    // host's lateness lost samples.
    int exitStatus() const;

    void Print() const;

private:
    bool asJson_;
    bool ok_ = true;
    int hostLate_ = -1;  // -1: not told; else 0 or 1
    std::vector<std::pair<std::string, std::string>> lines_;  // label (empty: text line), text
    Json json_ = Json::object();
};

// The exit status of a command whose drivers did their part but whose host this computer did
// not run in time.
inline constexpr int kExitHostLate = 3;

// A check's or a figure's name as a JSON key: lower case, every run of characters other than
// letters and digits one underscore ("picture deck-inputs.png" is "picture_deck_inputs_png").
std::string JsonKey(const std::string& name);

// "1 frame", "2 frames": the count with the noun, plural unless the count is 1 (`things` for a
// plural that is not the noun and an "s").
std::string Counted(std::uint64_t n, const std::string& thing, const std::string& things = {});

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brindlebox
