// Device contexts over the windows' pictures. A top-level window's device context draws on its
// picture; a child's draws on its top-level window's picture through an image surface that
// shares those pixels from the child's client origin on (a child whose client area starts left
// of or above its top-level window's therefore draws nothing).
#include <algorithm>
#include <unordered_map>

#include "platform/win32/gui/src/geometry.h"
#include "platform/win32/gui/src/painting.h"
#include "platform/win32/gui/src/surface_dc.h"

namespace gui::win {
namespace {

struct OpenDC {
    std::shared_ptr<Surface> surface;  // null for a device context that only measures
    cairo_surface_t* own = nullptr;    // a surface made for this device context
};

struct OpenDCs {
    std::mutex lock;
    std::unordered_map<HDC, OpenDC> table;
};

OpenDCs& Table() {
    static auto* table = new OpenDCs;  // lives until the process ends
    return *table;
}

// A shared-pixels surface keeps the picture it lies in alive.
const cairo_user_data_key_t kPictureKey{};

void ReleasePicture(void* picture) {
    cairo_surface_destroy(static_cast<cairo_surface_t*>(picture));
}

void AcquirePicture(const Surface& surface) {
    machine::Waitable* objects[] = {surface.lock.get()};
    machine::WaitForObjects(objects, 1, false, machine::kNever);
}

HDC Register(HDC dc, OpenDC record) {
    OpenDCs& dcs = Table();
    std::lock_guard guard(dcs.lock);
    dcs.table.emplace(dc, std::move(record));
    return dc;
}

// A device context that draws nowhere.
HDC MeasuringDC(std::shared_ptr<Surface> held) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    const RECT nothing{0, 0, 0, 0};
    HDC dc = CreateSurfaceDC(scratch, &nothing, 1);
    if (!dc) {
        cairo_surface_destroy(scratch);
        if (held) held->lock->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Register(dc, OpenDC{std::move(held), scratch});
}

}  // namespace

HDC OpenWindowDC(HWND window, const Region* clip) {
    std::shared_ptr<Surface> surface;
    {
        Locked guard;
        Window* w = FindOrFail(window);
        if (!w) return nullptr;
        surface = TopLevelOf(w)->surface;
    }
    if (!surface) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    AcquirePicture(*surface);

    // Under the picture's lock, where the window lies now.
    bool topLevel = false;
    RECT visible{};
    std::vector<RECT> hidden;  // the visible children of a window that clips them
    RECT inTop{};
    {
        Locked guard;
        Window* w = Find(window);
        Window* top = w ? TopLevelOf(w) : nullptr;
        if (!w || top->surface != surface) {
            surface->lock->Release();
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        topLevel = top == w;
        visible = VisibleClientRect(w);
        inTop = ClientRectInTopLevel(w);
        if (w->style & WS_CLIPCHILDREN) {
            for (HWND handle : w->children) {
                const Window* child = Find(handle);
                if (child && (child->style & WS_VISIBLE)) hidden.push_back(child->rect);
            }
        }
    }
    cairo_surface_t* picture = surface->image;
    const LONG width = cairo_image_surface_get_width(picture);
    const LONG height = cairo_image_surface_get_height(picture);
    const LONG ox = topLevel ? 0 : inTop.left;
    const LONG oy = topLevel ? 0 : inTop.top;
    if (ox < 0 || oy < 0 || ox >= width || oy >= height) return MeasuringDC(std::move(surface));
    visible = RectIntersection(visible, RECT{0, 0, width - ox, height - oy});

    Region part;
    if (clip)
        part = *clip;
    else
        part.Add(visible);
    part.Intersect(visible);
    for (const RECT& child : hidden) part.Subtract(child);
    std::vector<RECT> rects = part.Rects();
    if (rects.empty()) rects.push_back(RECT{0, 0, 0, 0});

    cairo_surface_t* target = picture;
    cairo_surface_t* own = nullptr;
    if (!topLevel) {
        cairo_surface_flush(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        unsigned char* data = cairo_image_surface_get_data(picture) + oy * stride + ox * 4;
        const LONG w = std::min(inTop.right - inTop.left, width - ox);
        const LONG h = std::min(inTop.bottom - inTop.top, height - oy);
        own = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, std::max<LONG>(w, 0),
                                                  std::max<LONG>(h, 0), stride);
        cairo_surface_set_user_data(own, &kPictureKey, cairo_surface_reference(picture),
                                    &ReleasePicture);
        target = own;
    }
    HDC dc = CreateSurfaceDC(target, rects.data(), rects.size());
    if (!dc) {
        if (own) cairo_surface_destroy(own);
        surface->lock->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Register(dc, OpenDC{std::move(surface), own});
}

bool CloseWindowDC(HDC dc) {
    OpenDC record;
    {
        OpenDCs& dcs = Table();
        std::lock_guard guard(dcs.lock);
        auto it = dcs.table.find(dc);
        if (it == dcs.table.end()) return false;
        record = std::move(it->second);
        dcs.table.erase(it);
    }
    DestroySurfaceDC(dc);
    if (record.own) cairo_surface_destroy(record.own);
    if (record.surface) {
        cairo_surface_mark_dirty(record.surface->image);
        record.surface->lock->Release();
    }
    return true;
}

void ResizeSurface(HWND window) {
    std::shared_ptr<Surface> surface;
    {
        Locked guard;
        Window* w = Find(window);
        if (!w || !w->surface) return;
        surface = w->surface;
    }
    AcquirePicture(*surface);
    SIZE size{};
    {
        Locked guard;
        Window* w = Find(window);
        if (!w || w->surface != surface) {
            surface->lock->Release();
            return;
        }
        size = ClientSize(w);
    }
    cairo_surface_t* old = surface->image;
    if (cairo_image_surface_get_width(old) != size.cx ||
        cairo_image_surface_get_height(old) != size.cy) {
        cairo_surface_t* resized =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
        cairo_t* cr = cairo_create(resized);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, old, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(resized);
        surface->image = resized;
        cairo_surface_destroy(old);
    }
    surface->lock->Release();
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

HDC WINAPI GetDC(HWND window) {
    if (!window) return MeasuringDC(nullptr);
    return OpenWindowDC(window, nullptr);
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    return CloseWindowDC(dc) ? 1 : 0;
}

}  // extern "C"
