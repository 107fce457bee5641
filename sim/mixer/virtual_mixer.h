// The virtual mixer: a behavioural model of the mixer as a USB device on the simulated bus.
//
// It is self-powered: pulling its USB cable does not restart it (its mode, controls and beat
// clock carry on); it restarts when it is switched off and on (PowerCycle) and after a firmware
// update (HIDI kind 0x16). At every start its boot loader checks the flash (flash.h): a valid
// firmware runs and reports the version its information record holds; otherwise the loader
// stays in boot-device mode and reports version 0.0.0 (no firmware started). The mixer also enters
// boot-device mode when the host asks (kind 0x17); it keeps its normal configuration then, since
// the updater talks to the loader over the HIDI pipes. In boot-device mode the mixer answers only
// the version, boot-device query, flash and update-finished packets, sends silence on its capture
// stream, plays nothing and reports no user actions.
//
// HIDI packets from the host are taken only with the marker; anything else is recorded and
// ignored. Replies carry the request's kind and the marker. Packets the mixer sends by itself
// carry the marker too, except the port packets (0x49 in use, 0x46 free), whose bytes 1 to 3 are
// 0 and whose byte 4 names the port (0 or 1). Replies:
//   0x01 version      6 bytes: major, minor, build (big-endian)
//   0x13 boot query   1 byte: 1 in boot-device mode, else 0
//   0x14 flash write  59 bytes (the request's data again) when data byte 3 is 0xE0 and the
//                     loader took the chunk, which then completed its page; nothing otherwise.
//                     The running firmware refuses flash writes (no answer).
//   0x15 flash read   59 bytes: address and count (at most 54) again, then the bytes
//   0x16 finished     none; 20 ms later the mixer leaves the bus, restarts from its flash and
//                     arrives again 2 s after that
//   0x17 boot mode    none
//   0x1A/0x1B         2 bytes: the product identifier presented from the next enumeration on
//                     (little-endian): the normal one after 0x1A, the alternative after 0x1B;
//                     the choice is kept in the mixer's settings memory
//   0x36 announce     none; the mixer reports its host's port in use (0x49), and the other
//                     port too when another host uses it
//   0x41 HIDI out     none; applied: note on/off light button lamps, control changes set
//                     controls, F0 17 04 F7 is answered with every control's value (0x40
//                     packets), beat-clock bytes are counted
//   0x42 bridge       2 bytes: 1 (taken), then the low byte of the bridge packets taken so far
//   0x45 port status  2 bytes: byte 0 bit 0 the port this host uses (0 or 1), byte 1 bit 0 set
//                     while another host uses the other port
//
// Threads: bus calls come from the host controller's threads, actions from any thread; one
// lock guards the whole state and is never held while waiting. The mixer runs one machine
// thread of its own for what happens at a time (beat clock, late replies, restarts): create the
// mixer after the machine's clock started and call Shutdown before it stops.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "sim/mixer/audio_engine.h"
#include "sim/mixer/control_surface.h"
#include "sim/mixer/descriptors.h"
#include "sim/mixer/flash.h"
#include "sim/usb/device_model.h"

namespace mixer {

inline constexpr std::uint32_t kForever = UINT32_MAX;
inline constexpr int kAnyKind = -1;
inline constexpr std::size_t kDefaultCodeBytes = 16 * 1024;
inline constexpr machine::Time kRestartLeaveDelay = 20 * machine::kTicksPerMillisecond;
inline constexpr machine::Time kRestartAwayTime = 2000 * machine::kTicksPerMillisecond;
inline constexpr machine::Time kReconnectTime = 50 * machine::kTicksPerMillisecond;

struct MixerOptions {
    usbsim::Speed speed = usbsim::Speed::High;
    ConfigurationKind configuration = ConfigurationKind::kNormal;
    std::int32_t driftPpm = 0;
    std::uint32_t loopbackDelayFrames = kDefaultLoopbackDelayFrames;
    unsigned mixerPort = 0;  // which of the mixer's two USB ports this host's cable is in
    std::array<CaptureSource, kCaptureChannels> sources{};
    // The flash holds a standard firmware of this version, or the given image when there is one.
    firmware::Version firmwareVersion{1, 2, 100};
    std::vector<std::uint8_t> firmwareImage;
    // 0: the firmware is complete; otherwise only so many section bytes were written (in the
    // updater's order) before the power went.
    std::size_t firmwareWrittenBytes = 0;
    std::size_t playbackRecordFrames = kSampleRate;
    // The file that keeps the flash between runs (flash_file.h); none when empty. The mixer
    // starts with what the file holds when it exists (the firmware fields above are then not
    // used), and otherwise, or with replaceFlashFile, as they say, writing the file at once. It
    // writes the file again whenever it restarts and when it is shut down.
    std::string flashFile;
    bool replaceFlashFile = false;
};

enum class ReplyFault {
    kNone,         // replies come as they should (clears the rules of the kind)
    kDrop,         // the reply never comes
    kLatePackets,  // the reply comes after `param` other packets the mixer sends
    kLateTime,     // the reply comes `param` milliseconds late
    kNoMarker,     // the reply comes with zeros where the marker belongs
};

enum class HidiWriteFault { kNone, kNoSuchDevice, kInvalidParameter };
enum class Stream { kCapture, kPlayback };

struct HostPacket {
    std::uint64_t seq = 0;
    machine::Time time = 0;
    std::uint32_t length = 0;  // bytes the host wrote (the first 64 are kept)
    std::array<std::uint8_t, isopump::kHidiPacketBytes> bytes{};
    bool refused = false;  // failed by an injected write fault: the mixer did not see it
};

struct MixerPacket {
    std::uint64_t seq = 0;
    machine::Time time = 0;  // when it was handed to the bus
    bool reply = false;
    bool queued = false;  // false: the bus did not take it (not configured, not attached)
    std::array<std::uint8_t, isopump::kHidiPacketBytes> bytes{};
};

struct MixerStatus {
    bool attached = false;
    std::uint8_t configuration = 0;  // selected configuration value, 0 while unconfigured
    std::array<std::uint8_t, kInterfaceCount> settings{};
    usbsim::Speed speed = usbsim::Speed::High;
    ConfigurationKind configurationKind = ConfigurationKind::kNormal;
    bool bootDevice = false;
    bool restarting = false;
    firmware::Version firmwareVersion;
    std::uint16_t productId = 0;  // presented at the current (or next) enumeration
    unsigned mixerPort = 0;
    bool otherHost = false;
    std::uint8_t controlPoint = 0;
    AudioCounters audio;
    std::uint64_t enumerations = 0;
    std::uint64_t hostPackets = 0;
    std::uint64_t mixerPackets = 0;
    std::uint64_t unqueuedPackets = 0;
    std::uint64_t hostAnnouncements = 0;
    std::uint64_t bridgePackets = 0;
    std::uint64_t flashWrites = 0;
    std::uint64_t refusedFlashWrites = 0;
    std::uint64_t pipeResets = 0;
    std::uint64_t beatClockFromHost = 0;
    std::uint64_t restarts = 0;
};

class VirtualMixer final : public usbsim::DeviceModel {
public:
    // Null with the reason when the options are not possible.
    static std::shared_ptr<VirtualMixer> Create(const MixerOptions& options, std::string* error);
    ~VirtualMixer() override;
    // Ends the mixer's thread. Idempotent; the mixer still answers the bus afterwards, but
    // nothing happens at a time any more.
    void Shutdown();

    // The bus's side.
    void Attached(std::shared_ptr<usbsim::DeviceLink> link) override;
    void Detached() override;
    usbsim::Speed speed() const override;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override;
    std::vector<std::uint8_t> ConfigurationDescriptor() override;
    NTSTATUS SetConfiguration(std::uint8_t configurationValue) override;
    NTSTATUS SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) override;
    void ResetPipe(std::uint8_t endpointAddress) override;
    usbsim::IsoInResult IsochronousIn(std::uint8_t endpointAddress, std::uint32_t frame,
                                      unsigned microframe, std::span<std::uint8_t> buffer) override;
    USBD_STATUS IsochronousOut(std::uint8_t endpointAddress, std::uint32_t frame,
                               unsigned microframe, std::span<const std::uint8_t> data) override;
    usbsim::InterruptOutcome InterruptOut(std::uint8_t endpointAddress,
                                          std::span<const std::uint8_t> data) override;

    // The user at the mixer. False when the action is not possible (unknown controller, value
    // out of range, ...).
    bool MoveControl(std::uint8_t controller, std::uint8_t value);
    bool PressButton(std::uint8_t note);
    bool ReleaseButton(std::uint8_t note);
    bool SetDeckInput(unsigned deck, bool line);
    bool SelectControlPoint(std::uint8_t point);
    bool StartBeatClock(double beatsPerMinute);
    void StopBeatClock();
    // A second host on the mixer's other USB port.
    void SetOtherHost(bool connected);
    void OtherPortControlActivity();  // sends the other-port control status (0xFD)
    bool SendCPacket(std::span<const std::uint8_t> data);
    bool SendHidiInput(std::span<const std::uint8_t> message);  // 1 to 58 message bytes
    void PowerCycle();

    // The audio engine, at any moment.
    bool SetSource(unsigned channel, const CaptureSource& source);
    bool SetDrift(std::int32_t ppm);
    bool SetLoopbackDelay(std::uint32_t frames);

    // Faults, at any moment. Counts are of the packets or transfers to come (kForever: until
    // set again).
    void SetReplyFault(int kind, ReplyFault fault, std::uint32_t param, std::uint32_t count);
    void SetCaptureFault(CaptureFault fault, std::uint32_t count);
    // Fails the stream's next `count` transfers as a whole; the count must be finite (kForever
    // fails nothing: a stream that fails for good is a stall, SetStalled).
    void FailTransfers(Stream stream, std::uint32_t count, NTSTATUS status, USBD_STATUS usbStatus);
    void SetStalled(Stream stream, bool stalled);
    void SetHidiWriteFault(HidiWriteFault fault, std::uint32_t count);
    // Takes effect at once: the mixer leaves the bus and arrives again (kReconnectTime) when
    // it is on it.
    void SetSpeed(usbsim::Speed speed);
    void SetConfigurationKind(ConfigurationKind kind);

    // What happened.
    MixerStatus Status() const;
    std::vector<HostPacket> HostPackets(std::uint64_t fromSeq, std::size_t max) const;
    std::vector<MixerPacket> MixerPackets(std::uint64_t fromSeq, std::size_t max) const;
    std::vector<PlaybackFrame> PlaybackRecord(std::uint64_t fromSeq, std::size_t max) const;
    LengthCheck CheckPlaybackLengths(std::uint32_t offsetMicroframes) const;
    std::optional<std::uint8_t> ControlValue(std::uint8_t controller) const;
    bool ButtonPressed(std::uint8_t note) const;
    bool LampLit(std::uint8_t note) const;
    void ReadFlash(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Writes the flash file now (nothing to do without one). False with the reason. (A write
    // of the mixer's own that fails leaves the file as it was; this call tells.)
    bool SaveFlash(std::string* error);

private:
    using Packet = std::array<std::uint8_t, isopump::kHidiPacketBytes>;
    struct ReplyRule {
        int kind;
        ReplyFault fault;
        std::uint32_t param;
        std::uint32_t remaining;
    };
    struct HeldReply {
        Packet packet;
        bool byTime;
        std::uint32_t packetsLeft;
        machine::Time due;
    };
    template <typename T>
    struct Log {
        std::vector<T> entries;
        std::uint64_t next = 0;
        void Add(T entry);
        std::vector<T> Read(std::uint64_t from, std::size_t max) const;
    };

    explicit VirtualMixer(const MixerOptions& options);
    bool StartThread();
    std::uint32_t ThreadMain();
    void WakeLocked() { wake_.Set(); }

    void BootLocked();
    // Writes the flash file, when there is one; a failure leaves it as it was.
    void SaveFlashLocked();
    void RestartLocked(bool powerLoss);
    bool ReportsLocked() const { return !bootDevice_ && !restarting_; }
    std::uint64_t MicroframeOf(std::uint32_t frame, unsigned microframe) const;

    // HIDI (virtual_mixer_hidi.cpp).
    void HandleHostPacketLocked(const Packet& packet);
    void HandleHidiOutLocked(std::span<const std::uint8_t> data);
    void HandleFlashWriteLocked(const Packet& packet);
    void HandleFlashReadLocked(const Packet& packet);
    void ReplyLocked(std::uint8_t kind, std::span<const std::uint8_t> data);
    void SendMessageLocked(std::span<const std::uint8_t> message);
    void SendPortLocked(std::uint8_t kind, unsigned port);
    void SendUnsolicitedLocked(std::uint8_t kind, std::span<const std::uint8_t> data);
    void SendLocked(const Packet& packet, bool reply);
    void DeliverLocked(const Packet& packet, bool reply);
    void ProcessTimersLocked(machine::Time now);
    machine::Time NextTimerLocked() const;

    mutable std::mutex lock_;
    machine::Event wake_{false, false};
    machine::ThreadRef thread_;
    bool stop_ = false;

    // Fixed and settings memory.
    MixerOptions options_;
    usbsim::Speed speed_;
    ConfigurationKind configurationKind_;
    bool altProductId_ = false;

    // The bus.
    std::shared_ptr<usbsim::DeviceLink> link_;
    bool attached_ = false;
    std::uint16_t presentedProductId_;
    std::uint8_t configuration_ = 0;
    std::array<std::uint8_t, kInterfaceCount> settings_{};

    // The running mixer.
    Flash flash_;
    bool bootDevice_ = false;
    bool restarting_ = false;
    machine::Time restartAt_ = machine::kNever;
    firmware::Version version_;
    ControlSurface controls_;
    std::uint8_t controlPoint_ = 0;
    AudioEngine audio_;
    bool otherHost_ = false;
    bool beatRunning_ = false;
    double beatInterval_ = 0;  // 100-ns units between clock ticks
    machine::Time beatStart_ = 0;
    std::uint64_t beatTicks_ = 0;

    // Faults.
    std::vector<ReplyRule> replyRules_;
    std::vector<HeldReply> held_;
    CaptureFault captureFault_ = CaptureFault::kNone;
    std::uint32_t captureFaultCount_ = 0;
    HidiWriteFault writeFault_ = HidiWriteFault::kNone;
    std::uint32_t writeFaultCount_ = 0;

    // Records.
    Log<HostPacket> hostLog_;
    Log<MixerPacket> mixerLog_;
    MixerStatus counters_;
};

}  // namespace mixer
