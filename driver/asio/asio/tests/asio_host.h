// A minimal ASIO host for driver objects on the simulated machine (virtual time, the real
// kernel driver, a virtual mixer): the callbacks a host hands to createBuffers, and a fixture
// that creates driver objects through the class factory, sets up their buffers and streams.
//
// The callbacks are plain functions, so what they record is process-wide; each test starts
// from a clean record. Hooks run on the streaming thread inside the buffer switch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/asio/asio/asio_class.h"
#include "driver/asio/asio/class_factory.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/include/iasio.h"

namespace asiotest {

// What the host's callbacks saw.
class HostRecord {
public:
    // Runs at every buffer switch, on the streaming thread, before the switch is counted; with
    // the time information when the host asked for it.
    using SwitchHook = std::function<void(AsioLong half, const ASIOTime* time)>;

    void Clear() {
        std::lock_guard guard(lock_);
        hook_ = nullptr;
        resetTicks_.clear();
        switches.store(0);
        supportsTimeInfo.store(false);
    }
    void SetSwitchHook(SwitchHook hook) {
        std::lock_guard guard(lock_);
        hook_ = std::move(hook);
    }
    SwitchHook Hook() {
        std::lock_guard guard(lock_);
        return hook_;
    }
    void AddReset(DWORD tick) {
        std::lock_guard guard(lock_);
        resetTicks_.push_back(tick);
    }
    // The tick counts at which the driver asked for a reset.
    std::vector<DWORD> ResetTicks() {
        std::lock_guard guard(lock_);
        return resetTicks_;
    }
    int Resets() { return static_cast<int>(ResetTicks().size()); }

    std::atomic<int> switches{0};
    // The host's answer to kAsioSupportsTimeInfo.
    std::atomic<bool> supportsTimeInfo{false};

private:
    std::mutex lock_;
    SwitchHook hook_;
    std::vector<DWORD> resetTicks_;
};

inline HostRecord& Host() {
    static HostRecord* record = new HostRecord();
    return *record;
}

inline void OnSwitch(AsioLong half, const ASIOTime* time) {
    if (HostRecord::SwitchHook hook = Host().Hook()) hook(half, time);
    Host().switches.fetch_add(1);
}

inline void BufferSwitch(AsioLong half, ASIOBool) {
    OnSwitch(half, nullptr);
}

inline ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, AsioLong half, ASIOBool) {
    OnSwitch(half, params);
    return params;
}

inline void SampleRateDidChange(ASIOSampleRate) {}

inline AsioLong AsioMessage(AsioLong selector, AsioLong, void*, double*) {
    switch (selector) {
        case kAsioResetRequest:
            Host().AddReset(GetTickCount());
            return 1;
        case kAsioSupportsTimeInfo:
            return Host().supportsTimeInfo.load() ? 1 : 0;
        default:
            return 0;
    }
}

// The host's callbacks, and the same without a message callback (a host that cannot be
// asked for a reset).
inline ASIOCallbacks gCallbacks{BufferSwitch, SampleRateDidChange, AsioMessage,
                                BufferSwitchTimeInfo};
inline ASIOCallbacks gCallbacksWithoutMessages{BufferSwitch, SampleRateDidChange, nullptr,
                                               BufferSwitchTimeInfo};

// The text of a log line. Lines arrive whole, but the statistics report's bare fragments may
// come right before or after one: tests look for the text.
inline std::string LogText(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Where a text occurs in the log from `from` on, skipping places where it goes on with a digit
// (a line ending in logging ID 1 is not one ending in 12).
inline std::size_t FindText(const std::string& log, const std::string& text, std::size_t from = 0) {
    for (std::size_t at = log.find(text, from); at != std::string::npos;
         at = log.find(text, at + 1)) {
        const std::size_t end = at + text.size();
        if (end == log.size() || log[end] < '0' || log[end] > '9') return at;
    }
    return std::string::npos;
}
inline int CountText(const std::string& log, const std::string& text) {
    int count = 0;
    for (std::size_t at = FindText(log, text); at != std::string::npos;
         at = FindText(log, text, at + text.size()))
        ++count;
    return count;
}

class AsioStreamingTest : public controltest::MixerMachineTest {
protected:
    static constexpr int kInputs = 12;
    static constexpr int kOutputs = 10;

    void SetUp() override {
        MixerMachineTest::SetUp();
        Host().Clear();
    }
    void TearDown() override {
        Host().SetSwitchHook(nullptr);
        if (HasFailure()) {
            // The end of the driver's log, to show what the thread did.
            const std::string text = log_->Text();
            const std::size_t from = text.size() > 12000 ? text.size() - 12000 : 0;
            std::printf("--- log (last part) ---\n%s\n---\n", text.substr(from).c_str());
        }
        for (IASIO* driver : drivers_) driver->Release();
        drivers_.clear();
        // Every driver object is gone (a handle of the test's own may keep the monitor running).
        EXPECT_EQ(marlasio::CBaseObject::ObjectsActive(), 0);
        MixerMachineTest::TearDown();
        Host().Clear();
    }

    // A driver object made through the class factory, as a host makes one; released at the
    // end of the test unless the test releases it first.
    IASIO* CreateDriver() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(marlasio::GetClassObject(marlasio::kMarlAsioClassId, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
                  S_OK);
        if (!factory) return nullptr;
        IASIO* driver = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, marlasio::kMarlAsioClassId,
                                          reinterpret_cast<void**>(&driver)),
                  S_OK);
        factory->Release();
        if (driver) drivers_.push_back(driver);
        return driver;
    }
    void Release(IASIO* driver) {
        drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), driver), drivers_.end());
        EXPECT_EQ(driver->Release(), 0u);
    }

    // Buffers for every input and output channel, of the size the driver prefers.
    ASIOError CreateBuffers(IASIO* driver, ASIOCallbacks* callbacks = &gCallbacks) {
        AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        int n = 0;
        for (int c = 0; c < kInputs; ++c) buffers_[n++] = ASIOBufferInfo{ASIOTrue, c, {}};
        for (int c = 0; c < kOutputs; ++c) buffers_[n++] = ASIOBufferInfo{ASIOFalse, c, {}};
        return driver->createBuffers(buffers_, n, preferred, callbacks);
    }
    // init, createBuffers and start, then the first buffer switch.
    void StartStreaming(IASIO* driver, ASIOCallbacks* callbacks = &gCallbacks) {
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        ASSERT_EQ(CreateBuffers(driver, callbacks), ASE_OK);
        const int before = Host().switches.load();
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(WaitForSwitches(before + 1));
    }
    static bool WaitForSwitches(int count, DWORD timeoutMs = 5000) {
        return WaitFor([&] { return Host().switches.load() >= count; }, timeoutMs);
    }
    // The host's output buffer of a channel's half (after CreateBuffers).
    float* Output(int channel, AsioLong half) const {
        return static_cast<float*>(buffers_[kInputs + channel].buffers[half]);
    }

    // The logging ID of the newest streaming thread.
    int LoggingId() const {
        const std::string marker = "Begin ASIO kernel streaming thread; logging ID: ";
        const std::string text = log_->Text();
        const std::size_t at = text.rfind(marker);
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + marker.size()));
    }
    // Lines with the text in the log so far, and a wait for them.
    int Count(const std::string& text) const { return CountText(log_->Text(), text); }
    bool WaitForLine(const std::string& text, int count = 1, DWORD timeoutMs = 5000) const {
        return WaitFor([&] { return Count(text) >= count; }, timeoutMs);
    }

    std::vector<IASIO*> drivers_;
    ASIOBufferInfo buffers_[kInputs + kOutputs] = {};
};

}  // namespace asiotest
