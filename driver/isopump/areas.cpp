// The shared areas: the status block, made when the device is added, and the stream areas
// (record buffers, both playback rings, the capture data pool), made at the first buffer
// registration; all of them released only when the device object goes.
#include "driver/isopump/isopump.h"

namespace isopump {
namespace {

// Physical pages below 4 GiB for `bytes`, mapped into system space and zeroed.
NTSTATUS CreateArea(std::size_t bytes, PMDL* mdl, PUCHAR* system) {
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = 0xFFFFFFFF;
    PMDL pages = MmAllocatePagesForMdl(low, high, skip, bytes);
    if (!pages) return STATUS_INSUFFICIENT_RESOURCES;
    if (MmGetMdlByteCount(pages) < bytes) {
        MmFreePagesFromMdl(pages);
        IoFreeMdl(pages);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PVOID address = (pages->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
                        ? pages->MappedSystemVa
                        : MmMapLockedPagesSpecifyCache(pages, KernelMode, MmCached, nullptr, FALSE,
                                                       NormalPagePriority);
    if (!address) {
        MmFreePagesFromMdl(pages);
        IoFreeMdl(pages);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(address, bytes);
    *mdl = pages;
    *system = static_cast<PUCHAR>(address);
    return STATUS_SUCCESS;
}

void ReleaseArea(PMDL* mdl, PUCHAR* system) {
    if (!*mdl) return;
    if (*system) MmUnmapLockedPages(*system, *mdl);
    MmFreePagesFromMdl(*mdl);
    IoFreeMdl(*mdl);
    *mdl = nullptr;
    *system = nullptr;
}

}  // namespace

NTSTATUS CreateAsioInfo(DeviceContext* ctx) {
    PUCHAR system = nullptr;
    NTSTATUS status = CreateArea(kAsioInfoBytes, &ctx->asioInfoMdl, &system);
    if (NT_SUCCESS(status)) ctx->asioInfo = reinterpret_cast<AsioInfo*>(system);
    return status;
}

NTSTATUS CreateStreamAreas(DeviceContext* ctx) {
    if (!ctx->captureDataPool) {
        auto* pool = static_cast<PUCHAR>(
            ExAllocatePoolWithTag(NonPagedPool, kCaptureDataPoolBytes, kPoolTag));
        if (!pool) return STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(pool, kCaptureDataPoolBytes);
        ctx->captureDataPool = pool;
    }
    struct {
        SharedArea* area;
        std::size_t bytes;
    } areas[] = {{&ctx->recordArea, kRecordBuffersBytes},
                 {&ctx->clippedRing, kClippedPlaybackRingBytes},
                 {&ctx->unclippedRing, kUnclippedPlaybackRingBytes}};
    for (auto& a : areas) {
        if (a.area->mdl) continue;
        NTSTATUS status = CreateArea(a.bytes, &a.area->mdl, &a.area->system);
        if (!NT_SUCCESS(status)) return status;  // what exists stays; the next call goes on
    }
    return STATUS_SUCCESS;
}

void ReleaseSharedAreas(DeviceContext* ctx) {
    ReleaseArea(&ctx->recordArea.mdl, &ctx->recordArea.system);
    PUCHAR asioInfo = reinterpret_cast<PUCHAR>(ctx->asioInfo);
    ReleaseArea(&ctx->asioInfoMdl, &asioInfo);
    ctx->asioInfo = nullptr;
    ReleaseArea(&ctx->clippedRing.mdl, &ctx->clippedRing.system);
    ReleaseArea(&ctx->unclippedRing.mdl, &ctx->unclippedRing.system);
    if (ctx->captureDataPool) {
        ExFreePoolWithTag(ctx->captureDataPool, kPoolTag);
        ctx->captureDataPool = nullptr;
    }
}

PVOID MapIntoCaller(PMDL mdl) {
    // A client's view: user access, cached, where the system chooses.
    return MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
}

}  // namespace isopump
