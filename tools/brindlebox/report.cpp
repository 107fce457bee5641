#include "tools/brindlebox/report.h"

#include <cstdarg>
#include <cstdio>

namespace brindlebox {

void Report::Line(const std::string& label, const std::string& text) {
    lines_.emplace_back(label, text);
}

void Report::Text(const std::string& text) {
    lines_.emplace_back(std::string{}, text);
}

void Report::Check(const std::string& name, bool passed, const std::string& detail) {
    if (!passed) {
        ok_ = false;
        Line("FAILED", detail.empty() ? name : name + ": " + detail);
    }
    json_["checks"][JsonKey(name)] = passed;
    json_["ok"] = ok_;
}

int Report::exitStatus() const {
    if (!ok_) return 1;
    return hostLate_ == 1 ? kExitHostLate : 0;
}

void Report::Print() const {
    if (asJson_) {
        Json out = json_;
        out["ok"] = ok_ && hostLate_ != 1;
        if (hostLate_ >= 0) out["drivers_at_fault"] = !ok_;
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    for (const auto& [label, text] : lines_) {
        if (label.empty())
            std::printf("%s\n", text.c_str());
        else
            std::printf("%-20s %s\n", label.c_str(), text.c_str());
    }
    if (!ok_)
        std::printf("result               FAILED\n");
    else if (hostLate_ == 1)
        std::printf("result               samples lost: this computer did not run the host in "
                    "time (the drivers lost none)\n");
    else
        std::printf("result               ok\n");
}

std::string JsonKey(const std::string& name) {
    std::string key;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            key += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key += c;
        else if (!key.empty() && key.back() != '_')
            key += '_';
    }
    while (!key.empty() && key.back() == '_') key.pop_back();
    return key;
}

std::string Counted(std::uint64_t n, const std::string& thing, const std::string& things) {
    const std::string& word = n == 1 ? thing : things.empty() ? thing + "s" : things;
    return Format("%llu %s", static_cast<unsigned long long>(n), word.c_str());
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Holds 1023 characters and the terminator; vsnprintf cuts longer text.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace brindlebox
