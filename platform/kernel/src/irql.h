// The current thread's IRQL, and a scope that runs code at DISPATCH_LEVEL.
#pragma once

#include "platform/kernel/ntddk.h"

namespace kernel {

// Reports a fault when the caller runs above `maximum` (the name says which service).
bool CheckIrql(KIRQL maximum, const char* service);

class DispatchLevelScope {
public:
    DispatchLevelScope() { KeRaiseIrql(DISPATCH_LEVEL, &old_); }
    ~DispatchLevelScope() { KeLowerIrql(old_); }
    DispatchLevelScope(const DispatchLevelScope&) = delete;
    DispatchLevelScope& operator=(const DispatchLevelScope&) = delete;

private:
    KIRQL old_;
};

}  // namespace kernel
