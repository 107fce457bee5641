// The bytes the process's heap holds in use, for tests that look for growth: the sanitizers'
// count where one replaces the allocator, else the C library's (large blocks included).
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MARL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARL_SANITIZED_HEAP 1
#endif
#if defined(MARL_SANITIZED_HEAP)
// The sanitizers' runtime answers it (not every compiler ships the header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace win32sim::fixtures {

inline std::size_t HeapInUse() {
#if defined(MARL_SANITIZED_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped on their own
#endif
}

}  // namespace win32sim::fixtures
