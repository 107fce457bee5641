#include "sim/mixer/flash.h"

#include <algorithm>
#include <cstring>

namespace mixer {

using namespace firmware;

namespace {

// The loader's own code: fixed bytes that never change (its region is never programmed).
void FillLoader(std::vector<std::uint8_t>& bytes) {
    std::uint32_t state = 0x4C4F4144u;  // "LOAD"
    for (std::uint32_t i = 0; i < kLoaderEnd; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

}  // namespace

Flash::Flash() : bytes_(kFlashBytes, 0xFF), buffer_(kPageBytes) {
    FillLoader(bytes_);
}

void Flash::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t a = std::uint64_t{address} + i;
        out[i] = a < bytes_.size() ? bytes_[a] : 0xFF;
    }
}

void Flash::Flush() {
    if (!bufferPage_) return;
    std::memcpy(&bytes_[*bufferPage_], buffer_.data(), kPageBytes);
    bufferPage_.reset();
}

void Flash::DropBuffer() {
    bufferPage_.reset();
}

ChunkWriteResult Flash::WriteChunk(std::uint32_t address, std::span<const std::uint8_t> chunk) {
    const std::uint64_t end = std::uint64_t{address} + chunk.size();
    if (address < kLoaderEnd || end > bytes_.size()) return {};
    bool complete = false;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        const std::uint32_t page = a & ~static_cast<std::uint32_t>(kPageBytes - 1);
        if (bufferPage_ != page) {
            Flush();
            bufferPage_ = page;
            std::memcpy(buffer_.data(), &bytes_[page], kPageBytes);
        }
        buffer_[a - page] = chunk[i];
        if ((a + 1) % kPageBytes == 0) {
            Flush();
            complete = true;
        }
    }
    return {true, complete};
}

bool Flash::Program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (std::uint64_t{address} + bytes.size() > bytes_.size()) return false;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + address);
    return true;
}

void Flash::Install(const ParsedImage& image, std::size_t limitBytes) {
    std::size_t left = limitBytes == 0 ? SIZE_MAX : limitBytes;
    for (const Section& s : image.sections) {
        for (std::size_t offset = 0; offset + kChunkBytes <= s.data.size(); offset += kChunkBytes) {
            if (left < kChunkBytes) {
                DropBuffer();  // the power went with this page still in the buffer
                return;
            }
            WriteChunk(s.address + static_cast<std::uint32_t>(offset),
                       std::span(s.data).subspan(offset, kChunkBytes));
            left -= kChunkBytes;
        }
    }
    Flush();
}

bool Flash::Restore(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != bytes_.size() ||
        !std::equal(bytes.begin(), bytes.begin() + kLoaderEnd, bytes_.begin()))
        return false;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    bufferPage_.reset();
    return true;
}

BootCheck Flash::Check() const {
    BootCheck result;
    ReadInfoRecord(std::span(bytes_).subspan(kInfoRecordAddress, kInfoRecordBytes),
                   &result.version);
    const auto tableBytes = std::span(bytes_).subspan(kSummaryTableAddress, kMaxTableBytes);
    const TableEntry self = ReadEntry(tableBytes);
    if (self.address != kSummaryTableAddress || self.length < kEntryBytes ||
        self.length > kMaxTableBytes || self.length % kEntryBytes != 0)
        return result;
    if (SectionCrc(tableBytes.subspan(kEntryBytes, self.length - kEntryBytes)) != self.crc)
        return result;
    bool record = false;
    for (std::size_t k = 1; k < self.length / kEntryBytes; ++k) {
        const TableEntry e = ReadEntry(tableBytes.subspan(k * kEntryBytes));
        if (e.address == 0) break;
        if (e.address < kLoaderEnd || e.address >= bytes_.size() ||
            e.length > bytes_.size() - e.address)
            return result;
        if (SectionCrc(std::span(bytes_).subspan(e.address, e.length)) != e.crc) return result;
        if (e.address == kInfoRecordAddress && e.length >= kInfoRecordBytes) record = true;
    }
    Version version;
    result.valid =
        record &&
        ReadInfoRecord(std::span(bytes_).subspan(kInfoRecordAddress, kInfoRecordBytes), &version);
    return result;
}

}  // namespace mixer
