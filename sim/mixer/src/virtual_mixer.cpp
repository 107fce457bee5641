// The mixer's life on the bus, its thread, the user's actions, faults and records.
#include "sim/mixer/virtual_mixer.h"

#include <algorithm>
#include <cmath>

#include "sim/mixer/flash_file.h"
#include "sim/mixer/identity.h"
#include "sim/usb/frame_clock.h"

namespace mixer {

namespace {

constexpr std::size_t kLogEntries = 4096;
constexpr double kMinBeatsPerMinute = 20.0;
constexpr double kMaxBeatsPerMinute = 999.0;
constexpr unsigned kClockTicksPerBeat = 24;

}  // namespace

template <typename T>
void VirtualMixer::Log<T>::Add(T entry) {
    if (entries.size() < kLogEntries) entries.resize(kLogEntries);
    entry.seq = next;
    entries[next++ % kLogEntries] = std::move(entry);
}

template <typename T>
std::vector<T> VirtualMixer::Log<T>::Read(std::uint64_t from, std::size_t max) const {
    const std::uint64_t oldest = next > kLogEntries ? next - kLogEntries : 0;
    std::vector<T> out;
    for (std::uint64_t s = std::max(from, oldest); s < next && out.size() < max; ++s)
        out.push_back(entries[s % kLogEntries]);
    return out;
}

template struct VirtualMixer::Log<HostPacket>;
template struct VirtualMixer::Log<MixerPacket>;

std::shared_ptr<VirtualMixer> VirtualMixer::Create(const MixerOptions& options,
                                                   std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return nullptr;
    };
    if (options.driftPpm < -kMaxDriftPpm || options.driftPpm > kMaxDriftPpm)
        return fail("drift out of range");
    if (options.loopbackDelayFrames > kMaxLoopbackDelayFrames)
        return fail("loopback delay out of range");
    if (options.mixerPort > 1) return fail("the mixer has USB ports 0 and 1");
    for (const CaptureSource& s : options.sources) {
        if (s.kind == SourceKind::kLoopback && s.playbackChannel >= kPlaybackChannels)
            return fail("loopback of a playback channel that does not exist");
        if (s.kind == SourceKind::kFile && (!s.file || s.fileChannel >= s.file->channels))
            return fail("file source without that channel");
    }
    std::shared_ptr<VirtualMixer> mixer(new VirtualMixer(options));
    std::string reason;
    const FlashFileRead stored = options.flashFile.empty() || options.replaceFlashFile
                                     ? FlashFileRead::kMissing
                                     : ReadFlashFile(options.flashFile, &mixer->flash_, &reason);
    if (stored == FlashFileRead::kFailed) return fail(reason);
    if (stored == FlashFileRead::kMissing) {
        firmware::ParsedImage image;
        if (!options.firmwareImage.empty()) {
            if (!firmware::ParseImage(options.firmwareImage, &image, &reason))
                return fail("firmware image: " + reason);
        } else {
            firmware::ImageContents contents;
            contents.version = options.firmwareVersion;
            contents.sections =
                firmware::StandardSections(options.firmwareVersion, kDefaultCodeBytes);
            std::vector<std::uint8_t> bytes;
            if (!firmware::BuildImage(contents, &bytes, &reason) ||
                !firmware::ParseImage(bytes, &image, &reason))
                return fail("standard firmware: " + reason);
        }
        mixer->flash_.Install(image, options.firmwareWrittenBytes);
        if (!options.flashFile.empty() &&
            !WriteFlashFile(options.flashFile, mixer->flash_, &reason))
            return fail(reason);
    }
    {
        std::lock_guard guard(mixer->lock_);
        mixer->BootLocked();
    }
    if (!mixer->StartThread()) return fail("the mixer's thread did not start");
    return mixer;
}

VirtualMixer::VirtualMixer(const MixerOptions& options)
    : options_(options),
      speed_(options.speed),
      configurationKind_(options.configuration),
      presentedProductId_(kProductId),
      audio_(options.playbackRecordFrames) {
    audio_.clock().SetDrift(options.driftPpm, 0);
    audio_.SetLoopbackDelay(options.loopbackDelayFrames);
    for (unsigned c = 0; c < kCaptureChannels; ++c) audio_.SetSource(c, options.sources[c]);
    counters_.mixerPort = options.mixerPort;
}

VirtualMixer::~VirtualMixer() {
    Shutdown();
}

bool VirtualMixer::StartThread() {
    thread_ = machine::CreateMachineThread([this] { return ThreadMain(); });
    return thread_ != nullptr;
}

void VirtualMixer::Shutdown() {
    machine::ThreadRef thread;
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        thread = std::move(thread_);
        WakeLocked();
    }
    if (!thread) return;
    machine::WaitForObject(thread.get(), machine::kNever);
    // What the flash holds now, a firmware half written included, is what the next run finds.
    std::lock_guard guard(lock_);
    SaveFlashLocked();
}

std::uint32_t VirtualMixer::ThreadMain() {
    // The mixer is hardware: on the wall clock it runs ahead of every thread of the machine.
    machine::CurrentThread()->RunAsHardware();
    std::unique_lock lock(lock_);
    while (!stop_) {
        ProcessTimersLocked(machine::InterruptTime());
        const machine::Time next = NextTimerLocked();
        lock.unlock();
        machine::Waitable* wake = &wake_;
        machine::WaitForObjectsUntil(&wake, 1, false, next);
        lock.lock();
    }
    return 0;
}

void VirtualMixer::ProcessTimersLocked(machine::Time now) {
    if (restartAt_ <= now) {
        restartAt_ = machine::kNever;
        RestartLocked(false);
    }
    while (beatRunning_) {
        const auto due = beatStart_ + static_cast<machine::Time>(std::llround(
                                          static_cast<double>(beatTicks_ + 1) * beatInterval_));
        if (due > now) break;
        ++beatTicks_;
        const std::uint8_t tick = kClockTick;
        if (ReportsLocked()) SendMessageLocked({&tick, 1});
    }
    std::vector<Packet> due;
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->byTime && it->due <= now) {
            due.push_back(it->packet);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    for (const Packet& p : due) SendLocked(p, true);
}

machine::Time VirtualMixer::NextTimerLocked() const {
    machine::Time next = restartAt_;
    if (beatRunning_)
        next =
            std::min(next, beatStart_ + static_cast<machine::Time>(std::llround(
                                            static_cast<double>(beatTicks_ + 1) * beatInterval_)));
    for (const HeldReply& h : held_)
        if (h.byTime) next = std::min(next, h.due);
    return next;
}

void VirtualMixer::BootLocked() {
    const BootCheck check = flash_.Check();
    bootDevice_ = !check.valid;
    // The version of the firmware that started: none when only the loader could.
    version_ = check.valid ? check.version : firmware::Version{};
    beatRunning_ = false;
    held_.clear();
    audio_.StopPlayback();
}

void VirtualMixer::RestartLocked(bool powerLoss) {
    if (powerLoss)
        flash_.DropBuffer();
    else
        flash_.Flush();
    restarting_ = false;
    restartAt_ = machine::kNever;
    ++counters_.restarts;
    SaveFlashLocked();
    BootLocked();
    if (link_) link_->Reenumerate(kRestartAwayTime);
}

std::uint64_t VirtualMixer::MicroframeOf(std::uint32_t frame, unsigned microframe) const {
    const usbsim::FrameIndex index =
        usbsim::FrameIndexOf(frame, usbsim::FrameIndexAt(machine::InterruptTime()));
    return static_cast<std::uint64_t>(std::max<usbsim::FrameIndex>(index, 0)) *
               usbsim::kMicroframesPerFrame +
           microframe;
}

// ---- The bus ----

void VirtualMixer::Attached(std::shared_ptr<usbsim::DeviceLink> link) {
    std::lock_guard guard(lock_);
    link_ = std::move(link);
    attached_ = true;
    ++counters_.enumerations;
    presentedProductId_ = altProductId_ ? kAltProductId : kProductId;
    configuration_ = 0;
    settings_ = {};
}

void VirtualMixer::Detached() {
    std::lock_guard guard(lock_);
    link_.reset();
    attached_ = false;
    configuration_ = 0;
    settings_ = {};
    held_.clear();
    audio_.StopPlayback();
}

usbsim::Speed VirtualMixer::speed() const {
    std::lock_guard guard(lock_);
    return speed_;
}

USB_DEVICE_DESCRIPTOR VirtualMixer::DeviceDescriptor() {
    std::lock_guard guard(lock_);
    return MakeDeviceDescriptor(presentedProductId_);
}

std::vector<std::uint8_t> VirtualMixer::ConfigurationDescriptor() {
    std::lock_guard guard(lock_);
    return MakeConfigurationDescriptor(configurationKind_);
}

NTSTATUS VirtualMixer::SetConfiguration(std::uint8_t configurationValue) {
    std::lock_guard guard(lock_);
    configuration_ = configurationValue;
    settings_ = {};
    audio_.StopPlayback();
    return STATUS_SUCCESS;
}

NTSTATUS VirtualMixer::SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
    std::lock_guard guard(lock_);
    if (interfaceNumber < settings_.size()) settings_[interfaceNumber] = alternateSetting;
    if (interfaceNumber == kPlaybackInterface && configurationKind_ == ConfigurationKind::kNormal)
        audio_.StopPlayback();
    return STATUS_SUCCESS;
}

void VirtualMixer::ResetPipe(std::uint8_t) {
    std::lock_guard guard(lock_);
    ++counters_.pipeResets;
}

usbsim::IsoInResult VirtualMixer::IsochronousIn(std::uint8_t endpointAddress, std::uint32_t frame,
                                                unsigned microframe,
                                                std::span<std::uint8_t> buffer) {
    std::lock_guard guard(lock_);
    // The audio engine needs high speed: at full speed the streams carry nothing.
    if (endpointAddress != kCaptureEndpoint || speed_ != usbsim::Speed::High)
        return {0, USBD_STATUS_SUCCESS};
    CaptureFault fault = CaptureFault::kNone;
    if (captureFaultCount_ != 0) {
        fault = captureFault_;
        if (captureFaultCount_ != kForever) --captureFaultCount_;
    }
    return audio_.Capture(MicroframeOf(frame, microframe), buffer, fault, !ReportsLocked());
}

USBD_STATUS VirtualMixer::IsochronousOut(std::uint8_t endpointAddress, std::uint32_t frame,
                                         unsigned microframe, std::span<const std::uint8_t> data) {
    std::lock_guard guard(lock_);
    if (endpointAddress != kPlaybackEndpoint || speed_ != usbsim::Speed::High)
        return USBD_STATUS_SUCCESS;
    audio_.Playback(MicroframeOf(frame, microframe), frame, microframe, data, ReportsLocked());
    return USBD_STATUS_SUCCESS;
}

usbsim::InterruptOutcome VirtualMixer::InterruptOut(std::uint8_t endpointAddress,
                                                    std::span<const std::uint8_t> data) {
    std::lock_guard guard(lock_);
    if (endpointAddress != kHidiOutEndpoint) return usbsim::InterruptOutcome::Ack();
    HostPacket entry;
    entry.time = machine::InterruptTime();
    entry.length = static_cast<std::uint32_t>(data.size());
    std::copy_n(data.begin(), std::min(data.size(), entry.bytes.size()), entry.bytes.begin());
    if (writeFaultCount_ != 0 && writeFault_ != HidiWriteFault::kNone) {
        if (writeFaultCount_ != kForever) --writeFaultCount_;
        entry.refused = true;
        hostLog_.Add(entry);
        return writeFault_ == HidiWriteFault::kNoSuchDevice
                   ? usbsim::InterruptOutcome::Fail(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE)
                   : usbsim::InterruptOutcome::Fail(STATUS_INVALID_PARAMETER,
                                                    USBD_STATUS_INVALID_PARAMETER);
    }
    hostLog_.Add(entry);
    ++counters_.hostPackets;
    // A packet too short for its kind and marker is no packet of the protocol.
    if (data.size() > isopump::kHidiDataOffset) HandleHostPacketLocked(entry.bytes);
    return usbsim::InterruptOutcome::Ack();
}

// ---- The user ----

bool VirtualMixer::MoveControl(std::uint8_t controller, std::uint8_t value) {
    std::lock_guard guard(lock_);
    if (!controls_.SetFromUser(controller, value)) return false;
    const std::uint8_t message[] = {kControlChange, controller, value};
    if (ReportsLocked()) SendMessageLocked(message);
    return true;
}

bool VirtualMixer::PressButton(std::uint8_t note) {
    if (note > 127) return false;
    std::lock_guard guard(lock_);
    controls_.SetButton(note, true);
    const std::uint8_t message[] = {kNoteOn, note, 0x7F};
    if (ReportsLocked()) SendMessageLocked(message);
    return true;
}

bool VirtualMixer::ReleaseButton(std::uint8_t note) {
    if (note > 127) return false;
    std::lock_guard guard(lock_);
    controls_.SetButton(note, false);
    const std::uint8_t message[] = {kNoteOff, note, 0};
    if (ReportsLocked()) SendMessageLocked(message);
    return true;
}

bool VirtualMixer::SetDeckInput(unsigned deck, bool line) {
    if (deck >= kDeckColumns) return false;
    return MoveControl(static_cast<std::uint8_t>(kDeckInputController + deck), line ? 1 : 0);
}

bool VirtualMixer::SelectControlPoint(std::uint8_t point) {
    if (point > 1) return false;
    std::lock_guard guard(lock_);
    controlPoint_ = point;
    const std::uint8_t message[] = {kSysExStart, kSysExId, kSysExControlPoint, point, kSysExEnd};
    if (ReportsLocked()) SendMessageLocked(message);
    return true;
}

bool VirtualMixer::StartBeatClock(double beatsPerMinute) {
    if (!(beatsPerMinute >= kMinBeatsPerMinute && beatsPerMinute <= kMaxBeatsPerMinute))
        return false;
    std::lock_guard guard(lock_);
    if (!ReportsLocked()) return false;
    beatRunning_ = true;
    beatInterval_ = 60.0 * machine::kTicksPerSecond / (beatsPerMinute * kClockTicksPerBeat);
    beatStart_ = machine::InterruptTime();
    beatTicks_ = 0;
    const std::uint8_t start = kClockStart;
    SendMessageLocked({&start, 1});
    WakeLocked();
    return true;
}

void VirtualMixer::StopBeatClock() {
    std::lock_guard guard(lock_);
    if (!beatRunning_) return;
    beatRunning_ = false;
    const std::uint8_t stop = kClockStop;
    if (ReportsLocked()) SendMessageLocked({&stop, 1});
}

void VirtualMixer::SetOtherHost(bool connected) {
    std::lock_guard guard(lock_);
    if (otherHost_ == connected) return;
    otherHost_ = connected;
    if (ReportsLocked())
        SendPortLocked(connected ? isopump::kHidiKindPortInUse : isopump::kHidiKindPortFree,
                       1 - options_.mixerPort);
}

void VirtualMixer::OtherPortControlActivity() {
    std::lock_guard guard(lock_);
    if (ReportsLocked()) SendUnsolicitedLocked(isopump::kHidiKindOtherPortStatus, {});
}

bool VirtualMixer::SendCPacket(std::span<const std::uint8_t> data) {
    if (data.size() > isopump::kHidiDataBytes) return false;
    std::lock_guard guard(lock_);
    if (!ReportsLocked()) return false;
    SendUnsolicitedLocked(isopump::kHidiKindCPacket, data);
    return true;
}

bool VirtualMixer::SendHidiInput(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > kMaxMessageBytes) return false;
    std::lock_guard guard(lock_);
    if (!ReportsLocked()) return false;
    SendMessageLocked(message);
    return true;
}

void VirtualMixer::PowerCycle() {
    std::lock_guard guard(lock_);
    RestartLocked(true);
}

bool VirtualMixer::SetSource(unsigned channel, const CaptureSource& source) {
    if (channel >= kCaptureChannels) return false;
    if (source.kind == SourceKind::kLoopback && source.playbackChannel >= kPlaybackChannels)
        return false;
    if (source.kind == SourceKind::kFile &&
        (!source.file || source.fileChannel >= source.file->channels))
        return false;
    std::lock_guard guard(lock_);
    audio_.SetSource(channel, source);
    return true;
}

bool VirtualMixer::SetDrift(std::int32_t ppm) {
    if (ppm < -kMaxDriftPpm || ppm > kMaxDriftPpm) return false;
    std::lock_guard guard(lock_);
    // From the next frame on: the bus runs all packets of a frame at its start, so those of
    // the current frame may have gone already.
    const std::uint64_t next =
        static_cast<std::uint64_t>(usbsim::FrameIndexAt(machine::InterruptTime()) + 1) *
        usbsim::kMicroframesPerFrame;
    audio_.clock().SetDrift(ppm, next);
    return true;
}

bool VirtualMixer::SetLoopbackDelay(std::uint32_t frames) {
    if (frames > kMaxLoopbackDelayFrames) return false;
    std::lock_guard guard(lock_);
    audio_.SetLoopbackDelay(frames);
    return true;
}

// ---- Faults ----

void VirtualMixer::SetReplyFault(int kind, ReplyFault fault, std::uint32_t param,
                                 std::uint32_t count) {
    std::lock_guard guard(lock_);
    std::erase_if(replyRules_,
                  [kind](const ReplyRule& r) { return kind == kAnyKind || r.kind == kind; });
    if (fault != ReplyFault::kNone && count != 0)
        replyRules_.push_back({kind, fault, param, count});
}

void VirtualMixer::SetCaptureFault(CaptureFault fault, std::uint32_t count) {
    std::lock_guard guard(lock_);
    captureFault_ = fault;
    captureFaultCount_ = fault == CaptureFault::kNone ? 0 : count;
}

void VirtualMixer::FailTransfers(Stream stream, std::uint32_t count, NTSTATUS status,
                                 USBD_STATUS usbStatus) {
    std::lock_guard guard(lock_);
    if (!link_ || count == kForever) return;
    const std::uint8_t endpoint = stream == Stream::kCapture ? kCaptureEndpoint : kPlaybackEndpoint;
    for (std::uint32_t i = 0; i < count; ++i) link_->FailTransfer(endpoint, status, usbStatus);
}

void VirtualMixer::SetStalled(Stream stream, bool stalled) {
    std::lock_guard guard(lock_);
    if (!link_) return;
    link_->SetHalted(stream == Stream::kCapture ? kCaptureEndpoint : kPlaybackEndpoint, stalled);
}

void VirtualMixer::SetHidiWriteFault(HidiWriteFault fault, std::uint32_t count) {
    std::lock_guard guard(lock_);
    writeFault_ = fault;
    writeFaultCount_ = fault == HidiWriteFault::kNone ? 0 : count;
}

void VirtualMixer::SetSpeed(usbsim::Speed speed) {
    std::lock_guard guard(lock_);
    if (speed_ == speed) return;
    speed_ = speed;
    if (link_) link_->Reenumerate(kReconnectTime);
}

void VirtualMixer::SetConfigurationKind(ConfigurationKind kind) {
    std::lock_guard guard(lock_);
    if (configurationKind_ == kind) return;
    configurationKind_ = kind;
    if (link_) link_->Reenumerate(kReconnectTime);
}

// ---- Records ----

MixerStatus VirtualMixer::Status() const {
    std::lock_guard guard(lock_);
    MixerStatus s = counters_;
    s.attached = attached_;
    s.configuration = configuration_;
    s.settings = settings_;
    s.speed = speed_;
    s.configurationKind = configurationKind_;
    s.bootDevice = bootDevice_;
    s.restarting = restarting_;
    s.firmwareVersion = version_;
    s.productId = attached_ ? presentedProductId_ : (altProductId_ ? kAltProductId : kProductId);
    s.otherHost = otherHost_;
    s.controlPoint = controlPoint_;
    s.audio = audio_.counters();
    return s;
}

std::vector<HostPacket> VirtualMixer::HostPackets(std::uint64_t fromSeq, std::size_t max) const {
    std::lock_guard guard(lock_);
    return hostLog_.Read(fromSeq, max);
}

std::vector<MixerPacket> VirtualMixer::MixerPackets(std::uint64_t fromSeq, std::size_t max) const {
    std::lock_guard guard(lock_);
    return mixerLog_.Read(fromSeq, max);
}

std::vector<PlaybackFrame> VirtualMixer::PlaybackRecord(std::uint64_t fromSeq,
                                                        std::size_t max) const {
    std::lock_guard guard(lock_);
    return audio_.PlaybackRecord(fromSeq, max);
}

LengthCheck VirtualMixer::CheckPlaybackLengths(std::uint32_t offsetMicroframes) const {
    std::lock_guard guard(lock_);
    return audio_.CheckPlaybackLengths(offsetMicroframes);
}

std::optional<std::uint8_t> VirtualMixer::ControlValue(std::uint8_t controller) const {
    std::lock_guard guard(lock_);
    return controls_.Value(controller);
}

bool VirtualMixer::ButtonPressed(std::uint8_t note) const {
    std::lock_guard guard(lock_);
    return controls_.ButtonPressed(note);
}

bool VirtualMixer::LampLit(std::uint8_t note) const {
    std::lock_guard guard(lock_);
    return controls_.LampLit(note);
}

void VirtualMixer::SaveFlashLocked() {
    if (options_.flashFile.empty()) return;
    std::string error;
    WriteFlashFile(options_.flashFile, flash_, &error);
}

bool VirtualMixer::SaveFlash(std::string* error) {
    std::lock_guard guard(lock_);
    return options_.flashFile.empty() || WriteFlashFile(options_.flashFile, flash_, error);
}

void VirtualMixer::ReadFlash(std::uint32_t address, std::span<std::uint8_t> out) const {
    std::lock_guard guard(lock_);
    flash_.Read(address, out);
}

}  // namespace mixer
