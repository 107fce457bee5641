#include "tools/asio-host/host_callbacks.h"

#include <array>
#include <atomic>
#include <utility>

namespace asiohost {
namespace {

std::atomic<CallbackTarget*> gTargets[kMaxHosts];

template <int N>
struct Trampoline {
    static void BufferSwitch(AsioLong half, ASIOBool directProcess) {
        if (CallbackTarget* target = gTargets[N].load(std::memory_order_acquire))
            target->OnBufferSwitch(half, directProcess, nullptr);
    }
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, AsioLong half, ASIOBool directProcess) {
        if (CallbackTarget* target = gTargets[N].load(std::memory_order_acquire))
            target->OnBufferSwitch(half, directProcess, time);
        return nullptr;
    }
    static void SampleRateDidChange(ASIOSampleRate rate) {
        if (CallbackTarget* target = gTargets[N].load(std::memory_order_acquire))
            target->OnSampleRateChanged(rate);
    }
    static AsioLong Message(AsioLong selector, AsioLong value, void* message, double* opt) {
        CallbackTarget* target = gTargets[N].load(std::memory_order_acquire);
        return target ? target->OnMessage(selector, value, message, opt) : 0;
    }
};

template <int... N>
constexpr std::array<ASIOCallbacks, kMaxHosts> MakeTable(std::integer_sequence<int, N...>) {
    return {ASIOCallbacks{&Trampoline<N>::BufferSwitch, &Trampoline<N>::SampleRateDidChange,
                          &Trampoline<N>::Message, &Trampoline<N>::BufferSwitchTimeInfo}...};
}

// Not const: the driver is handed a non-const pointer, as the interface declares it.
std::array<ASIOCallbacks, kMaxHosts> gTable =
    MakeTable(std::make_integer_sequence<int, kMaxHosts>());

}  // namespace

ASIOCallbacks* ClaimCallbacks(CallbackTarget* target) {
    for (int i = 0; i < kMaxHosts; ++i) {
        CallbackTarget* expected = nullptr;
        if (gTargets[i].compare_exchange_strong(expected, target, std::memory_order_acq_rel))
            return &gTable[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

void ReleaseCallbacks(ASIOCallbacks* callbacks) {
    if (!callbacks) return;
    const std::ptrdiff_t i = callbacks - gTable.data();
    if (i >= 0 && i < kMaxHosts) gTargets[i].store(nullptr, std::memory_order_release);
}

}  // namespace asiohost
