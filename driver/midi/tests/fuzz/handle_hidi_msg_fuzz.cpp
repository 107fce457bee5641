// Fuzzes HandleHidiMsg with arbitrary carried bytes and arbitrary records. The input is: one
// byte of flags (bit 0: real-time input on), the carry-over count (any value, so out-of-range
// counts occur) and its 58 bytes, then records of 63 bytes each (count byte included, so counts
// above 58 occur). The driver delivers to two input ports, whose headers of different sizes
// (the last one empty) are queued again from inside every notification, and an output port.
// Whatever arrives must be a message that passes, and no header may be filled past its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "driver/midi/tests/fake_device_control.h"
#include "platform/win32/machine_root.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr std::size_t kRecordBytes = sizeof(HidiInputRecord);  // 63

struct Port {
    DWORD_PTR user = 0;
    std::size_t sizes[3];
    char data[3][64];
    MIDIHDR headers[3];
};

Port gPorts[2] = {{0, {4, 64, 0}, {}, {}}, {0, {58, 1, 0}, {}, {}}};
std::string gRoot;

void CALLBACK Notified(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* port = reinterpret_cast<Port*>(instance);
    if (!port) return;  // the output port
    if (message == MIM_DATA) {
        const auto status = static_cast<std::uint8_t>(param1);
        const bool channel =
            (status >= 0x80 && status <= 0x9F) || (status >= 0xB0 && status <= 0xBF);
        Check(channel || (status >= 0xF8 && param1 == status));
        Check((param1 >> 24) == 0);
    } else if (message == MIM_LONGDATA) {
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        Check(header->dwBytesRecorded <= header->dwBufferLength);
        Check(header >= port->headers && header < port->headers + 3);
        marlmidi::InputMessage(MIDM_ADDBUFFER, port->user, param1, sizeof(MIDIHDR));
    }
}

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
    marlmidi::DriverAttach(miditest::FakeApi());
    for (Port& port : gPorts) {
        MIDIOPENDESC description{};
        description.dwCallback = reinterpret_cast<DWORD_PTR>(&Notified);
        description.dwInstance = reinterpret_cast<DWORD_PTR>(&port);
        marlmidi::InputMessage(MIDM_OPEN, reinterpret_cast<DWORD_PTR>(&port.user),
                               reinterpret_cast<DWORD_PTR>(&description), CALLBACK_FUNCTION);
        for (int i = 0; i < 3; ++i) {
            port.headers[i].lpData = port.data[i];
            port.headers[i].dwBufferLength = static_cast<DWORD>(port.sizes[i]);
            marlmidi::InputMessage(MIDM_PREPARE, port.user,
                                   reinterpret_cast<DWORD_PTR>(&port.headers[i]), sizeof(MIDIHDR));
        }
    }
    MIDIOPENDESC description{};
    description.dwCallback = reinterpret_cast<DWORD_PTR>(&Notified);
    DWORD_PTR output = 0;
    marlmidi::OutputMessage(MODM_OPEN, reinterpret_cast<DWORD_PTR>(&output),
                            reinterpret_cast<DWORD_PTR>(&description), CALLBACK_FUNCTION);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 + marlmidi::kHidiBytes) return 0;
    miditest::Fake().switches.send = data[0] & 1;
    marlmidi::MidiCarryOver& carry = marlmidi::CarryOver();
    carry.count = data[1];
    std::memcpy(carry.bytes, data + 2, marlmidi::kHidiBytes);
    data += 2 + marlmidi::kHidiBytes;
    size -= 2 + marlmidi::kHidiBytes;

    // Every header back, then queued afresh.
    for (Port& port : gPorts) {
        marlmidi::InputMessage(MIDM_RESET, port.user, 0, 0);
        for (MIDIHDR& header : port.headers)
            marlmidi::InputMessage(MIDM_ADDBUFFER, port.user, reinterpret_cast<DWORD_PTR>(&header),
                                   sizeof header);
    }
    while (size >= kRecordBytes) {
        // A record of its own allocation, so that a read past it is caught.
        auto* record = static_cast<HidiInputRecord*>(std::malloc(sizeof(HidiInputRecord)));
        std::memcpy(record, data, kRecordBytes);
        marlmidi::HandleHidiMsg(record);
        std::free(record);
        data += kRecordBytes;
        size -= kRecordBytes;
    }
    return 0;
}
