// Writing the table's source: each resource's bytes as a string literal, then the entries.
#include "platform/win32/gui/rc/table_source.h"

#include <cstdio>

namespace rc {
namespace {

constexpr std::size_t kLiteralLineBytes = 64;

// A C string literal of the bytes: printable ASCII as is, everything else (and the characters
// that would need care) as three-digit octal escapes, which never run into the next character.
void AppendLiteral(std::string* out, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; i += kLiteralLineBytes) {
        *out += "    \"";
        for (std::size_t k = i; k < count && k < i + kLiteralLineBytes; ++k) {
            const std::uint8_t b = bytes[k];
            if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
                out->push_back(static_cast<char>(b));
            } else {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\%03o", b);
                *out += escape;
            }
        }
        *out += "\"\n";
    }
}

std::string Quoted(const std::string& text) {
    std::string out;
    AppendLiteral(&out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // One line: the literal without its indentation and line break.
    return out.empty() ? "\"\"" : out.substr(4, out.size() - 5);
}

std::string IdFields(const ResourceId& id) {
    return id.IsNumber() ? std::to_string(id.number) + ", nullptr" : "0, " + Quoted(id.text);
}

}  // namespace

std::string TableSource(const std::string& scriptName, const std::vector<Resource>& resources) {
    std::string shownName = scriptName;
    for (char& c : shownName)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::string out;
    out +=
        "// The resource table compiled from " + shownName + ". Made by the build: do not edit.\n";
    out += "#include \"platform/win32/gui/src/resource_table.h\"\n\n";
    out += "namespace {\n\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        out += "// " + resources[i].type.Describe() + " " + resources[i].name.Describe() + " (" +
               std::to_string(resources[i].data.size()) + " bytes)\n";
        out += "alignas(16) const char kData" + std::to_string(i) + "[] =\n";
        if (resources[i].data.empty()) out += "    \"\"\n";
        AppendLiteral(&out, resources[i].data.data(), resources[i].data.size());
        out += ";\n\n";
    }
    out += "const MarlResourceEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < resources.size(); ++i)
        out += "    {" + IdFields(resources[i].type) + ", " + IdFields(resources[i].name) +
               ", kData" + std::to_string(i) + ", " + std::to_string(resources[i].data.size()) +
               "},\n";
    if (resources.empty()) out += "    {0, nullptr, 0, nullptr, nullptr, 0},\n";
    out += "};\n\n";
    out += "const MarlResourceTable kTable = {kMarlResourceTableVersion, " +
           std::to_string(resources.size()) + ", kEntries};\n\n";
    out += "struct Registration {\n";
    out += "    Registration() { MarlRegisterResourceTable(&kTable); }\n";
    out += "    ~Registration() { MarlUnregisterResourceTable(&kTable); }\n";
    out += "    Registration(const Registration&) = delete;\n";
    out += "    Registration& operator=(const Registration&) = delete;\n";
    out += "};\n";
    out += "const Registration gRegistration;\n\n";
    out += "}  // namespace\n";
    return out;
}

bool DependencyFile(const std::string& output, const std::vector<std::string>& dependencies,
                    std::string* text) {
    auto escape = [](const std::string& path, std::string* out) {
        for (char c : path) {
            if (c == '\n' || c == '\r') return false;
            if (c == ' ' || c == '#') out->push_back('\\');
            if (c == '$') out->push_back('$');
            out->push_back(c);
        }
        return true;
    };
    std::string out;
    if (!escape(output, &out)) return false;
    out += ":";
    for (const std::string& d : dependencies) {
        out += " \\\n  ";
        if (!escape(d, &out)) return false;
    }
    out += "\n";
    *text = std::move(out);
    return true;
}

}  // namespace rc
