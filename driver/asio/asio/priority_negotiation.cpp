#include "driver/asio/asio/priority_negotiation.h"

#include "driver/asio/control/diag_log.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {

bool NegotiateElevatedPriority(DeviceWrapper* wrapper) {
    AsioInfoView info = GetAsioInfo(wrapper);
    if (!info) return false;
    bool ok = true;
    if (SharedView(info)->priorityOffsetKnown == 0) {
        HANDLE self = GetCurrentThread();
        if (!self) {
            uDebugLog(1, "Failed to get ASIO thread handle");
            return false;
        }
        for (int i = 0; i < kNegotiationSteps; ++i) {
            const int priority =
                (i % 2 == 0) ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_TIME_CRITICAL;
            if (!SetThreadPriority(self, priority))
                uDebugLog(1, "Failed to set ASIO thread priority");
            isopump::NegotiateThreadPriorityInput request{
                priority == THREAD_PRIORITY_TIME_CRITICAL ? 1u : 0u,
                i == kNegotiationSteps - 1 ? 1u : 0u};
            isopump::NegotiateThreadPriorityOutput answer{};
            uDebugLog(2, "Negotiating elevated priority: about to invoke ioctl");
            ok = WrappedDeviceIoControl(wrapper, isopump::kIoCtlNegotiateThreadPriority, &request,
                                        sizeof request, &answer, sizeof answer);
            if (!ok) {
                uDebugLog(2, "Negotiating elevated priority: failed, giving up");
                uDebugLog(1, "Bad result from negotiate thread priority IOCTL");
                break;
            }
            if (answer.needsRestart == 1) {
                uDebugLog(2, "Negotiating elevated priority: needs loop restart");
                i = 0;  // the restarted series runs steps 1 to 19
                continue;
            }
            if (i == kNegotiationSteps - 1)
                uDebugLog(2,
                          "Negotiating elevated priority: successfully found _KTHREAD.Priority at "
                          "offset: 0x%x",
                          answer.priorityOffset);
        }
    }
    if (SharedView(info)->priorityOffsetKnown != 0) {
        ok = WrappedDeviceIoControl(wrapper, isopump::kIoCtlSaveElevatedPriority, nullptr, 0,
                                    nullptr, 0);
        if (!ok) uDebugLog(2, "Saving elevated priority offset failed");
    }
    return ok;
}

}  // namespace marlasio
