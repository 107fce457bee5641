// What the simulated host controller costs while audio streams: four isochronous IN and four
// OUT transfers in flight on the wall clock, each completion resubmitting its transfer behind
// the others as a streaming driver does. The figure is the CPU time of the controller's frame
// thread per USB frame (its share of one core, goal under 5 %), reported beside the cost of a
// plain memcpy of the same bytes per frame, measured in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/dispatcher.h"
#include "platform/kernel/usb_bus.h"
#include "sim/usb/device_model.h"
#include "sim/usb/frame_clock.h"
#include "sim/usb/host_controller.h"

namespace {

constexpr std::uint8_t kIn = 0x81;
constexpr std::uint8_t kOut = 0x02;
// Samples take four bytes, so 6 frames of 12 channels make 288 bytes; 336 leaves room for a
// seventh frame of 48 bytes.
constexpr std::uint32_t kInPacket = 336;   // room the driver reserves per capture packet
constexpr std::uint32_t kInSent = 288;     // six frames of 12 channels
constexpr std::uint32_t kOutPacket = 240;  // six frames of 10 channels
constexpr int kInFlight = 4;

// A device with canned answers: it accepts each setup request, fills IN packets with a repeated
// byte and only counts OUT bytes, so that little of the measured time is its own.
class StreamingDevice final : public usbsim::DeviceModel {
public:
    void Attached(std::shared_ptr<usbsim::DeviceLink>) override {}
    void Detached() override {}
    usbsim::Speed speed() const override { return usbsim::Speed::High; }
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = sizeof d;
        d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.bNumConfigurations = 1;
        return d;
    }
    // The total length is 9 + 9 + 9 + 7 + 7 = 41 and must follow any change to the entries.
    // Setting 0 has no endpoints, so setting 1 has to be selected before streaming. Multi-byte
    // fields are low byte first: 0x88, 0x01 is 0x0188 = 392, enough for both packet sizes.
    std::vector<std::uint8_t> ConfigurationDescriptor() override {
        return {9, 2, 41,   0,    1,    1,    0, 0x80, 250,  // configuration, 41 bytes
                9, 4, 0,    0,    0,    0xFF, 0, 0,    0,    // interface 0, setting 0
                9, 4, 0,    1,    2,    0xFF, 0, 0,    0,    // interface 0, setting 1
                7, 5, kIn,  0x05, 0x88, 0x01, 1,             // isochronous IN, 392 bytes
                7, 5, kOut, 0x05, 0x88, 0x01, 1};            // isochronous OUT, 392 bytes
    }
    NTSTATUS SetConfiguration(std::uint8_t) override { return STATUS_SUCCESS; }
    NTSTATUS SetInterface(std::uint8_t, std::uint8_t) override { return STATUS_SUCCESS; }
    void ResetPipe(std::uint8_t) override {}
    // Needs a buffer of at least kInSent bytes; the slots ask for 336 per packet, so each capture
    // packet completes short, at 288.
    usbsim::IsoInResult IsochronousIn(std::uint8_t, std::uint32_t frame, unsigned,
                                      std::span<std::uint8_t> buffer) override {
        std::memset(buffer.data(), static_cast<int>(frame & 0xFF), kInSent);
        return {kInSent, USBD_STATUS_SUCCESS};
    }
    USBD_STATUS IsochronousOut(std::uint8_t, std::uint32_t, unsigned,
                               std::span<const std::uint8_t> data) override {
        received_ += data.size();
        return USBD_STATUS_SUCCESS;
    }
    usbsim::InterruptOutcome InterruptOut(std::uint8_t, std::span<const std::uint8_t>) override {
        return usbsim::InterruptOutcome::Ack();
    }

private:
    std::uint64_t received_ = 0;
};

// Holds a reference to the device that arrived, which is how the benchmark gets from attaching the
// model to submitting transfers on it.
class KeepDevice final : public kernel::usb::BusListener {
public:
    void DeviceArrived(std::shared_ptr<kernel::usb::BusDevice> d) override { device = d; }
    void DeviceRemoved(kernel::usb::BusDevice*, bool) override {}
    std::shared_ptr<kernel::usb::BusDevice> device;
};

// The frame thread's CPU clock, learnt from inside a completion routine (which runs there).
// (Clock ids of threads are negative numbers, so a flag says when it is known.)
std::atomic<bool> gFrameThreadClockKnown{false};
std::atomic<clockid_t> gFrameThreadClock{0};
std::atomic<int> gFailedTransfers{0};

// Joins whole seconds and nanoseconds: 2 s and 500,000,000 ns give 2.5.
double ThreadCpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One transfer slot of a stream: its URB, its buffer, and where it starts next.
class Slot {
public:
    // High speed has eight microframes per frame and each gets one packet: 6 frames make 48
    // packets, and an IN buffer of 48 * 336 = 16128 bytes. The URB size is rounded up to whole
    // 64-bit words, which also align its pointer fields. The later initializers read packets_ and
    // packetLength_, so those must stay declared first.
    Slot(std::uint8_t endpoint, std::uint32_t frames)
        : endpoint_(endpoint),
          packets_(frames * 8),
          packetLength_(USB_ENDPOINT_DIRECTION_IN(endpoint) ? kInPacket : kOutPacket),
          urb_((GetIsoUrbSize(packets_) + 7) / 8),
          buffer_(packets_ * packetLength_, 0) {}

    // Fills the URB and submits it with a completion routine that calls Submit again, so one call
    // keeps the slot streaming until it is cancelled. The routine holds this and a reference to
    // the device, so both must stay in place until the last completion has run.
    void Submit(kernel::usb::BusDevice& device, std::uint32_t startFrame,
                std::uint32_t framesAhead) {
        auto* u = reinterpret_cast<URB_ISOCH_TRANSFER*>(urb_.data());
        // The same URB serves every round; clearing it keeps results of the last transfer out of
        // the next request.
        std::memset(u, 0, GetIsoUrbSize(packets_));
        u->Hdr.Length = static_cast<std::uint16_t>(GetIsoUrbSize(packets_));
        u->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        u->PipeHandle = kernel::usb::PipeHandleForEndpoint(endpoint_);
        // The ASAP flag is left out, so the transfer is bound to the StartFrame given below.
        u->TransferFlags = USB_ENDPOINT_DIRECTION_IN(endpoint_) ? USBD_TRANSFER_DIRECTION_IN : 0;
        u->TransferBuffer = buffer_.data();
        u->TransferBufferLength = static_cast<std::uint32_t>(buffer_.size());
        u->StartFrame = startFrame;
        u->NumberOfPackets = packets_;
        for (std::uint32_t k = 0; k < packets_; ++k) {
            // Packets lie at a fixed stride whatever length they really carry: IN packet 3 starts
            // at byte 1008.
            IsoPacketAt(u, k)->Offset = k * packetLength_;
            IsoPacketAt(u, k)->Length = packetLength_;
        }
        device.SubmitIsochronous(u, [this, &device, startFrame, framesAhead](NTSTATUS status) {
            if (!gFrameThreadClockKnown.load(std::memory_order_relaxed)) {
                clockid_t clock;
                if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
                    // The clock id is stored before the flag, so a thread that sees the flag set
                    // also reads a valid id.
                    gFrameThreadClock = clock;
                    gFrameThreadClockKnown = true;
                }
            }
            // Cancellation or loss of the device ends the chain here; other failures are counted
            // and the stream goes on.
            if (status == STATUS_CANCELLED || status == STATUS_NO_SUCH_DEVICE) return;
            if (!NT_SUCCESS(status)) ++gFailedTransfers;
            // The next start is reckoned from the last start frame, not from the current time, so
            // a late completion does not shift the schedule.
            Submit(device, startFrame + framesAhead, framesAhead);
        });
    }

private:
    const std::uint8_t endpoint_;
    const std::uint32_t packets_;
    const std::uint32_t packetLength_;
    std::vector<std::uint64_t> urb_;
    std::vector<std::uint8_t> buffer_;
};

// CPU seconds per frame of copying one frame's worth of stream bytes.
double MemcpySecondsPerFrame(std::size_t bytesPerFrame) {
    std::vector<std::uint8_t> from(bytesPerFrame, 1), to(bytesPerFrame);
    constexpr int kRounds = 200000;
    const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < kRounds; ++i) {
        // Changing a source byte each round, with the two barriers below, keeps the compiler from
        // dropping or merging the copies.
        from[static_cast<std::size_t>(i) % bytesPerFrame] = static_cast<std::uint8_t>(i);
        std::memcpy(to.data(), from.data(), bytesPerFrame);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return (ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / kRounds;
}

// Brings up clock, controller and device, queues eight self-renewing transfers, then sleeps while
// the frame thread works and compares that thread's CPU time with the memcpy figure.
void BM_FrameThreadWhileStreaming(benchmark::State& state) {
    const auto framesPerTransfer = static_cast<std::uint32_t>(state.range(0));
    // Eight microframes of 288 + 240 bytes: 4224 bytes per frame.
    const std::size_t bytesPerFrame = 8 * (kInSent + kOutPacket);
    const double memcpyPerFrame = MemcpySecondsPerFrame(bytesPerFrame);

    if (!machine::StartClock(machine::ClockMode::Real)) {
        state.SkipWithError("other machine threads are running");
        return;
    }
    // The function runs once per argument, each time with a new controller. A flag left set would
    // end the wait below with the clock id of the previous run.
    gFrameThreadClockKnown = false;
    gFailedTransfers = 0;
    KeepDevice listener;
    auto model = std::make_shared<StreamingDevice>();
    // Slots and listener are declared outside the controller's block and so outlive it;
    // completions use both the slots and the device.
    std::vector<std::unique_ptr<Slot>> slots;
    {
        usbsim::HostController controller(listener);
        // The order matters: listener.device is filled by DeviceArrived, so it may be used only
        // once Attach has succeeded.
        if (controller.Start() != STATUS_SUCCESS || controller.Attach(model, 0) != STATUS_SUCCESS ||
            listener.device->SelectConfiguration(1) != STATUS_SUCCESS ||
            listener.device->SelectInterface(0, 1) != STATUS_SUCCESS) {
            state.SkipWithError("the device did not come up");
            controller.Shutdown();
            machine::StopClock();
            return;
        }
        kernel::usb::BusDevice& device = *listener.device;
        // Starting 20 frames ahead leaves about 20 ms to queue all the transfers before the first
        // is due.
        const std::uint32_t first = usbsim::CurrentFrameNumber() + 20;
        // A slot comes round again after the other three: with 6 frames per transfer the slots
        // start at first, +6, +12 and +18, and the first one returns at +24, leaving no gap.
        const std::uint32_t ahead = kInFlight * framesPerTransfer;
        for (std::uint8_t endpoint : {kIn, kOut}) {
            for (int i = 0; i < kInFlight; ++i) {
                slots.push_back(std::make_unique<Slot>(endpoint, framesPerTransfer));
                // The slot is on the heap, so its address, captured by the completion routine,
                // survives growth of the vector.
                slots.back()->Submit(device, first + i * framesPerTransfer, ahead);
            }
        }
        while (!gFrameThreadClockKnown.load()) machine::Delay(machine::kTicksPerMillisecond);

        const clockid_t frameClock = gFrameThreadClock.load();
        // Measuring starts after the first completion, which leaves the setup work out of the
        // figure.
        const double cpuStart = ThreadCpuSeconds(frameClock);
        const std::uint32_t frameStart = usbsim::CurrentFrameNumber();
        // Each iteration is only a 20 ms wait; 30 of them cover about 600 frames.
        for (auto _ : state) machine::Delay(20 * machine::kTicksPerMillisecond);
        const double cpu = ThreadCpuSeconds(frameClock) - cpuStart;
        const double frames = usbsim::CurrentFrameNumber() - frameStart;

        // Both readings are taken before this, while the frame thread still exists and before the
        // work of cancelling transfers could be counted.
        controller.Shutdown();
        const double perFrame = cpu / frames;
        state.counters["frame_thread_us_per_frame"] = perFrame * 1e6;
        // A frame lasts 1 ms, so 50 us of CPU time per frame is 5 % of a core.
        state.counters["frame_thread_core_pct"] = perFrame / 1e-3 * 100.0;
        state.counters["memcpy_us_per_frame"] = memcpyPerFrame * 1e6;
        state.counters["ratio_to_memcpy"] = perFrame / memcpyPerFrame;
        state.counters["failed_transfers"] = gFailedTransfers.load();
    }
    machine::StopClock();
}

// The count is fixed and real time is used because the benchmark thread mostly sleeps, so its own
// CPU time says nothing about the load.
BENCHMARK(BM_FrameThreadWhileStreaming)
    ->ArgName("frames_per_transfer")
    ->Arg(1)
    ->Arg(6)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
