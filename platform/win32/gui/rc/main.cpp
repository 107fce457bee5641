// The resource compiler's command: reads a script and writes the module's resource table as a
// C++ source file.
//   marl_rc --output table.cpp [--depfile table.d] [-I folder]... script.rc
// It writes nothing but those two files, and those only when the script compiled; a fault in
// the script is reported as "file:line: message" and the command fails.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/gui/rc/compiler.h"
#include "platform/win32/gui/rc/table_source.h"

namespace {

int Usage() {
    std::fprintf(
        stderr, "usage: marl_rc --output table.cpp [--depfile table.d] [-I folder]... script.rc\n");
    return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "marl_rc: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    rc::CompileOptions options;
    std::string output;
    std::string depfile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--output" || arg == "--depfile" || arg == "-I") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--output")
                output = value;
            else if (arg == "--depfile")
                depfile = value;
            else
                options.includeFolders.push_back(value);
        } else if (arg.size() > 2 && arg.compare(0, 2, "-I") == 0) {
            options.includeFolders.push_back(arg.substr(2));
        } else if (!arg.empty() && arg[0] != '-' && options.script.empty()) {
            options.script = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty() || options.script.empty()) return Usage();

    rc::CompileResult result;
    std::string error;
    if (!rc::Compile(options, &result, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string dependencies;
    if (!depfile.empty() && !rc::DependencyFile(output, result.dependencies, &dependencies)) {
        std::fprintf(stderr, "%s: a file name holds a line break\n", options.script.c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(options.script).filename().string();
    if (!WriteFile(output, rc::TableSource(name, result.resources))) return 1;
    if (!depfile.empty() && !WriteFile(depfile, dependencies)) return 1;
    return 0;
}
