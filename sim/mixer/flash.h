// The mixer's flash memory and the boot loader's view of it.
//
// Programming goes through a one-page buffer, as on the part the mixer carries: a 32-byte
// chunk write loads the page it falls in (its current content) into the buffer and patches it;
// the page is programmed when the chunk that ends it arrives (the one at page offset 0xE0,
// which the mixer acknowledges), when a chunk for another page arrives, or when the loader
// finishes (update finished, restart). A page still in the buffer when the power goes is lost.
// Reads see programmed pages only.
//
// The boot loader checks the flash at every start: the summary table at 0x4000 must describe
// itself (entry 0 at that address, a length of whole entries up to 1200 bytes, its CRC), every
// section it lists must lie in the flash above the loader with a matching section CRC, and the
// information record must be there. Only then does the firmware run; otherwise the loader stays
// in boot-device mode and waits for an update.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/mixer/firmware_image.h"

namespace mixer {

struct ChunkWriteResult {
    bool accepted = false;      // the chunk lies in the writable flash and was taken
    bool pageComplete = false;  // it ended a page, which is now programmed
};

struct BootCheck {
    bool valid = false;
    // The version in the information record, when the record is there (even if some section is
    // not); 0.0.0 otherwise.
    firmware::Version version;
};

class Flash {
public:
    Flash();

    // Reads programmed bytes; addresses past the end read 0xFF.
    void Read(std::uint32_t address, std::span<std::uint8_t> out) const;

    // One chunk write of the loader protocol. Chunks must lie inside the flash above the
    // loader region; any other is refused and changes nothing.
    ChunkWriteResult WriteChunk(std::uint32_t address, std::span<const std::uint8_t> chunk);
    // Programs the buffered page, if any.
    void Flush();
    // The power went: the buffered page is lost.
    void DropBuffer();
    bool HasBufferedPage() const { return bufferPage_.has_value(); }

    // Direct programming, for setting up a mixer's flash (no page buffer, no checks beyond the
    // bounds). False when the bytes do not fit.
    bool Program(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Installs an image's sections in the updater's order, chunk by chunk, stopping after
    // `limitBytes` section bytes (0: all of them), as a power cut during an update would.
    void Install(const firmware::ParsedImage& image, std::size_t limitBytes);

    BootCheck Check() const;

    // Takes the content of a whole flash (kFlashBytes bytes, as bytes() gives it), as when the
    // mixer is switched on with what its flash held before. False, and nothing changes, when
    // the bytes cannot be this mixer's flash: another size, or a loader region other than its
    // loader's (which nothing ever programs).
    bool Restore(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::optional<std::uint32_t> bufferPage_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace mixer
