#include "platform/kernel/src/irql.h"

#include <string>

#include "platform/kernel/faults.h"

namespace {
thread_local KIRQL tIrql = PASSIVE_LEVEL;
}

namespace kernel {

bool CheckIrql(KIRQL maximum, const char* service) {
    if (tIrql <= maximum) return true;
    ReportFault(std::string(service) + " called at IRQL " + std::to_string(tIrql) +
                " (at most " + std::to_string(maximum) + " allowed)");
    return false;
}

}  // namespace kernel

extern "C" {

KIRQL KeGetCurrentIrql() { return tIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < tIrql)
        kernel::ReportFault("KeRaiseIrql to " + std::to_string(newIrql) + " below the current " +
                            std::to_string(tIrql));
    *oldIrql = tIrql;
    tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tIrql)
        kernel::ReportFault("KeLowerIrql to " + std::to_string(newIrql) + " above the current " +
                            std::to_string(tIrql));
    tIrql = newIrql;
}

}  // extern "C"
