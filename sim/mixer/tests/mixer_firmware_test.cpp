// Flash and boot loader on the bus: flash reads and writes with their page acknowledgements,
// boot-device mode, updates and restarts, half-written firmware.
#include <gtest/gtest.h>

#include "sim/mixer/firmware_image.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/tests/mixer_host.h"

namespace mixertest {
namespace {

using mixer::firmware::Version;

Data Concat(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet's data starts at byte 5; n must not run past the end of the packet.
Data Read(const Received& r, std::size_t n) {
    return {r.bytes.begin() + 5, r.bytes.begin() + 5 + n};
}

mixer::firmware::ParsedImage MakeImage(Version version, std::size_t codeBytes = 2048) {
    mixer::firmware::ImageContents contents;
    contents.version = version;
    contents.sections = mixer::firmware::StandardSections(version, codeBytes);
    std::vector<std::uint8_t> bytes;
    mixer::firmware::ParsedImage parsed;
    EXPECT_TRUE(mixer::firmware::BuildImage(contents, &bytes, nullptr));
    EXPECT_TRUE(mixer::firmware::ParseImage(bytes, &parsed, nullptr));
    return parsed;
}

// Adds the firmware requests to the shared host fixture. The two Ask helpers return nullopt when
// no reply comes, so comparing their result with an expected value fails the test instead of
// reading a missing packet.
class MixerFirmwareTest : public MixerHostTest {
protected:
    std::optional<Version> AskVersion() {
        const auto r = Ask(0x01);
        if (!r) return std::nullopt;
        const Data d = Read(*r, 6);
        // The third part arrives as four bytes, high byte first: 1, 2, 0, 0, 0, 100 is version
        // 1.2.100. The bytes are widened before the shift, because a shift by 24 could overflow a
        // signed int.
        return Version{d[0], d[1],
                       (std::uint32_t{d[2]} << 24) | (std::uint32_t{d[3]} << 16) |
                           (std::uint32_t{d[4]} << 8) | d[5]};
    }
    std::optional<bool> AskBootDevice() {
        const auto r = Ask(0x13);
        if (!r) return std::nullopt;
        return r->bytes[5] != 0;
    }
    // The address goes first, high byte first, so 0x60E0 is sent as 0, 0, 0x60, 0xE0, followed by
    // the chunk.
    static Data WriteRequest(std::uint32_t address, std::span<const std::uint8_t> chunk) {
        Data d = {static_cast<std::uint8_t>(address >> 24),
                  static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address)};
        d.insert(d.end(), chunk.begin(), chunk.end());
        return d;
    }
    // Writes the sections as the updater does, 32 bytes a request, stopping after `limit`
    // chunks; every chunk that ends a page must be acknowledged and no other.
    void WriteSections(const mixer::firmware::ParsedImage& image, std::size_t limit = SIZE_MAX) {
        std::size_t chunks = 0;
        for (const auto& s : image.sections) {
            for (std::size_t o = 0; o + 32 <= s.data.size(); o += 32) {
                // The counter is compared before it grows: with a limit of 20, chunks 0 to 19 are
                // sent and the next one ends the loop.
                if (chunks++ == limit) return;
                const auto address = static_cast<std::uint32_t>(s.address + o);
                const Data request = WriteRequest(address, std::span(s.data).subspan(o, 32));
                // Taken before sending, so that an acknowledgement that arrives during the send is
                // still found.
                const std::size_t from = reader->count();
                ASSERT_EQ(Send(0x14, request), STATUS_SUCCESS);
                // 0xE0 is the offset of the last chunk in a 256-byte page. Other chunks get no
                // waiting time, which only looks at what has already arrived and keeps long
                // updates quick.
                const auto ack = reader->Await(0x14, from, (address & 0xFF) == 0xE0 ? 10 * kMs : 0);
                if ((address & 0xFF) == 0xE0) {
                    ASSERT_TRUE(ack) << std::hex << address;
                    // The acknowledgement repeats the 36 bytes of the request, 4 of address and 32
                    // of data, and 23 zeros fill it up to 59.
                    EXPECT_EQ(Read(*ack, 59), Concat(request, Data(23, 0)));
                } else {
                    ASSERT_FALSE(ack) << std::hex << address;
                }
            }
        }
    }
    // Looks into the simulated flash directly instead of asking over the bus, so it works in
    // either mode and adds no packets to the reader.
    static Data Bytes(const mixer::VirtualMixer& m, std::uint32_t address, std::size_t n) {
        Data d(n);
        m.ReadFlash(address, d);
        return d;
    }
};

TEST_F(MixerFirmwareTest, RunningFirmwareRefusesFlashWrites) {
    ASSERT_TRUE(PlugMixer());
    // 0x60E0 holds the last chunk of a page, which the loader would acknowledge. Silence here
    // therefore means a refusal, not a chunk waiting for the rest of its page.
    const Data before = Bytes(*mixer, 0x60E0, 32);
    const std::size_t from = reader->count();
    ASSERT_EQ(Send(0x14, WriteRequest(0x60E0, Data(32, 0xAB))), STATUS_SUCCESS);
    EXPECT_FALSE(reader->Await(0x14, from, 10 * kMs));
    EXPECT_EQ(Bytes(*mixer, 0x60E0, 32), before);
    EXPECT_EQ(mixer->Status().refusedFlashWrites, 1u);
}

TEST_F(MixerFirmwareTest, LoaderRefusesItsOwnRegionAndWritesThePageBuffer) {
    ASSERT_TRUE(PlugMixer());
    // Request 0x17 enters boot-device mode without a restart, and 0x13 confirms it before any
    // write is tried.
    ASSERT_EQ(Send(0x17), STATUS_SUCCESS);
    ASSERT_EQ(AskBootDevice(), true);
    std::size_t from = reader->count();
    ASSERT_EQ(Send(0x14, WriteRequest(0x3FE0, Data(32, 0))), STATUS_SUCCESS);
    EXPECT_FALSE(reader->Await(0x14, from, 10 * kMs)) << "the loader never programs itself";

    for (std::uint32_t o = 0; o < 0x100; o += 32) {
        from = reader->count();
        // Each chunk is filled with its own offset, so a read shows whether it landed in the right
        // place: 0x70020 must hold 0x20.
        ASSERT_EQ(Send(0x14, WriteRequest(0x70000 + o, Data(32, static_cast<std::uint8_t>(o)))),
                  STATUS_SUCCESS);
        if (o < 0xE0) {
            EXPECT_EQ(Bytes(*mixer, 0x70000 + o, 1)[0], 0xFF) << "still in the buffer";
        }
    }
    EXPECT_EQ(Bytes(*mixer, 0x70020, 1)[0], 0x20);
    // The request names address 0x00070040 and a length of 4; the reply repeats these five bytes
    // before the flash contents.
    const auto read = Ask(0x15, {0, 7, 0, 0x40, 4});
    ASSERT_TRUE(read);
    EXPECT_EQ(Read(*read, 9), (Data{0, 7, 0, 0x40, 4, 0x40, 0x40, 0x40, 0x40}));
    // The loader answers only its own kinds.
    from = reader->count();
    ASSERT_EQ(Send(0x45), STATUS_SUCCESS);
    EXPECT_FALSE(reader->Await(0x45, from, 10 * kMs));
    // The move itself succeeds in boot-device mode; what is missing is the packet about it.
    EXPECT_TRUE(mixer->MoveControl(22, 1));
    EXPECT_FALSE(reader->Await(0x40, from, 10 * kMs)) << "the loader reports no user actions";
}

TEST_F(MixerFirmwareTest, UpdateChangesTheVersionAfterTheRestart) {
    ASSERT_TRUE(PlugMixer());
    ASSERT_EQ(AskVersion(), (Version{1, 2, 100}));
    const auto image = MakeImage({2, 5, 7});

    ASSERT_EQ(Send(0x17), STATUS_SUCCESS);
    ASSERT_EQ(AskBootDevice(), true);
    // 54 is the longest read, as the five repeated request bytes and 54 flash bytes fill the 59
    // bytes of data.
    const auto summary = Ask(0x15, {0, 0, 0x40, 0, 54});
    ASSERT_TRUE(summary);
    EXPECT_EQ(Read(*summary, 59), Concat({0, 0, 0x40, 0, 54}, Bytes(*mixer, 0x4000, 54)));
    // A failed assertion inside the helper ends only the helper, so the wrapper is needed to stop
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(WriteSections(image));
    ASSERT_EQ(AskVersion(), (Version{1, 2, 100})) << "the old firmware's version until the restart";

    // Both values are taken before the restart request: the count so that the return is recognised
    // as a new arrival, the time as a lower bound for how long the mixer stays away.
    const std::size_t arrivals = listener.arrivals();
    const machine::Time finished = machine::InterruptTime();
    ASSERT_EQ(Send(0x16), STATUS_SUCCESS);
    // Waiting for the removal first shows that the mixer really left the bus and did not merely
    // answer again.
    ASSERT_TRUE(WaitFor([&] { return listener.removals() == 1; }, 100 * kMs));
    ASSERT_TRUE(AwaitReturn(arrivals));
    EXPECT_GE(machine::InterruptTime(), finished + mixer::kRestartAwayTime);
    EXPECT_EQ(AskVersion(), (Version{2, 5, 7}));
    EXPECT_EQ(AskBootDevice(), false);
    for (const auto& s : image.sections) EXPECT_EQ(Bytes(*mixer, s.address, s.data.size()), s.data);
    EXPECT_EQ(mixer->Status().restarts, 1u);
}

TEST_F(MixerFirmwareTest, HalfWrittenUpdateRestartsInBootDeviceMode) {
    ASSERT_TRUE(PlugMixer());
    const auto image = MakeImage({2, 0, 1});
    ASSERT_EQ(Send(0x17), STATUS_SUCCESS);
    // 20 chunks are 640 bytes: 96 of table, 32 of record and 512 of the 2048 bytes of code. The
    // table then describes code that is not there, and the check at the restart fails.
    ASSERT_NO_FATAL_FAILURE(WriteSections(image, 20));
    const std::size_t arrivals = listener.arrivals();
    ASSERT_EQ(Send(0x16), STATUS_SUCCESS);
    ASSERT_TRUE(AwaitReturn(arrivals));
    EXPECT_EQ(AskBootDevice(), true);
    // The new record is already in the flash, yet the loader reports 0.0.0 because the firmware as
    // a whole does not check.
    EXPECT_EQ(AskVersion(), (Version{0, 0, 0}));
    // The next update writes everything and the mixer starts the new firmware.
    ASSERT_NO_FATAL_FAILURE(WriteSections(image));
    ASSERT_EQ(Send(0x16), STATUS_SUCCESS);
    // The count dates from before the first restart, so the second return is one arrival further
    // on.
    ASSERT_TRUE(AwaitReturn(arrivals + 1));
    EXPECT_EQ(AskVersion(), (Version{2, 0, 1}));
}

TEST_F(MixerFirmwareTest, HalfWrittenFlashStartsInBootDeviceMode) {
    mixer::MixerOptions options;
    options.firmwareVersion = {1, 7, 0};
    // Enough for the table and the record but not for all the code, so the mixer comes up in the
    // loader from its first start.
    options.firmwareWrittenBytes = 1024;
    ASSERT_TRUE(PlugMixer(options));
    EXPECT_TRUE(mixer->Status().bootDevice);
    EXPECT_EQ(AskBootDevice(), true);
    EXPECT_EQ(AskVersion(), (Version{0, 0, 0}));
    const std::size_t from = reader->count();
    mixer->PressButton(1);
    EXPECT_FALSE(reader->Await(0x40, from, 10 * kMs)) << "the loader reports no user actions";
}

TEST_F(MixerFirmwareTest, PowerCycleRestartsFromTheFlash) {
    ASSERT_TRUE(PlugMixer());
    ASSERT_EQ(Send(0x17), STATUS_SUCCESS);
    ASSERT_EQ(AskBootDevice(), true);
    const std::size_t arrivals = listener.arrivals();
    // Nothing was written, so leaving boot-device mode here shows that the mode is not kept across
    // a loss of power; the flash alone decides.
    mixer->PowerCycle();
    ASSERT_TRUE(AwaitReturn(arrivals));
    EXPECT_EQ(AskBootDevice(), false) << "the firmware in the flash is whole";
    // One enumeration from plugging in and one from the return.
    EXPECT_EQ(mixer->Status().enumerations, 2u);
}

TEST_F(MixerFirmwareTest, AlternativeProductIdIsPresentedFromTheNextEnumeration) {
    ASSERT_TRUE(PlugMixer());
    USB_DEVICE_DESCRIPTOR d{};
    // The request is answered at once, but the descriptor read next still carries the usual
    // product id. A device cannot change its identity on the bus without enumerating again.
    ASSERT_TRUE(Ask(0x1B));
    ASSERT_EQ(device->GetDeviceDescriptor(&d), STATUS_SUCCESS);
    EXPECT_EQ(d.idProduct, mixer::kProductId);
    const std::size_t arrivals = listener.arrivals();
    mixer->PowerCycle();
    ASSERT_TRUE(AwaitReturn(arrivals));
    ASSERT_EQ(device->GetDeviceDescriptor(&d), STATUS_SUCCESS);
    EXPECT_EQ(d.idProduct, mixer::kAltProductId);
    EXPECT_EQ(d.idVendor, mixer::kVendorId);
    EXPECT_EQ(d.bcdDevice, mixer::kDeviceRelease);
}

}  // namespace
}  // namespace mixertest
