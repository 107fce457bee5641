#include "driver/asio/control/embedded/firmware_builder.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace {

// Sections larger than this are surely a typing error (the mixer's flash is 1 MiB).
constexpr std::uint64_t kLargestSection = 16u * 1024 * 1024;

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool ParseNumber(const std::string& token, std::uint64_t limit, std::uint64_t* value) {
    if (token.empty() || token[0] == '-' || token[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(token.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > limit) return false;
    *value = parsed;
    return true;
}

bool ParseHex16(const std::string& token, std::uint16_t* value) {
    if (token.empty() || token.size() > 4 ||
        token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *value = static_cast<std::uint16_t>(std::strtoul(token.c_str(), nullptr, 16));
    return true;
}

bool ParseHexByte(const std::string& token, std::uint8_t* value) {
    if (token.size() != 2 || token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *value = static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 16));
    return true;
}

// One statement of a section list.
bool ParseStatement(const std::vector<std::string>& words, FirmwareImageSource* source,
                    std::string* reason) {
    const std::string& verb = words[0];
    const std::size_t n = words.size();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (verb == "image") {
        const std::size_t dot = n == 2 ? words[1].find('.') : std::string::npos;
        if (dot == std::string::npos || !ParseNumber(words[1].substr(0, dot), 255, &a) ||
            !ParseNumber(words[1].substr(dot + 1), 255, &b))
            return Fail(reason, "expected: image <major>.<minor>");
        source->majorVersion = static_cast<std::uint8_t>(a);
        source->minorVersion = static_cast<std::uint8_t>(b);
        return true;
    }
    if (verb == "year") {
        if (n != 2 || words[1].size() != 2 || !ParseNumber(words[1], 99, &a))
            return Fail(reason, "expected: year <two digits>");
        source->year = static_cast<unsigned>(a);
        return true;
    }
    if (verb == "identity") {
        FirmwareUsbIdentity identity;
        if (n != 4 || !ParseHex16(words[1], &identity.vendorId) ||
            !ParseHex16(words[2], &identity.productId) || !ParseHex16(words[3], &identity.release))
            return Fail(reason, "expected: identity <vendor> <product> <release> (hexadecimal)");
        source->identity = identity;
        return true;
    }
    if (verb == "table") {
        if (n != 2 || !ParseNumber(words[1], UINT32_MAX, &a))
            return Fail(reason, "expected: table <address>");
        source->tableAddress = static_cast<std::uint32_t>(a);
        return true;
    }
    if (verb == "size") {
        if (n != 2 || !ParseNumber(words[1], UINT32_MAX, &a) || a == 0)
            return Fail(reason, "expected: size <bytes>");
        source->expectedSize = static_cast<std::size_t>(a);
        return true;
    }
    if (verb == "section") {
        if (n < 3 || !ParseNumber(words[1], UINT32_MAX, &a))
            return Fail(reason, "expected: section <address> bytes|code ...");
        FirmwareSectionSource section;
        section.address = static_cast<std::uint32_t>(a);
        if (words[2] == "bytes") {
            for (std::size_t i = 3; i < n; ++i) {
                std::uint8_t byte = 0;
                if (!ParseHexByte(words[i], &byte))
                    return Fail(reason, "not a byte of two hex digits: " + words[i]);
                section.data.push_back(byte);
            }
        } else if (words[2] == "code") {
            if (n != 5 || !ParseNumber(words[3], kLargestSection, &a) ||
                !ParseNumber(words[4], UINT32_MAX, &b))
                return Fail(reason, "expected: section <address> code <length> <seed>");
            section.data =
                GenerateFirmwareCode(static_cast<std::size_t>(a), static_cast<std::uint32_t>(b));
        } else {
            return Fail(reason, "a section is made of bytes or code, not " + words[2]);
        }
        if (section.data.empty()) return Fail(reason, "empty section");
        source->sections.push_back(std::move(section));
        return true;
    }
    return Fail(reason, "unknown statement " + verb);
}

}  // namespace

std::vector<std::uint8_t> GenerateFirmwareCode(std::size_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> code(length);
    std::uint32_t state = seed != 0 ? seed : 1;
    for (std::uint8_t& byte : code) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 11);
    }
    return code;
}

bool ParseFirmwareSectionList(std::string_view text, FirmwareImageSource* source,
                              std::string* error) {
    FirmwareImageSource parsed;
    bool sawImage = false;
    bool sawYear = false;
    bool sawIdentity = false;
    bool sawTable = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (words.empty()) continue;
        std::string reason;
        if (!ParseStatement(words, &parsed, &reason))
            return Fail(error, "line " + std::to_string(lineNumber) + ": " + reason);
        sawImage |= words[0] == "image";
        sawYear |= words[0] == "year";
        sawIdentity |= words[0] == "identity";
        sawTable |= words[0] == "table";
    }
    if (!sawImage || !sawYear || !sawIdentity || !sawTable)
        return Fail(error, "the list needs an image, year, identity and table statement");
    *source = std::move(parsed);
    return true;
}

bool BuildFirmwareImage(const FirmwareImageSource& source, std::vector<std::uint8_t>* image,
                        std::string* error) {
    firmware_layout::ImageLayout layout;
    layout.majorVersion = source.majorVersion;
    layout.minorVersion = source.minorVersion;
    layout.year = source.year;
    layout.vendorId = source.identity.vendorId;
    layout.productId = source.identity.productId;
    layout.release = source.identity.release;
    layout.tableAddress = source.tableAddress;
    layout.sections = source.sections;
    std::vector<std::uint8_t> out;
    if (!firmware_layout::BuildImage(layout, &out, error)) return false;
    if (source.expectedSize != 0 && out.size() != source.expectedSize)
        return Fail(error, "the image has " + std::to_string(out.size()) + " bytes, not " +
                               std::to_string(source.expectedSize));
    *image = std::move(out);
    return true;
}
