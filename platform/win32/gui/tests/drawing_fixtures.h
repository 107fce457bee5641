// Helpers for the drawing tests: pictures to draw on and probe, PNG images made with Cairo, a
// stream over bytes, and GDI+ started for a test.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/objidl.h"
#include "platform/win32/gui/src/cairo_ptr.h"

namespace gui_test {

// 0xAARRGGBB, premultiplied as Cairo stores it.
using Pixel = std::uint32_t;

inline std::uint32_t Alpha(Pixel p) {
    return p >> 24;
}
inline std::uint32_t Red(Pixel p) {
    return (p >> 16) & 0xFFu;
}
inline std::uint32_t Green(Pixel p) {
    return (p >> 8) & 0xFFu;
}
inline std::uint32_t Blue(Pixel p) {
    return p & 0xFFu;
}

// An ARGB32 picture filled with one premultiplied value.
inline gui::CairoSurface MakePicture(int width, int height, Pixel fill) {
    gui::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Pixel*>(data + y * stride);
        std::fill(row, row + width, fill);
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

inline Pixel PixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const Pixel*>(data + y * cairo_image_surface_get_stride(surface))[x];
}

// The columns (or rows) that hold a pixel other than `background`, within x0 <= x < x1 and
// y0 <= y < y1: first and last, or -1 when all are background.
struct InkSpan {
    int first = -1;
    int last = -1;
};

inline InkSpan InkColumns(cairo_surface_t* s, Pixel background, int x0, int y0, int x1, int y1) {
    InkSpan span;
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y)
            if (PixelAt(s, x, y) != background) {
                if (span.first < 0) span.first = x;
                span.last = x;
                break;
            }
    return span;
}

inline InkSpan InkRows(cairo_surface_t* s, Pixel background, int x0, int y0, int x1, int y1) {
    InkSpan span;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (PixelAt(s, x, y) != background) {
                if (span.first < 0) span.first = y;
                span.last = y;
                break;
            }
    return span;
}

// A PNG file of width x height whose pixel (x, y) is colour(x, y) as straight ARGB.
inline std::vector<unsigned char> MakePng(int width, int height,
                                          const std::function<std::uint32_t(int, int)>& colour) {
    gui::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Pixel*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            const std::uint32_t a = c >> 24;
            auto pre = [&](int shift) { return (((c >> shift) & 0xFFu) * a + 127u) / 255u; };
            row[x] = (a << 24) | (pre(16) << 16) | (pre(8) << 8) | pre(0);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(
        surface.get(),
        [](void* closure, const unsigned char* bytes, unsigned int length) {
            auto* out = static_cast<std::vector<unsigned char>*>(closure);
            out->insert(out->end(), bytes, bytes + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

// A read-only stream over a copy of some bytes, handing out at most `chunk` bytes a read (as
// streams may), that counts its references.
class ByteStream final : public IStream {
public:
    explicit ByteStream(std::vector<unsigned char> bytes, ULONG chunk = 1u << 20)
        : bytes_(std::move(bytes)), chunk_(chunk) {}

    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (id == IID_IUnknown || id == IID_ISequentialStream || id == IID_IStream) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        const std::size_t left = bytes_.size() - position_;
        const std::size_t n = std::min<std::size_t>({count, left, chunk_});
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (read != nullptr) *read = static_cast<ULONG>(n);
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPosition) override {
        const std::int64_t base = origin == STREAM_SEEK_SET ? 0
                                  : origin == STREAM_SEEK_CUR
                                      ? static_cast<std::int64_t>(position_)
                                      : static_cast<std::int64_t>(bytes_.size());
        const std::int64_t to = base + move.QuadPart;
        if (to < 0) return E_FAIL;
        position_ = std::min<std::size_t>(static_cast<std::size_t>(to), bytes_.size());
        if (newPosition != nullptr) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD) override {
        if (statistics == nullptr) return E_POINTER;
        *statistics = {};
        statistics->type = STGTY_STREAM;
        statistics->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t position_ = 0;
    ULONG chunk_;
    std::atomic<ULONG> references_{1};
};

// GDI+ started for the test's length.
class GdiplusTest : public ::testing::Test {
protected:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

}  // namespace gui_test
