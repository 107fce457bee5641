// The section plan of a firmware update: reading the mixer's section summary table, deciding
// section by section what to write, writing in 32-byte chunks and reporting progress. It talks
// to the mixer's flash only through FirmwareFlashAccess, so it runs as well against a device
// wrapper (firmware_update.h) as against a flash of a test's own.
//
// The mixer keeps its own copy of the image's section table (the summary table) in its flash.
// A section is written when it is the table itself, when every section is to be written (the
// mixer was already in boot-device mode), once the summary table has run out of entries (the
// summary gap), or when its CRC differs from the summary's; otherwise it is skipped.
//
// Progress is counted in image bytes (a skipped section counts whole, a written chunk the
// section bytes it carries: 32, or fewer in a padded last chunk) and reported as
// progress * 100 / image length. The image length includes the 64-byte header, so
// the percentage stays below 100 until the update has been marked finished.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/asio/control/firmware_image.h"
#include "driver/asio/include/mx4.h"

inline constexpr std::uint32_t kDeviceSummaryTableAddress = 0x4000;
// The updater reads the summary table into this many bytes (100 entries); summary entries
// past them count as missing.
inline constexpr std::size_t kDeviceSummaryTableBytes = 1200;
// A flash read request asks for at most this many bytes.
inline constexpr std::size_t kFlashReadMostBytes = 54;
// An update is refused while the latest firmware activity is less than this long ago.
inline constexpr std::uint32_t kFirmwareUpdateGuardMs = 10000;

// The mixer's flash as the updater sees it.
class FirmwareFlashAccess {
public:
    virtual ~FirmwareFlashAccess() = default;
    // Reads `count` (1 to 54) bytes at `address` into data; false when the request failed.
    virtual bool ReadFlash(std::uint32_t address, std::size_t count, std::uint8_t* data) = 0;
    // Writes one 32-byte chunk at `address`; false when the request failed.
    virtual bool WriteFlashChunk(std::uint32_t address, const std::uint8_t* chunk) = 0;
    // Records firmware activity now (the shared lastFirmwareUpdate).
    virtual void NoteActivity() = 0;
};

// Whether an update must wait: the latest activity `last` (0: none) lies less than 10 s before
// `now`. Tick counts wrap after 49.7 days; the distance is taken modulo 2^32.
bool FirmwareUpdateTooRecent(std::uint32_t now, std::uint32_t last);

// The percentage reported for `progress` bytes of an image of `imageLength` bytes (not 0): the
// low 8 bits of progress * 100 / imageLength, computed without overflow.
std::uint8_t FirmwareProgressPercent(std::uint64_t progress, std::uint64_t imageLength);

// Summary entry k of a summary buffer of `summaryBytes` bytes; an entry that does not lie wholly
// inside the buffer reads as all zeros (missing).
FirmwareSectionEntry DeviceSummaryEntry(const std::uint8_t* summary, std::size_t summaryBytes,
                                        std::size_t k);

// Reads the mixer's summary table from flash address 0x4000 into buffer (zero-filled by the
// caller, at least 54 bytes), 54 bytes a request, logging the table. False when a read fails
// or the table's length (entry 0's length field) exceeds bufferSize.
bool ReadDeviceSummaryTable(FirmwareFlashAccess& flash, std::uint8_t* buffer,
                            std::size_t bufferSize, std::uint32_t* tableLength);

// Progress of one update and where it goes.
struct FirmwareProgress {
    std::uint32_t bytes = 0;
    std::size_t imageLength = 0;
    MX4_progress_callback_t callback = nullptr;

    // Adds `count` bytes and reports the percentage (when there is a callback).
    void Advance(std::uint32_t count);
    // Reports 100 (when there is a callback).
    void Finish() const;
};

// Writes section k (its data at sectionData) unless the summary shows the mixer holds it.
bool WriteFlashIfNecessary(FirmwareFlashAccess& flash, std::size_t sectionIndex, bool forceAll,
                           const FirmwareSection& section, const std::uint8_t* sectionData,
                           const std::uint8_t* summary, std::size_t summaryBytes, bool summaryGap,
                           FirmwareProgress& progress);

// The section loop over a checked image: every section in table order until the table's end
// or an entry of address 0. False at the first section that fails to write.
bool WriteFirmwareSections(FirmwareFlashAccess& flash, const std::uint8_t* image,
                           const FirmwareImageCheck& check, const std::uint8_t* summary,
                           std::size_t summaryBytes, bool forceAll, FirmwareProgress& progress);
