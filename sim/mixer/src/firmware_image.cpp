#include "sim/mixer/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mixer::firmware {

namespace {

constexpr std::uint8_t kInfoMagic[4] = {'M', 'B', 'F', 'W'};

void PutBig16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PutBig32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t GetBig32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

std::size_t RoundUp(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

}  // namespace

std::vector<std::uint8_t> MakeInfoRecord(const Version& version) {
    std::vector<std::uint8_t> record(kInfoRecordBytes, 0xFF);
    std::memcpy(record.data(), kInfoMagic, 4);
    record[4] = version.major;
    record[5] = version.minor;
    record[6] = 0;
    record[7] = 0;
    PutBig32(&record[8], version.build);
    return record;
}

bool ReadInfoRecord(std::span<const std::uint8_t> bytes, Version* version) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kInfoMagic, 4) != 0) return false;
    *version = {bytes[4], bytes[5], GetBig32(&bytes[8])};
    return true;
}

bool BuildImage(const ImageContents& contents, std::vector<std::uint8_t>* image,
                std::string* error) {
    // The mixer's table: entry 0, the information record, then the code sections.
    if (firmware_layout::TableBytes(1 + contents.sections.size()) > kMaxTableBytes)
        return Fail(error, "too many sections");
    for (const Section& s : contents.sections) {
        if (s.data.empty()) return Fail(error, "empty section at " + Hex(s.address));
        if (s.address < kCodeAddress || s.address % kChunkBytes != 0)
            return Fail(error, "section address " + Hex(s.address) +
                                   " is not a chunk-aligned code address");
        if (s.address >= kFlashBytes ||
            firmware_layout::PaddedBytes(s.data.size()) > kFlashBytes - s.address)
            return Fail(error, "section at " + Hex(s.address) + " runs past the flash");
    }

    firmware_layout::ImageLayout layout;
    layout.majorVersion = contents.version.major;
    layout.minorVersion = contents.version.minor;
    layout.build = contents.version.build;
    layout.year = contents.year;
    layout.vendorId = contents.vendorId;
    layout.productId = contents.productId;
    layout.release = contents.release;
    layout.tableAddress = kSummaryTableAddress;
    layout.sections.reserve(1 + contents.sections.size());
    layout.sections.push_back({kInfoRecordAddress, MakeInfoRecord(contents.version)});
    layout.sections.insert(layout.sections.end(), contents.sections.begin(),
                           contents.sections.end());
    return firmware_layout::BuildImage(layout, image, error);
}

bool ParseImage(std::span<const std::uint8_t> image, ParsedImage* parsed, std::string* error) {
    if (image.size() < kHeaderBytes + kEntryBytes) return Fail(error, "image too short");
    for (std::size_t i = 0; i < firmware_layout::kSignatureBytes; ++i)
        if (firmware_layout::kSignature[i] != '?' &&
            image[i] != static_cast<std::uint8_t>(firmware_layout::kSignature[i]))
            return Fail(error, "signature mismatch");
    std::uint8_t identity[7] = {kFileType};
    PutBig16(&identity[1], kVendorId);
    PutBig16(&identity[3], kProductId);
    PutBig16(&identity[5], kDeviceRelease);
    if (std::memcmp(&image[32], identity, sizeof identity) != 0)
        return Fail(error, "file type or USB identifiers mismatch");
    const std::uint32_t payloadSize = GetBig32(&image[56]);
    if (payloadSize != image.size() - kHeaderBytes) return Fail(error, "payload size mismatch");
    const auto payload = image.subspan(kHeaderBytes);
    if (PayloadCrc(payload) != GetBig32(&image[60])) return Fail(error, "payload CRC mismatch");
    const TableEntry first = ReadEntry(payload);
    if (first.length > payload.size()) return Fail(error, "no room for the section table");

    ParsedImage out;
    out.version = {image[39], image[40], GetBig32(&image[41])};
    std::size_t offset = 0;
    for (std::size_t k = 0; k < first.length / kEntryBytes; ++k) {
        const TableEntry e = ReadEntry(payload.subspan(k * kEntryBytes));
        if (e.address == 0) break;
        if (e.length > payload.size() - offset)
            return Fail(error, "section " + std::to_string(k) + " runs past the image");
        const auto body = k == 0 ? payload.subspan(kEntryBytes, e.length - kEntryBytes)
                                 : payload.subspan(offset, e.length);
        if (SectionCrc(body) != e.crc)
            return Fail(error, "section " + std::to_string(k) + " CRC mismatch");
        const auto data = payload.subspan(offset, e.length);
        out.sections.push_back({e.address, {data.begin(), data.end()}});
        offset += e.length;
    }
    *parsed = std::move(out);
    return true;
}

std::vector<Section> StandardSections(const Version& version, std::size_t codeBytes) {
    std::uint32_t state = 0x9E3779B9u ^ (std::uint32_t{version.major} << 24) ^
                          (std::uint32_t{version.minor} << 16) ^ version.build;
    if (state == 0) state = 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state);
    };
    const std::size_t firstBytes = RoundUp(codeBytes / 2, kChunkBytes);
    std::vector<Section> sections;
    Section dsp{kCodeAddress, std::vector<std::uint8_t>(std::max<std::size_t>(firstBytes, 1))};
    for (auto& b : dsp.data) b = next();
    sections.push_back(std::move(dsp));
    if (codeBytes > firstBytes) {
        const auto address = static_cast<std::uint32_t>(RoundUp(kCodeAddress + firstBytes, 0x1000));
        Section control{address, std::vector<std::uint8_t>(codeBytes - firstBytes)};
        for (auto& b : control.data) b = next();
        sections.push_back(std::move(control));
    }
    return sections;
}

}  // namespace mixer::firmware
