// Device contexts: making and ending them, and the calls that set their state.
#include "platform/win32/gui/src/surface_dc.h"

#include <cstdint>
#include <variant>

#include "platform/win32/gui/src/device_context.h"
#include "platform/win32/gui/src/handle_table.h"

namespace gui {
namespace {

constexpr int kPixelsPerInch = 96;

HandleTable<DeviceContext>& DeviceContexts() {
    static HandleTable<DeviceContext> table(0x200000);
    return table;
}

bool UsableSurface(cairo_surface_t* surface) {
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    return format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24;
}

}  // namespace

std::shared_ptr<DeviceContext> FindDeviceContext(HDC dc) {
    return DeviceContexts().Find(reinterpret_cast<std::uintptr_t>(dc));
}

HDC CreateSurfaceDC(cairo_surface_t* surface, const RECT* clip, std::size_t clipCount) {
    if (!UsableSurface(surface)) return nullptr;
    auto context = std::make_shared<DeviceContext>();
    context->target.surface.reset(cairo_surface_reference(surface));
    if (clip != nullptr && clipCount > 0) {
        context->target.clip.reset(cairo_region_create());
        for (std::size_t i = 0; i < clipCount; ++i) {
            const RECT& r = clip[i];
            if (r.right <= r.left || r.bottom <= r.top) continue;
            const cairo_rectangle_int_t rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
            cairo_region_union_rectangle(context->target.clip.get(), &rect);
        }
        if (cairo_region_status(context->target.clip.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    }
    context->font = GetStockObject(SYSTEM_FONT);
    context->fontObject = FindGdiObject(context->font);
    context->brush = GetStockObject(WHITE_BRUSH);
    context->brushObject = FindGdiObject(context->brush);
    return reinterpret_cast<HDC>(DeviceContexts().Add(std::move(context)));
}

void DestroySurfaceDC(HDC dc) {
    const auto context = DeviceContexts().Remove(reinterpret_cast<std::uintptr_t>(dc));
    if (context) cairo_surface_flush(context->target.surface.get());
}

}  // namespace gui

extern "C" {

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    const auto context = gui::FindDeviceContext(dc);
    auto selected = gui::FindGdiObject(object);
    if (!context || !selected) return nullptr;
    HGDIOBJ previous = nullptr;
    if (std::holds_alternative<gui::GdiFont>(*selected)) {
        previous = context->font;
        context->font = object;
        context->fontObject = std::move(selected);
    } else {
        previous = context->brush;
        context->brush = object;
        context->brushObject = std::move(selected);
    }
    return previous;
}

COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
    const auto context = gui::FindDeviceContext(dc);
    if (!context) return CLR_INVALID;
    const COLORREF previous = context->textColour;
    context->textColour = colour & 0xFFFFFFu;
    return previous;
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
    const auto context = gui::FindDeviceContext(dc);
    if (!context) return CLR_INVALID;
    const COLORREF previous = context->backgroundColour;
    context->backgroundColour = colour & 0xFFFFFFu;
    return previous;
}

int WINAPI SetBkMode(HDC dc, int mode) {
    const auto context = gui::FindDeviceContext(dc);
    if (!context || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int previous = context->backgroundMode;
    context->backgroundMode = mode;
    return previous;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
    if (!gui::FindDeviceContext(dc)) return 0;
    return index == LOGPIXELSX || index == LOGPIXELSY ? gui::kPixelsPerInch : 0;
}

}  // extern "C"
