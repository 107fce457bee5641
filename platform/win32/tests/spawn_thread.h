// A test's lambda run as a thread of the machine through CreateThread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/win32/sync.h"

namespace win32sim::fixtures {

inline HANDLE Spawn(std::function<DWORD()> body) {
    auto* heap = new std::function<DWORD()>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* f = static_cast<std::function<DWORD()>*>(p);
            DWORD code = (*f)();
            delete f;
            return code;
        },
        heap, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    return thread;
}

}  // namespace win32sim::fixtures
