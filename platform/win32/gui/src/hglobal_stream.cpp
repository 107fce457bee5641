// The stream over a global memory block (CreateStreamOnHGlobal).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/gui/objidl.h"
#include "platform/win32/gui/src/global_memory.h"
#include "platform/win32/gui/winbase_global.h"

namespace gui {
namespace {

constexpr ULONGLONG kMaxStreamSize = 0xFFFFFFFFull;

// What a stream and its clones share: the block, its logical size and the ownership. The block
// goes with the last stream when the streams own it.
struct SharedBlock {
    std::mutex lock;
    HGLOBAL block;
    ULONGLONG size;
    bool deleteOnRelease;

    SharedBlock(HGLOBAL b, ULONGLONG s, bool owned) : block(b), size(s), deleteOnRelease(owned) {}
    ~SharedBlock() {
        if (deleteOnRelease) GlobalFree(block);
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
};

// The block's bytes while locked.
class Locked {
public:
    explicit Locked(HGLOBAL block)
        : block_(block), bytes_(static_cast<unsigned char*>(GlobalLock(block))) {}
    ~Locked() {
        if (bytes_) GlobalUnlock(block_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    unsigned char* bytes() const { return bytes_; }

private:
    HGLOBAL block_;
    unsigned char* bytes_;
};

class HGlobalStream final : public IStream {
public:
    HGlobalStream(std::shared_ptr<SharedBlock> shared, ULONGLONG position)
        : shared_(std::move(shared)), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) return E_POINTER;
        if (id == IID_IUnknown || id == IID_ISequentialStream || id == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        if (!buffer) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(shared_->lock);
        ULONG done = 0;
        if (position_ < shared_->size && count > 0) {
            done = static_cast<ULONG>(std::min<ULONGLONG>(count, shared_->size - position_));
            Locked bytes(shared_->block);
            if (!bytes.bytes()) return STG_E_INVALIDHANDLE;
            std::memcpy(buffer, bytes.bytes() + position_, done);
            position_ += done;
        }
        if (read) *read = done;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        if (!buffer) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(shared_->lock);
        if (written) *written = 0;
        if (count == 0) return S_OK;
        const ULONGLONG end = position_ + count;
        if (end > shared_->size) {
            const HRESULT grown = Resize(end);
            if (FAILED(grown)) return grown;
        }
        Locked bytes(shared_->block);
        if (!bytes.bytes()) return STG_E_INVALIDHANDLE;
        std::memcpy(bytes.bytes() + position_, buffer, count);
        position_ = end;
        if (written) *written = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(shared_->lock);
        LONGLONG base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<LONGLONG>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<LONGLONG>(shared_->size);
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // Both terms are far from the 64-bit limits: positions stay below 4 GiB.
        if (move.QuadPart < -base || move.QuadPart > static_cast<LONGLONG>(kMaxStreamSize) - base)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) override {
        std::lock_guard guard(shared_->lock);
        return Resize(newSize.QuadPart);
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (!target) return STG_E_INVALIDPOINTER;
        // The bytes are taken out first: the target may be this stream or one of its clones.
        std::vector<unsigned char> bytes;
        {
            std::lock_guard guard(shared_->lock);
            const ULONGLONG left = position_ < shared_->size ? shared_->size - position_ : 0;
            const ULONGLONG n = std::min(count.QuadPart, left);
            if (n > 0) {
                try {
                    bytes.resize(static_cast<std::size_t>(n));
                } catch (const std::bad_alloc&) {
                    return STG_E_INSUFFICIENTMEMORY;
                }
                Locked block(shared_->block);
                if (!block.bytes()) return STG_E_INVALIDHANDLE;
                std::memcpy(bytes.data(), block.bytes() + position_, bytes.size());
                position_ += n;
            }
        }
        ULONG done = 0;
        const HRESULT result =
            bytes.empty() ? S_OK
                          : target->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
        if (read) read->QuadPart = bytes.size();
        if (written) written->QuadPart = done;
        return result;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD statFlags) override {
        if (!statistics) return STG_E_INVALIDPOINTER;
        if (statFlags != STATFLAG_DEFAULT && statFlags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        std::lock_guard guard(shared_->lock);
        *statistics = STATSTG{};
        statistics->pwcsName = nullptr;  // a memory stream has no name
        statistics->type = STGTY_STREAM;
        statistics->cbSize.QuadPart = shared_->size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override {
        if (!copy) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(shared_->lock);
        *copy = new (std::nothrow) HGlobalStream(shared_, position_);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~HGlobalStream() = default;

    // With the shared lock held.
    HRESULT Resize(ULONGLONG size) {
        if (size > kMaxStreamSize || !ResizeGlobalBlock(shared_->block, static_cast<SIZE_T>(size)))
            return STG_E_MEDIUMFULL;
        shared_->size = size;
        return S_OK;
    }

    std::shared_ptr<SharedBlock> shared_;
    ULONGLONG position_;
    std::atomic<ULONG> references_{1};
};

}  // namespace
}  // namespace gui

extern "C" {

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    const bool ownBlock = !block;
    if (ownBlock) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block) return E_OUTOFMEMORY;
    } else if (!gui::IsGlobalBlock(block)) {
        return E_INVALIDARG;
    }
    // Everything is made before the stream takes the block over, so that a failure leaves the
    // caller's block as it was.
    std::shared_ptr<gui::SharedBlock> shared;
    try {
        shared = std::make_shared<gui::SharedBlock>(block, GlobalSize(block), false);
    } catch (const std::bad_alloc&) {
    }
    gui::HGlobalStream* made = shared ? new (std::nothrow) gui::HGlobalStream(shared, 0) : nullptr;
    if (!made) {
        if (ownBlock) GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    shared->deleteOnRelease = deleteOnRelease != FALSE;
    *stream = made;
    return S_OK;
}

}  // extern "C"
