// What the kernel's memory services have handed out and not taken back, for leak checks in
// tests, and failures a test can inject.
#pragma once

#include <cstddef>

namespace kernel {

std::size_t OutstandingPoolAllocations();
std::size_t OutstandingPageAllocations();
std::size_t OutstandingViews();

// The next `count` page allocations (MmAllocatePagesForMdl) fail.
void FailNextPageAllocations(int count);
// The next `count` mappings into a client (UserMode) fail.
void FailNextUserMappings(int count);

}  // namespace kernel
