// The checks of a smoke-test program of the Windows build: each check is counted, a failed one
// is reported on the spot, and the program ends with the line "N passed, N failed" that the
// Wine runner reads (a program that dies early prints no such line).
#pragma once

#include <cstdarg>
#include <cstdio>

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
