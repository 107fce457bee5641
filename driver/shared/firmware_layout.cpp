/*
 * Assembles a firmware image in memory: a fixed header, a section table, then the section contents
 * padded with 0xFF to whole chunks. BuildImage first has CheckSpans vet the flash addresses, then
 * appends the sections while filling in their table entries, seals the table with its own entry,
 * and writes the header last. That order matters because the checksums nest: section CRCs lie
 * inside the table, and the payload CRC covers both. Header numbers are big-endian, table entries
 * little-endian.
 */
#include "driver/shared/firmware_layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace firmware_layout {

namespace {

// The signature's first year digit; the second follows it.
constexpr std::size_t kYearOffset = 12;

std::uint32_t ReverseBits(std::uint32_t value) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

// Needs a non-zero unit. With unit 32, 33 gives 64, while 32 and 0 stay as they are.
std::size_t RoundUp(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

void PutBig16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void PutBig32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void PutLittle32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes are widened before shifting; a plain uint8_t would promote to int, and a shift by 24 could
// reach its sign bit.
std::uint32_t GetLittle32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

void PutEntry(std::uint8_t* at, std::uint32_t address, std::size_t length, std::uint32_t crc) {
    PutLittle32(at, address);
    PutLittle32(at + 4, static_cast<std::uint32_t>(length));
    PutLittle32(at + 8, crc);
}

// Returns false so that callers can report and leave in one statement; a null error drops the
// text.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Hex(std::uint64_t value) {
    // The longest result is 19 bytes: "0x", 16 digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Every flash span (the table's and the padded sections') at a non-zero multiple of 32, inside
// the 32-bit address space, none overlapping another.
bool CheckSpans(const ImageLayout& layout, std::string* error) {
    // Ends are exclusive and held in 64 bits, so a span reaching the top of the address space does
    // not wrap to a small number.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // start, end
    spans.emplace_back(layout.tableAddress,
                       layout.tableAddress + std::uint64_t{TableBytes(layout.sections.size())});
    for (const Section& section : layout.sections) {
        // An empty section would have start equal to end and slip through the overlap test even at
        // an address already taken.
        if (section.data.empty()) return Fail(error, "empty section at " + Hex(section.address));
        spans.emplace_back(section.address,
                           section.address + std::uint64_t{PaddedBytes(section.data.size())});
    }
    for (const auto& [start, end] : spans) {
        if (start == 0 || start % kChunkBytes != 0)
            return Fail(error, "address " + Hex(start) + " is not a non-zero multiple of 32");
        // An end of exactly 2^32 is accepted, since the last byte is then at 0xFFFFFFFF.
        if (end > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1)
            return Fail(error, "section at " + Hex(start) + " runs past the address space");
    }
    // Once sorted by start, any overlap shows up between some pair of neighbours. Spans that
    // merely touch pass.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].second > spans[i].first)
            return Fail(error, "sections at " + Hex(spans[i - 1].first) + " and " +
                                   Hex(spans[i].first) + " overlap");
    return true;
}

}  // namespace

// The standard zlib CRC-32, carried from one piece to the next; empty input gives 0.
std::uint32_t PayloadCrc(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt of bytes per call.
    constexpr std::size_t kMostPerCall = std::numeric_limits<uInt>::max();
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min(bytes.size() - done, kMostPerCall);
        crc = crc32(crc, bytes.data() + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// The XOR undoes zlib's final inversion, then the register is mirrored. For the ASCII digits
// "123456789", zlib's 0xCBF43926 becomes 0x340BC6D9 and then 0x9B63D02C.
std::uint32_t SectionCrc(std::span<const std::uint8_t> bytes) {
    return ReverseBits(PayloadCrc(bytes) ^ 0xFFFFFFFFu);
}

std::size_t PaddedBytes(std::size_t bytes) {
    return RoundUp(bytes, kChunkBytes);
}

// The extra 1 is the table's own entry, which precedes those of the sections.
std::size_t TableBytes(std::size_t sections) {
    return RoundUp(1 + sections, kEntriesPerGroup) * kEntryBytes;
}

// The caller must supply at least 12 bytes; the length is not checked here.
TableEntry ReadEntry(std::span<const std::uint8_t> bytes) {
    return {GetLittle32(bytes.data()), GetLittle32(bytes.data() + 4),
            GetLittle32(bytes.data() + 8)};
}

// On failure *image is left untouched, because the result is built in a local vector and moved out
// only at the end.
bool BuildImage(const ImageLayout& layout, std::vector<std::uint8_t>* image, std::string* error) {
    if (layout.year > 99) return Fail(error, "the year must have two digits");
    if (!CheckSpans(layout, error)) return false;

    const std::size_t tableBytes = TableBytes(layout.sections.size());
    std::uint64_t payloadBytes = tableBytes;
    for (const Section& section : layout.sections) payloadBytes += PaddedBytes(section.data.size());
    if (payloadBytes > std::numeric_limits<std::uint32_t>::max())
        return Fail(error, "the payload does not fit a 32-bit size");

    // Zero fill also settles the unused entries that round the table up to a full group; they
    // count towards its CRC.
    std::vector<std::uint8_t> out(kHeaderBytes + tableBytes, 0);
    out.reserve(kHeaderBytes + static_cast<std::size_t>(payloadBytes));
    for (std::size_t k = 0; k < layout.sections.size(); ++k) {
        const Section& section = layout.sections[k];
        const std::size_t start = out.size();
        out.insert(out.end(), section.data.begin(), section.data.end());
        out.resize(start + PaddedBytes(section.data.size()), 0xFF);
        // Taken only after the resize, which may move the buffer. It runs to the end of out, so it
        // covers just this section and its padding.
        const auto body = std::span<const std::uint8_t>(out).subspan(start);
        PutEntry(&out[kHeaderBytes + (k + 1) * kEntryBytes], section.address, body.size(),
                 SectionCrc(body));
    }
    // Skips entry 0, which holds this CRC and so cannot be part of it. The section entries must
    // already be in place.
    const auto tableRest = std::span<const std::uint8_t>(out).subspan(kHeaderBytes + kEntryBytes,
                                                                      tableBytes - kEntryBytes);
    PutEntry(&out[kHeaderBytes], layout.tableAddress, tableBytes, SectionCrc(tableRest));

    std::memcpy(out.data(), kSignature, kSignatureBytes);
    // Overwrites two characters of the signature just copied; year 7 becomes "07".
    out[kYearOffset] = static_cast<std::uint8_t>('0' + layout.year / 10);
    out[kYearOffset + 1] = static_cast<std::uint8_t>('0' + layout.year % 10);
    out[32] = kFileType;
    PutBig16(&out[33], layout.vendorId);
    PutBig16(&out[35], layout.productId);
    PutBig16(&out[37], layout.release);
    out[39] = layout.majorVersion;
    out[40] = layout.minorVersion;
    PutBig32(&out[41], layout.build);
    // Table and padded sections without the header; its CRC uses zlib's plain form, unlike the
    // entries.
    const auto payload = std::span<const std::uint8_t>(out).subspan(kHeaderBytes);
    PutBig32(&out[56], static_cast<std::uint32_t>(payload.size()));
    PutBig32(&out[60], PayloadCrc(payload));
    *image = std::move(out);
    return true;
}

}  // namespace firmware_layout
