// Fuzzes the HIDI message reader and the control panel's decoder with arbitrary records: the
// first 63 bytes are the record (count byte included, so counts above 58 occur), the rest
// drives a sequence of reader operations, two bytes each. Messages are copied into allocations of
// exactly their size, so a read past the message is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/asio/control/hidi_reader.h"
#include "driver/asio/control/panel_decoder.h"
#include "platform/win32/machine_root.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string gRoot;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A machine root of its own without the log's flag file: nothing is written anywhere.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brindlebox-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        gRoot = pattern;
        win32sim::SetMachineRoot(gRoot);
        std::atexit(RemoveRoot);
    }
    uSetControlPanelWindowOpen(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = std::make_unique<HidiInputRecord>();
    std::memset(record.get(), 0, sizeof(HidiInputRecord));
    std::memcpy(record.get(), data,
                size < sizeof(HidiInputRecord) ? size : sizeof(HidiInputRecord));

    // The decoder sees the whole record, as the monitor hands it out.
    static ControlPanelHidiState state;
    static HidiMessageReader decoderReader;
    DecodeControlPanelRecord(*record, decoderReader, state, 0);
    Check(state.currentControlPoint.load() <= kControlPointUnknown);

    // The reader on the bare message.
    auto message = std::make_unique<MX4_hidimsg_data_t>(record->message);
    HidiMessageReader reader;
    reader.Start(message.get());
    Check(reader.count() <= MX4_HIDIMSG_MAX_BYTES);
    // Operations: one byte chooses, the next gives Extract its expected status.
    for (std::size_t i = sizeof(HidiInputRecord); i + 1 < size; i += 2) {
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        switch (data[i] % 7) {
            case 0: {
                const std::uint32_t status = reader.CurrentStatus();
                Check(status == HidiMessageReader::kNoStatus ||
                      (status >= 0x80 && reader.position() + 3 <= reader.count()));
                break;
            }
            case 1:
                reader.Skip();
                break;
            case 2:
                reader.NoteOn(&first, &second);
                break;
            case 3:
                reader.NoteOff(&first, &second);
                break;
            case 4:
                reader.ControlChange(&first, &second);
                break;
            case 5:
                reader.SystemExclusive(&first, &second);
                break;
            default:
                if (reader.Extract(static_cast<std::uint8_t>(data[i + 1] | 0x80), &first,
                                   &second) == 0)
                    Check(reader.position() <= reader.count());
        }
    }
    return 0;
}
