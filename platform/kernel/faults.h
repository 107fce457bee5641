// Faults the kernel detects in a driver: what would stop a real machine (waiting at
// DISPATCH_LEVEL, releasing a lock that is not held, leaking a mapping past the driver's
// cleanup). They are written to standard error and counted; the machine's tests require the
// count to stay 0. BRINDLEBOX_FAULT_ABORT=1 aborts at the first one instead.
#pragma once

#include <cstddef>
#include <string>

namespace kernel {

void ReportFault(const std::string& what);
std::size_t FaultCount();
std::string LastFault();
void ResetFaults();

}  // namespace kernel
