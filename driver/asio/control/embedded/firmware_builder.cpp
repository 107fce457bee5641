#include "driver/asio/control/embedded/firmware_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

constexpr std::size_t kEntriesPerGroup = 8;  // 96 bytes: whole entries and whole chunks
// Sections larger than this are surely a typing error (the mixer's flash is 1 MiB).
constexpr std::uint64_t kLargestSection = 16u * 1024 * 1024;

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Hex(std::uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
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

std::size_t RoundUp(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

void PutBigEndian(std::uint8_t* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void PutLittleEndian(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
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
    if (source.year > 99) return Fail(error, "the year must have two digits");
    const std::size_t entries = RoundUp(1 + source.sections.size(), kEntriesPerGroup);
    const std::size_t tableBytes = entries * kFirmwareEntryBytes;

    // Flash spans: the table and every padded section, none at address 0, none overlapping.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.emplace_back(source.tableAddress, source.tableAddress + std::uint64_t{tableBytes});
    for (const FirmwareSectionSource& section : source.sections) {
        if (section.data.empty()) return Fail(error, "empty section at " + Hex(section.address));
        spans.emplace_back(
            section.address,
            section.address + std::uint64_t{RoundUp(section.data.size(), kFirmwareChunkBytes)});
    }
    for (const auto& [start, end] : spans) {
        if (start == 0 || start % kFirmwareChunkBytes != 0)
            return Fail(error, "address " + Hex(static_cast<std::uint32_t>(start)) +
                                   " is not a non-zero multiple of 32");
        if (end > std::uint64_t{UINT32_MAX} + 1)
            return Fail(error, "section at " + Hex(static_cast<std::uint32_t>(start)) +
                                   " runs past the address space");
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].second > spans[i].first)
            return Fail(error, "sections at " +
                                   Hex(static_cast<std::uint32_t>(spans[i - 1].first)) + " and " +
                                   Hex(static_cast<std::uint32_t>(spans[i].first)) + " overlap");

    std::vector<std::uint8_t> out(kFirmwareHeaderBytes + tableBytes, 0);
    for (std::size_t k = 0; k < source.sections.size(); ++k) {
        std::vector<std::uint8_t> body = source.sections[k].data;
        body.resize(RoundUp(body.size(), kFirmwareChunkBytes), 0xFF);
        // Addressed afresh every time: appending the body moves the bytes.
        std::uint8_t* const entry = &out[kFirmwareHeaderBytes + (k + 1) * kFirmwareEntryBytes];
        PutLittleEndian(entry, source.sections[k].address);
        PutLittleEndian(entry + 4, static_cast<std::uint32_t>(body.size()));
        PutLittleEndian(entry + 8, FirmwareSectionCrc(body.data(), body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    PutLittleEndian(&out[kFirmwareHeaderBytes], source.tableAddress);
    PutLittleEndian(&out[kFirmwareHeaderBytes + 4], static_cast<std::uint32_t>(tableBytes));
    PutLittleEndian(
        &out[kFirmwareHeaderBytes + 8],
        FirmwareSectionCrc(&out[kFirmwareMinimumImageBytes], tableBytes - kFirmwareEntryBytes));

    if (out.size() - kFirmwareHeaderBytes > UINT32_MAX)
        return Fail(error, "the payload does not fit a 32-bit size");
    if (source.expectedSize != 0 && out.size() != source.expectedSize)
        return Fail(error, "the image has " + std::to_string(out.size()) + " bytes, not " +
                               std::to_string(source.expectedSize));

    std::memcpy(out.data(), kFirmwareSignature, kFirmwareSignatureBytes);
    out[12] = static_cast<std::uint8_t>('0' + source.year / 10);
    out[13] = static_cast<std::uint8_t>('0' + source.year % 10);
    out[32] = kFirmwareFileType;
    PutBigEndian(&out[33], source.identity.vendorId, 2);
    PutBigEndian(&out[35], source.identity.productId, 2);
    PutBigEndian(&out[37], source.identity.release, 2);
    out[39] = source.majorVersion;
    out[40] = source.minorVersion;
    const std::size_t payload = out.size() - kFirmwareHeaderBytes;
    PutBigEndian(&out[56], static_cast<std::uint32_t>(payload), 4);
    PutBigEndian(&out[60], FirmwarePayloadCrc(out.data() + kFirmwareHeaderBytes, payload), 4);
    *image = std::move(out);
    return true;
}
