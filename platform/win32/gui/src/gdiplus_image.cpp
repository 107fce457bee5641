// Images and bitmaps: PNG images decoded from a stream, empty ARGB bitmaps, their size and
// pixels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/win32/errors.h"
#include "platform/win32/gui/src/gdiplus_native.h"

namespace gui {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads exactly `length` bytes from the stream; false at its end or on an error.
bool ReadExactly(IStream* stream, unsigned char* data, std::size_t length) {
    while (length > 0) {
        ULONG read = 0;
        const HRESULT result = stream->Read(data, static_cast<ULONG>(length), &read);
        if (FAILED(result) || read == 0 || read > length) return false;
        data += read;
        length -= read;
    }
    return true;
}

// The PNG reader's source: the signature already read, then the rest of the stream.
struct PngSource {
    IStream* stream;
    std::size_t signatureLeft = kPngSignature.size();
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<PngSource*>(closure);
    const std::size_t fromSignature = std::min<std::size_t>(source->signatureLeft, length);
    std::memcpy(data, kPngSignature.data() + (kPngSignature.size() - source->signatureLeft),
                fromSignature);
    source->signatureLeft -= fromSignature;
    return ReadExactly(source->stream, data + fromSignature, length - fromSignature)
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_READ_ERROR;
}

// The same pixels as ARGB32 (an opaque image comes from the reader as RGB24).
CairoSurface AsArgb(CairoSurface image) {
    if (cairo_image_surface_get_format(image.get()) == CAIRO_FORMAT_ARGB32) return image;
    CairoSurface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                 cairo_image_surface_get_width(image.get()),
                                                 cairo_image_surface_get_height(image.get())));
    if (cairo_surface_status(argb.get()) != CAIRO_STATUS_SUCCESS) return argb;
    CairoContext cr(cairo_create(argb.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), image.get(), 0, 0);
    cairo_paint(cr.get());
    return argb;
}

Gdiplus::Status Decode(IStream* stream, CairoSurface* image) {
    if (stream == nullptr) return Gdiplus::InvalidParameter;
    std::array<unsigned char, kPngSignature.size()> signature{};
    if (!ReadExactly(stream, signature.data(), signature.size()) || signature != kPngSignature)
        return Gdiplus::InvalidParameter;
    PngSource source{stream};
    CairoSurface png(cairo_image_surface_create_from_png_stream(ReadPng, &source));
    const cairo_status_t status = cairo_surface_status(png.get());
    if (status == CAIRO_STATUS_NO_MEMORY) return Gdiplus::OutOfMemory;
    if (status != CAIRO_STATUS_SUCCESS) return Gdiplus::InvalidParameter;
    *image = AsArgb(std::move(png));
    return cairo_surface_status(image->get()) == CAIRO_STATUS_SUCCESS ? Gdiplus::Ok
                                                                      : Gdiplus::OutOfMemory;
}

}  // namespace
}  // namespace gui

namespace Gdiplus {

Image::~Image() {
    delete nativeImage_;
}

Status Image::SetStatus(Status status) const {
    if (status != Ok) lastResult_ = status;
    return status;
}

Status Image::GetLastStatus() const {
    const Status status = lastResult_;
    lastResult_ = Ok;
    return status;
}

UINT Image::GetWidth() {
    if (nativeImage_ == nullptr) {
        SetStatus(InvalidParameter);
        return 0;
    }
    return static_cast<UINT>(cairo_image_surface_get_width(nativeImage_->surface.get()));
}

UINT Image::GetHeight() {
    if (nativeImage_ == nullptr) {
        SetStatus(InvalidParameter);
        return 0;
    }
    return static_cast<UINT>(cairo_image_surface_get_height(nativeImage_->surface.get()));
}

Bitmap::Bitmap(IStream* stream, BOOL) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    gui::CairoSurface image;
    if (SetStatus(gui::Decode(stream, &image)) != Ok) return;
    nativeImage_ = new GpImage{std::move(image)};
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
    if (!gui::GdiplusStarted()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (width <= 0 || height <= 0) {
        SetStatus(InvalidParameter);
        return;
    }
    if (format != PixelFormat32bppARGB) {
        SetStatus(NotImplemented);
        return;
    }
    gui::CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        SetStatus(OutOfMemory);
        return;
    }
    nativeImage_ = new GpImage{std::move(image)};
}

Bitmap* Bitmap::FromStream(IStream* stream, BOOL useEmbeddedColorManagement) {
    return new Bitmap(stream, useEmbeddedColorManagement);
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) {
    if (nativeImage_ == nullptr || color == nullptr) return SetStatus(InvalidParameter);
    cairo_surface_t* surface = nativeImage_->surface.get();
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface))
        return SetStatus(InvalidParameter);
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) +
                      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    const std::uint32_t alpha = pixel >> 24;
    auto straight = [&](int shift) -> BYTE {
        if (alpha == 0) return 0;
        const std::uint32_t value = (pixel >> shift) & 0xFFu;
        return static_cast<BYTE>(std::min<std::uint32_t>(255u, (value * 255u + alpha / 2) / alpha));
    };
    *color = Color(static_cast<BYTE>(alpha), straight(16), straight(8), straight(0));
    return Ok;
}

}  // namespace Gdiplus
