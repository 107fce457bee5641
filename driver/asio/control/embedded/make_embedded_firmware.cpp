// Build step: lays out the built-in firmware image from its section list and writes it,
// scrambled with the embedded-firmware key, as a C++ source file of the library.
//   marl_make_embedded_firmware <section list> <output .cpp>
// The output is written to a temporary file and renamed, so a failed run leaves no partial
// source behind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver/asio/control/embedded/firmware_builder.h"
#include "driver/asio/control/embedded/firmware_key.h"

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "marl_make_embedded_firmware: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: marl_make_embedded_firmware <section list> <output .cpp>");
    const std::string listPath = argv[1];
    const std::string outputPath = argv[2];

    std::ifstream listFile(listPath, std::ios::binary);
    if (!listFile) return Fail("cannot read " + listPath);
    const std::string list((std::istreambuf_iterator<char>(listFile)),
                           std::istreambuf_iterator<char>());
    FirmwareImageSource source;
    std::string error;
    if (!ParseFirmwareSectionList(list, &source, &error)) return Fail(listPath + ": " + error);
    if (source.expectedSize == 0) return Fail(listPath + ": the list must state the image size");
    std::vector<std::uint8_t> image;
    if (!BuildFirmwareImage(source, &image, &error)) return Fail(listPath + ": " + error);

    ApplyEmbeddedFirmwareKey(MakeEmbeddedFirmwareKey(), image.data(), image.size());

    std::ostringstream out;
    out << "// Generated at build time by marl_make_embedded_firmware from its section list; do "
           "not "
           "edit.\n"
           "// The built-in firmware image "
        << int{source.majorVersion} << '.' << int{source.minorVersion}
        << ", scrambled with the embedded-firmware key.\n"
           "#include \"driver/asio/control/embedded_firmware.h\"\n\n"
           "static_assert(kEmbeddedFirmwareBytes == "
        << image.size()
        << ", \"the section list and the library disagree on the image size\");\n\n"
           "std::uint8_t gEmbeddedFirmwareStore[kEmbeddedFirmwareBytes] = {\n";
    char text[8];
    for (std::size_t i = 0; i < image.size(); ++i) {
        std::snprintf(text, sizeof text, "0x%02x,", image[i]);
        out << text << ((i % 16 == 15 || i + 1 == image.size()) ? "\n" : "");
    }
    out << "};\n";

    const std::string temporary = outputPath + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << out.str()) || !file.flush()) return Fail("cannot write " + temporary);
    }
    // Replaces the output of an earlier build in one step: std::rename would fail on Windows,
    // where a rename does not replace an existing file.
    std::error_code renamed;
    std::filesystem::rename(temporary, outputPath, renamed);
    if (renamed)
        return Fail("cannot rename " + temporary + " to " + outputPath + ": " + renamed.message());
    return 0;
}
