// The checks of a smoke-test program of the Windows build: each check is counted, a failed one
// is reported on the spot, and the program ends with the line "N passed, N failed" that the
// Wine runner reads (a program that dies early prints no such line).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

class SmokeChecks {
public:
    // Counts one check; reports it when it failed. Returns whether it passed.
    bool Check(bool passed, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6))) {
        if (passed) {
            ++passed_;
            return true;
        }
        ++failed_;
        std::printf("FAILED %s:%d: ", file, line);
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
        std::fflush(stdout);
        return false;
    }

    // A heading for the checks that follow.
    void Section(const char* name) {
        std::printf("-- %s\n", name);
        std::fflush(stdout);
    }

    // Prints the closing line; the program's exit code.
    int Finish() const {
        std::printf("%d passed, %d failed\n", passed_, failed_);
        std::fflush(stdout);
        return failed_ == 0 ? 0 : 1;
    }

private:
    int passed_ = 0;
    int failed_ = 0;
};

// CHECK(condition) or CHECK(condition, "format", ...): the condition's text, or the message,
// is reported when it fails.
#define CHECK(condition) gChecks.Check((condition), __FILE__, __LINE__, "%s", #condition)
#define CHECK_MSG(condition, ...) gChecks.Check((condition), __FILE__, __LINE__, __VA_ARGS__)

extern SmokeChecks gChecks;

// The names of an expected-exports list: one a line; blank lines and lines starting with '#'
// do not count.
inline std::vector<std::string> ReadExportList(const char* path) {
    std::vector<std::string> names;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

// Every name of the list is an export of the library (the list is not empty).
inline void CheckExportList(HMODULE library, const char* listPath) {
    gChecks.Section("exports");
    const std::vector<std::string> names = ReadExportList(listPath);
    CHECK_MSG(!names.empty(), "no names in %s", listPath);
    for (const std::string& name : names)
        CHECK_MSG(GetProcAddress(library, name.c_str()) != nullptr, "export %s not found",
                  name.c_str());
}
