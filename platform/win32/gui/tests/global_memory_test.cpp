// Global memory blocks with the system's return conventions.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/errors.h"
#include "platform/win32/gui/winbase_global.h"
#include "platform/win32/last_error.h"

namespace {

TEST(GlobalMemoryTest, MovableBlockLocksAndUnlocks) {
    HGLOBAL block = GlobalAlloc(GHND, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 100u);

    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), block);  // the handle of a movable block is no address
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;  // GMEM_ZEROINIT
    std::memset(bytes, 0x5A, 100);
    EXPECT_EQ(GlobalLock(block), bytes);  // a second lock

    EXPECT_TRUE(GlobalUnlock(block));  // still locked once
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_FALSE(GlobalUnlock(block));  // the last lock: FALSE with no error
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    SetLastError(0);
    EXPECT_FALSE(GlobalUnlock(block));  // not locked
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    bytes = static_cast<unsigned char*>(GlobalLock(block));
    EXPECT_EQ(bytes[99], 0x5A);  // the bytes stayed
    // A locked block may be freed.
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, FixedBlockIsItsAddress) {
    HGLOBAL block = GlobalAlloc(GPTR, 16);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(block);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(bytes[i], 0);
    bytes[15] = 7;
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_TRUE(GlobalUnlock(block));  // no lock count: always TRUE
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_EQ(GlobalSize(block), 16u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, EmptyMovableBlockIsDiscarded) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(block, nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISCARDED));
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, HandlesThatAreNoBlocks) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(GlobalFree(block), nullptr);
    int local = 0;
    for (HGLOBAL stale : {block, static_cast<HGLOBAL>(&local)}) {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(stale), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(GlobalUnlock(stale));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GlobalSize(stale), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GlobalFree(stale), stale);  // a failed free hands the handle back
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemoryTest, RefusedAllocations) {
    struct Case {
        const char* what;
        UINT flags;
        SIZE_T bytes;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown flag", GMEM_MOVEABLE | 0x0004u, 16, ERROR_INVALID_PARAMETER},
        {"larger than any block", GMEM_MOVEABLE, ~SIZE_T{0}, ERROR_NOT_ENOUGH_MEMORY},
        {"fixed, larger than any block", GMEM_FIXED, (SIZE_T{1} << 32) + 1,
         ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(GlobalAlloc(c.flags, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The system's obsolete flags are taken and ignored.
    HGLOBAL shared = GlobalAlloc(GMEM_MOVEABLE | 0x2000u | 0x0020u, 4);
    EXPECT_NE(shared, nullptr);
    EXPECT_EQ(GlobalFree(shared), nullptr);
}

}  // namespace
