// Pool, memory descriptor lists and the mapping of their pages into system space and into
// client views. Pages are a memory file: every mapping of it is a separate view of the same
// bytes, and an unmapped view is really gone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/faults.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/ntddk.h"
#include "platform/kernel/src/irql.h"

namespace kernel {
namespace {

struct Pages {
    int fd = -1;
    std::size_t mappedBytes = 0;  // whole pages
    std::size_t userViews = 0;
};

struct View {
    PMDL mdl;
    std::size_t bytes;
};

struct MemoryState {
    std::mutex lock;
    std::unordered_map<PMDL, Pages> pages;
    std::unordered_map<void*, View> views;
    std::size_t poolAllocations = 0;
    int failPageAllocations = 0;
    int failUserMappings = 0;
};

MemoryState& Mem() {
    static auto* state = new MemoryState;  // lives until the process ends
    return *state;
}

std::size_t PageRound(std::size_t bytes) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

std::size_t OutstandingPoolAllocations() {
    std::lock_guard guard(Mem().lock);
    return Mem().poolAllocations;
}

std::size_t OutstandingPageAllocations() {
    std::lock_guard guard(Mem().lock);
    return Mem().pages.size();
}

std::size_t OutstandingViews() {
    std::lock_guard guard(Mem().lock);
    return Mem().views.size();
}

void FailNextPageAllocations(int count) {
    std::lock_guard guard(Mem().lock);
    Mem().failPageAllocations = count;
}

void FailNextUserMappings(int count) {
    std::lock_guard guard(Mem().lock);
    Mem().failUserMappings = count;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p) {
        std::lock_guard guard(Mem().lock);
        ++Mem().poolAllocations;
    }
    return p;
}

PVOID ExAllocatePool2(ULONGLONG, SIZE_T bytes, ULONG) {
    void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (p) {
        std::lock_guard guard(Mem().lock);
        ++Mem().poolAllocations;
    }
    return p;
}

void ExFreePoolWithTag(PVOID pointer, ULONG) {
    if (!pointer) {
        ReportFault("ExFreePoolWithTag of a null pointer");
        return;
    }
    {
        std::lock_guard guard(Mem().lock);
        --Mem().poolAllocations;
    }
    std::free(pointer);
}

void ExFreePool(PVOID pointer) { ExFreePoolWithTag(pointer, 0); }

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS,
                           SIZE_T totalBytes) {
    if (!CheckIrql(APC_LEVEL, "MmAllocatePagesForMdl")) return nullptr;
    MemoryState& m = Mem();
    {
        std::lock_guard guard(m.lock);
        if (m.failPageAllocations > 0) {
            --m.failPageAllocations;
            return nullptr;
        }
    }
    std::size_t bytes = PageRound(totalBytes);
    int fd = memfd_create("isopump-pages", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    auto* mdl = new MDL{};
    mdl->ByteCount = static_cast<ULONG>(totalBytes);
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    std::lock_guard guard(m.lock);
    m.pages[mdl] = Pages{fd, bytes, 0};
    return mdl;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE,
                                   PVOID, ULONG, ULONG) {
    MemoryState& m = Mem();
    std::unique_lock guard(m.lock);
    auto it = m.pages.find(mdl);
    if (it == m.pages.end()) {
        guard.unlock();
        ReportFault("MmMapLockedPagesSpecifyCache on an MDL without pages");
        return nullptr;
    }
    if (accessMode == KernelMode && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA))
        return mdl->MappedSystemVa;
    if (accessMode == UserMode && m.failUserMappings > 0) {
        --m.failUserMappings;
        return nullptr;
    }
    Pages& pages = it->second;
    int flags = MAP_SHARED;
    void* address = MAP_FAILED;
    if (accessMode == UserMode)  // clients may be 32-bit: keep their views low where we can
        address = mmap(nullptr, pages.mappedBytes, PROT_READ | PROT_WRITE, flags | MAP_32BIT,
                       pages.fd, 0);
    if (address == MAP_FAILED)
        address = mmap(nullptr, pages.mappedBytes, PROT_READ | PROT_WRITE, flags, pages.fd, 0);
    if (address == MAP_FAILED) return nullptr;
    m.views[address] = View{mdl, pages.mappedBytes};
    if (accessMode == KernelMode) {
        mdl->MappedSystemVa = address;
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    } else {
        ++pages.userViews;
    }
    return address;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, priority);
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    MemoryState& m = Mem();
    std::unique_lock guard(m.lock);
    auto view = m.views.find(baseAddress);
    if (view == m.views.end() || view->second.mdl != mdl) {
        guard.unlock();
        ReportFault("MmUnmapLockedPages of an address that is not a view of the MDL");
        return;
    }
    munmap(baseAddress, view->second.bytes);
    m.views.erase(view);
    if (baseAddress == mdl->MappedSystemVa && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
        mdl->MappedSystemVa = nullptr;
        mdl->MdlFlags &= static_cast<SHORT>(~MDL_MAPPED_TO_SYSTEM_VA);
    } else {
        auto pages = m.pages.find(mdl);
        if (pages != m.pages.end() && pages->second.userViews > 0) --pages->second.userViews;
    }
}

void MmFreePagesFromMdl(PMDL mdl) {
    MemoryState& m = Mem();
    std::unique_lock guard(m.lock);
    auto it = m.pages.find(mdl);
    if (it == m.pages.end()) {
        guard.unlock();
        ReportFault("MmFreePagesFromMdl of an MDL without pages");
        return;
    }
    bool mapped = it->second.userViews > 0 || (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    close(it->second.fd);
    m.pages.erase(it);
    if (mapped) {
        guard.unlock();
        ReportFault("pages were freed while a view of them was still mapped");
    }
}

void IoFreeMdl(PMDL mdl) { delete mdl; }

}  // extern "C"
