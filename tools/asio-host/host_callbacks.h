// The host's callbacks as the driver calls them: plain function pointers without a context
// argument. A small fixed table of trampolines gives each host in the process its own set, so
// several hosts (several driver objects) can stream at once.
#pragma once

#include "driver/asio/include/iasio.h"

namespace asiohost {

// What a host implements to receive its driver's calls. `time` is null for the plain buffer
// switch.
class CallbackTarget {
public:
    virtual void OnBufferSwitch(AsioLong half, ASIOBool directProcess, ASIOTime* time) = 0;
    virtual void OnSampleRateChanged(ASIOSampleRate rate) = 0;
    virtual AsioLong OnMessage(AsioLong selector, AsioLong value, void* message, double* opt) = 0;

protected:
    ~CallbackTarget() = default;
};

// Hosts that can stream at the same time in one process.
inline constexpr int kMaxHosts = 8;

// Claims a free set of callbacks that reach `target`; null when every set is taken. The set
// stays valid for the life of the process (the driver keeps its address).
ASIOCallbacks* ClaimCallbacks(CallbackTarget* target);
// Gives a set back. Only once the driver can no longer call it (its object is released): a
// call through a released set does nothing.
void ReleaseCallbacks(ASIOCallbacks* callbacks);

}  // namespace asiohost
