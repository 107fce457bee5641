#include "driver/asio/control/firmware_sections.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "driver/asio/control/diag_log.h"

bool FirmwareUpdateTooRecent(std::uint32_t now, std::uint32_t last) {
    return last != 0 && now - last < kFirmwareUpdateGuardMs;
}

std::uint8_t FirmwareProgressPercent(std::uint64_t progress, std::uint64_t imageLength) {
    if (imageLength == 0) return 0;
    return static_cast<std::uint8_t>(progress * 100 / imageLength);
}

FirmwareSectionEntry DeviceSummaryEntry(const std::uint8_t* summary, std::size_t summaryBytes,
                                        std::size_t k) {
    if (k >= summaryBytes / kFirmwareEntryBytes) return {};
    return ReadFirmwareSectionEntry(summary + k * kFirmwareEntryBytes);
}

bool ReadDeviceSummaryTable(FirmwareFlashAccess& flash, std::uint8_t* buffer,
                            std::size_t bufferSize, std::uint32_t* tableLength) {
    std::uint32_t address = kDeviceSummaryTableAddress;
    std::size_t filled = 0;
    // Before the first read the table's length is unknown: read one request's worth.
    std::uint64_t remaining = std::min(kFlashReadMostBytes, bufferSize);
    std::uint32_t length = 0;
    bool first = true;
    while (remaining > 0) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFlashReadMostBytes));
        if (!flash.ReadFlash(address, count, buffer + filled)) {
            uDebugLog(1, "Firmware update failed due to error reading summary table.");
            return false;
        }
        if (first) {
            first = false;
            length = ReadFirmwareSectionEntry(buffer).length;
            uDebugLog(1, "Firmware update: device table length = %d", static_cast<int>(length));
            if (length > bufferSize) {
                uDebugLog(1, "Firmware update failed due to bad summary table length");
                return false;
            }
            remaining = length;
        }
        filled += count;
        address += static_cast<std::uint32_t>(count);
        remaining = remaining > count ? remaining - count : 0;
    }
    uDebugLog(2, "Firmware update, device summary table: ");
    for (std::uint32_t i = 0; i < length; ++i) uDebugLogBare(2, "%02x", buffer[i]);
    *tableLength = length;
    return true;
}

void FirmwareProgress::Advance(std::uint32_t count) {
    bytes += count;
    if (!callback) return;
    const std::uint8_t percent = FirmwareProgressPercent(bytes, imageLength);
    callback(&percent);
}

void FirmwareProgress::Finish() const {
    if (!callback) return;
    const std::uint8_t percent = 100;
    callback(&percent);
}

bool WriteFlashIfNecessary(FirmwareFlashAccess& flash, std::size_t sectionIndex, bool forceAll,
                           const FirmwareSection& section, const std::uint8_t* sectionData,
                           const std::uint8_t* summary, std::size_t summaryBytes, bool summaryGap,
                           FirmwareProgress& progress) {
    const int k = static_cast<int>(sectionIndex);
    uDebugLog(2,
              "Firmware update: WriteFlashIfNecessary: sectionIdx = %d, offset = %08x, length = "
              "%08x, CRC = %08x",
              k, section.address, section.length, section.crc);
    if (sectionIndex == 0 || forceAll) {
        uDebugLog(2, "Firmware update: index %d needs update because first one or force update all",
                  k);
    } else if (summaryGap) {
        uDebugLog(2, "Firmware update: index %d needs update because different length", k);
    } else {
        const std::uint32_t held = DeviceSummaryEntry(summary, summaryBytes, sectionIndex).crc;
        const bool differs = held != section.crc;
        uDebugLog(2, "Firmware update: index %d needs update == %d because CRC of %08x =? %08x", k,
                  differs ? 1 : 0, held, section.crc);
        if (!differs) {
            progress.Advance(section.length);
            return true;
        }
    }

    // Whole chunks, then the last part of a chunk (if any) padded with erased flash (0xFF), so
    // every byte of the section reaches the mixer.
    std::uint32_t offset = 0;
    while (offset < section.length) {
        const std::uint32_t count =
            std::min<std::uint32_t>(section.length - offset, kFirmwareChunkBytes);
        std::array<std::uint8_t, kFirmwareChunkBytes> chunk;
        chunk.fill(0xFF);
        std::memcpy(chunk.data(), sectionData + offset, count);
        if (!flash.WriteFlashChunk(section.address + offset, chunk.data())) {
            uDebugLog(1, "Firmware update failed; failed to write to flash");
            return false;
        }
        flash.NoteActivity();
        progress.Advance(count);
        offset += count;
    }
    return true;
}

bool WriteFirmwareSections(FirmwareFlashAccess& flash, const std::uint8_t* image,
                           const FirmwareImageCheck& check, const std::uint8_t* summary,
                           std::size_t summaryBytes, bool forceAll, FirmwareProgress& progress) {
    bool summaryGap = false;
    const std::uint32_t entries = check.tableLength / kFirmwareEntryBytes;
    for (std::uint32_t k = 0; k < entries; ++k) {
        uDebugLog(2, "Firmware update: evaluating section idx %d", static_cast<int>(k));
        // The check lists the sections up to the entry of address 0 that ends the table.
        if (k >= check.sections.size()) {
            uDebugLog(2, "Firmware update: encountered null, so breaking out");
            break;
        }
        const FirmwareSection& section = check.sections[k];
        flash.NoteActivity();
        if (DeviceSummaryEntry(summary, summaryBytes, k).address == 0) {
            summaryGap = true;
            uDebugLog(2, "Firmware update: encountered device summary null at section idx %d",
                      static_cast<int>(k));
        }
        if (!WriteFlashIfNecessary(flash, k, forceAll, section, image + section.offset, summary,
                                   summaryBytes, summaryGap, progress)) {
            uDebugLog(2, "Firmware update: failed to write flash at section idx %d",
                      static_cast<int>(k));
            return false;
        }
    }
    return true;
}
