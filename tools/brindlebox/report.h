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

    // Records the outcome of one check: "checks" in JSON, a FAILED line in the text when it
    // failed. The report is ok while every check passed.
    void Check(const std::string& name, bool passed, const std::string& detail = {});
    bool ok() const { return ok_; }

    void Print() const;

private:
    bool asJson_;
    bool ok_ = true;
    std::vector<std::pair<std::string, std::string>> lines_;  // label (empty: text line), text
    Json json_ = Json::object();
};

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brindlebox
