// Global memory blocks: GlobalAlloc and the calls on its blocks.
#include "platform/win32/gui/src/global_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32/errors.h"
#include "platform/win32/gui/winbase_global.h"
#include "platform/win32/last_error.h"

namespace gui {
namespace {

// Flags the system no longer acts on: GMEM_NOCOMPACT, GMEM_NODISCARD, GMEM_DISCARDABLE and
// GMEM_SHARE (GMEM_DDESHARE).
constexpr UINT kIgnoredFlags = 0x0010u | 0x0020u | 0x0100u | 0x2000u;
constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | kIgnoredFlags;
constexpr SIZE_T kMaxBlockSize = SIZE_T{1} << 32;

struct Block {
    unsigned char* data;  // null for a discarded block
    SIZE_T size;
    unsigned locks;
    bool movable;
};

struct Blocks {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, Block> byHandle;
    // A movable block's handle is no address: a value with bit 2 set (an allocation's address
    // never has it), counting up and never reused.
    std::uintptr_t nextMovable = 0x000A0004;
};

Blocks& TheBlocks() {
    static Blocks* blocks = new Blocks();  // never destroyed: blocks may be freed at exit
    return *blocks;
}

std::uintptr_t KeyOf(HGLOBAL block) {
    return reinterpret_cast<std::uintptr_t>(block);
}

// The block, with the registry locked by the caller; null (and the last error set) for none.
Block* Find(Blocks& blocks, HGLOBAL handle) {
    const auto it = blocks.byHandle.find(KeyOf(handle));
    if (it == blocks.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

bool IsGlobalBlock(HGLOBAL handle) {
    Blocks& blocks = TheBlocks();
    std::lock_guard guard(blocks.lock);
    return blocks.byHandle.count(KeyOf(handle)) != 0;
}

bool ResizeGlobalBlock(HGLOBAL handle, SIZE_T bytes) {
    Blocks& blocks = TheBlocks();
    std::lock_guard guard(blocks.lock);
    const auto it = blocks.byHandle.find(KeyOf(handle));
    if (it == blocks.byHandle.end() || bytes > kMaxBlockSize) return false;
    Block& block = it->second;
    if (!block.movable) {
        if (bytes > block.size) return false;
        block.size = bytes;
        return true;
    }
    auto* data = static_cast<unsigned char*>(std::realloc(block.data, bytes ? bytes : 1));
    if (!data) return false;
    if (bytes > block.size || !block.data) {
        const SIZE_T kept = block.data ? block.size : 0;
        std::memset(data + kept, 0, bytes - kept);
    }
    block.data = data;
    block.size = bytes;
    return true;
}

}  // namespace gui

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~gui::kKnownFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes > gui::kMaxBlockSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const bool movable = (flags & GMEM_MOVEABLE) != 0;
    unsigned char* data = nullptr;
    if (bytes > 0 || !movable) {
        const SIZE_T allocated = bytes ? bytes : 1;
        data = static_cast<unsigned char*>((flags & GMEM_ZEROINIT) ? std::calloc(allocated, 1)
                                                                   : std::malloc(allocated));
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    gui::Blocks& blocks = gui::TheBlocks();
    std::lock_guard guard(blocks.lock);
    const std::uintptr_t handle =
        movable ? blocks.nextMovable : reinterpret_cast<std::uintptr_t>(data);
    try {
        blocks.byHandle.emplace(handle, gui::Block{data, bytes, 0, movable});
    } catch (const std::bad_alloc&) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (movable) blocks.nextMovable += 8;
    return reinterpret_cast<HGLOBAL>(handle);
}

LPVOID WINAPI GlobalLock(HGLOBAL handle) {
    gui::Blocks& blocks = gui::TheBlocks();
    std::lock_guard guard(blocks.lock);
    gui::Block* block = gui::Find(blocks, handle);
    if (!block) return nullptr;
    if (!block->movable) return block->data;
    if (!block->data) {
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
    gui::Blocks& blocks = gui::TheBlocks();
    std::lock_guard guard(blocks.lock);
    gui::Block* block = gui::Find(blocks, handle);
    if (!block) return FALSE;
    if (!block->movable) return TRUE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL handle) {
    gui::Blocks& blocks = gui::TheBlocks();
    std::lock_guard guard(blocks.lock);
    const gui::Block* block = gui::Find(blocks, handle);
    return block ? block->size : 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    gui::Blocks& blocks = gui::TheBlocks();
    std::lock_guard guard(blocks.lock);
    const auto it = blocks.byHandle.find(gui::KeyOf(handle));
    if (it == blocks.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return handle;
    }
    std::free(it->second.data);
    blocks.byHandle.erase(it);
    return nullptr;
}

}  // extern "C"
