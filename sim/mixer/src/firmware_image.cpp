#include "sim/mixer/firmware_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mixer::firmware {

namespace {

constexpr char kSignature[] = "Copyright 20?? Marl Corporation";
static_assert(sizeof kSignature == 32);
constexpr std::uint8_t kInfoMagic[4] = {'M', 'B', 'F', 'W'};
constexpr std::size_t kEntriesPerChunkGroup = 8;  // 8 entries = 96 bytes = 3 chunks

std::uint32_t ReverseBits(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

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

void PutLittle32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLittle32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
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

std::uint32_t PayloadCrc(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large spans in pieces.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, bytes.data() + done, static_cast<uInt>(n));
        done += n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t SectionCrc(std::span<const std::uint8_t> bytes) {
    return ReverseBits(PayloadCrc(bytes) ^ 0xFFFFFFFFu);
}

TableEntry ReadEntry(std::span<const std::uint8_t> bytes) {
    return {GetLittle32(bytes.data()), GetLittle32(bytes.data() + 4),
            GetLittle32(bytes.data() + 8)};
}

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
    if (contents.year > 99) return Fail(error, "the year must have two digits");
    const std::size_t entries =
        RoundUp(2 + contents.sections.size(), kEntriesPerChunkGroup);  // table, record, code
    if (entries * kEntryBytes > kMaxTableBytes) return Fail(error, "too many sections");

    std::vector<std::pair<std::uint32_t, std::size_t>> spans;  // address, padded length
    for (const Section& s : contents.sections) {
        const std::size_t padded = RoundUp(s.data.size(), kChunkBytes);
        if (s.data.empty()) return Fail(error, "empty section at " + Hex(s.address));
        if (s.address < kCodeAddress || s.address % kChunkBytes != 0)
            return Fail(error, "section address " + Hex(s.address) +
                                   " is not a chunk-aligned code address");
        if (padded > kFlashBytes - s.address)
            return Fail(error, "section at " + Hex(s.address) + " runs past the flash");
        spans.emplace_back(s.address, padded);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].first + spans[i - 1].second > spans[i].first)
            return Fail(error, "sections at " + Hex(spans[i - 1].first) + " and " +
                                   Hex(spans[i].first) + " overlap");

    const std::size_t tableBytes = entries * kEntryBytes;
    std::vector<std::uint8_t> table(tableBytes, 0);
    const std::vector<std::uint8_t> record = MakeInfoRecord(contents.version);
    std::vector<std::vector<std::uint8_t>> bodies;
    bodies.push_back(record);
    for (const Section& s : contents.sections) {
        std::vector<std::uint8_t> body = s.data;
        body.resize(RoundUp(body.size(), kChunkBytes), 0xFF);
        bodies.push_back(std::move(body));
    }
    auto putEntry = [&](std::size_t k, std::uint32_t address, std::size_t length,
                        std::uint32_t crc) {
        PutLittle32(&table[k * kEntryBytes], address);
        PutLittle32(&table[k * kEntryBytes + 4], static_cast<std::uint32_t>(length));
        PutLittle32(&table[k * kEntryBytes + 8], crc);
    };
    putEntry(1, kInfoRecordAddress, record.size(), SectionCrc(record));
    for (std::size_t i = 0; i < contents.sections.size(); ++i)
        putEntry(2 + i, contents.sections[i].address, bodies[1 + i].size(),
                 SectionCrc(bodies[1 + i]));
    putEntry(0, kSummaryTableAddress, tableBytes,
             SectionCrc(std::span(table).subspan(kEntryBytes)));

    std::vector<std::uint8_t> out(kHeaderBytes, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    out[12] = static_cast<std::uint8_t>('0' + contents.year / 10);
    out[13] = static_cast<std::uint8_t>('0' + contents.year % 10);
    out[32] = kFileType;
    PutBig16(&out[33], contents.vendorId);
    PutBig16(&out[35], contents.productId);
    PutBig16(&out[37], contents.release);
    out[39] = contents.version.major;
    out[40] = contents.version.minor;
    PutBig32(&out[41], contents.version.build);
    out.insert(out.end(), table.begin(), table.end());
    for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
    const auto payload = std::span<const std::uint8_t>(out).subspan(kHeaderBytes);
    PutBig32(&out[56], static_cast<std::uint32_t>(payload.size()));
    PutBig32(&out[60], PayloadCrc(payload));
    *image = std::move(out);
    return true;
}

bool ParseImage(std::span<const std::uint8_t> image, ParsedImage* parsed, std::string* error) {
    if (image.size() < kHeaderBytes + kEntryBytes) return Fail(error, "image too short");
    for (std::size_t i = 0; i < 32; ++i)
        if (kSignature[i] != '?' && image[i] != static_cast<std::uint8_t>(kSignature[i]))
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
