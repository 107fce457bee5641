// Icons: LoadIconA builds an icon from an icon group and its images and shares it per group;
// the window code takes its pixels at the size it shows.
#include "platform/win32/gui/src/icons.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32/errors.h"
#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/src/cairo_ptr.h"
#include "platform/win32/last_error.h"

namespace gui {
namespace {

// The icon directory of an RT_GROUP_ICON resource: reserved (0), type (1), count, then per
// image 14 bytes (width, height, colours, reserved, planes, bits per pixel, byte count, and
// the RT_ICON name of the image as a 16-bit number at offset 12).
constexpr std::size_t kGroupHeaderSize = 6;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::size_t kGroupEntryIdOffset = 12;

struct Icon {
    const MarlResourceEntry* group;
    std::vector<IconImage> images;  // by width, smallest first
};

struct Icons {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<const Icon>> byHandle;
    std::unordered_map<const MarlResourceEntry*, std::uintptr_t> byGroup;
    // Handles are never reused, so a stale one names nothing.
    std::uintptr_t next = 0x00490000;
};

Icons& TheIcons() {
    static Icons* icons = new Icons();  // never destroyed: modules unload while the process exits
    return *icons;
}

std::shared_ptr<const Icon> Find(HICON handle) {
    Icons& icons = TheIcons();
    std::lock_guard guard(icons.lock);
    const auto it = icons.byHandle.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == icons.byHandle.end() ? nullptr : it->second;
}

HICON SharedIconOf(const MarlResourceEntry* group) {
    Icons& icons = TheIcons();
    std::lock_guard guard(icons.lock);
    const auto it = icons.byGroup.find(group);
    return it == icons.byGroup.end() ? nullptr : reinterpret_cast<HICON>(it->second);
}

// The images of the group that can be decoded; ERROR_INVALID_DATA in *error when none can.
bool ReadImages(HINSTANCE instance, HRSRC group, std::vector<IconImage>* images, DWORD* error) {
    const auto* data =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, group)));
    const DWORD size = SizeofResource(instance, group);
    *error = static_cast<DWORD>(ERROR_INVALID_DATA);
    if (!data || size < kGroupHeaderSize) return false;
    const unsigned count = static_cast<unsigned>(data[4] | data[5] << 8);
    if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0 ||
        size < kGroupHeaderSize + count * kGroupEntrySize)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + kGroupHeaderSize + i * kGroupEntrySize;
        const unsigned id = entry[kGroupEntryIdOffset] | entry[kGroupEntryIdOffset + 1] << 8;
        HRSRC image = FindResourceA(instance, MAKEINTRESOURCEA(id), RT_ICON);
        if (!image) continue;
        IconImage decoded;
        if (DecodeIconImage(
                static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, image))),
                SizeofResource(instance, image), &decoded))
            images->push_back(std::move(decoded));
    }
    std::stable_sort(images->begin(), images->end(),
                     [](const IconImage& a, const IconImage& b) { return a.width < b.width; });
    return !images->empty();
}

const IconImage& Choose(const std::vector<IconImage>& images, int size) {
    for (const IconImage& image : images)
        if (image.width >= size) return image;  // the exact width, else the smallest wider
    return images.back();
}

bool Scale(const IconImage& from, int size, IconImage* to) {
    std::vector<std::uint32_t> source = from.argb;  // Cairo wants writable pixels
    CairoSurface src(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(source.data()), CAIRO_FORMAT_ARGB32, from.width,
        from.height, from.width * 4));
    CairoSurface dst(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    CairoContext cr(cairo_create(dst.get()));
    cairo_scale(cr.get(), static_cast<double>(size) / from.width,
                static_cast<double>(size) / from.height);
    cairo_set_source_surface(cr.get(), src.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    cr.reset();
    cairo_surface_flush(dst.get());
    const unsigned char* pixels = cairo_image_surface_get_data(dst.get());
    const int stride = cairo_image_surface_get_stride(dst.get());
    to->width = size;
    to->height = size;
    to->argb.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y)
        std::memcpy(&to->argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(size)],
                    pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(size) * 4);
    return true;
}

}  // namespace

bool GetIconPixels(HICON handle, int size, IconImage* pixels) {
    if (size < 1 || size > kMaxIconImageSide) return false;
    const std::shared_ptr<const Icon> icon = Find(handle);
    if (!icon) return false;
    try {
        const IconImage& image = Choose(icon->images, size);
        if (image.width == size && image.height == size) {
            *pixels = image;
            return true;
        }
        return Scale(image, size, pixels);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<int> IconImageWidths(HICON handle) {
    std::vector<int> widths;
    if (const std::shared_ptr<const Icon> icon = Find(handle))
        for (const IconImage& image : icon->images) widths.push_back(image.width);
    return widths;
}

void ForgetIconsOf(const MarlResourceEntry* entries, std::size_t count) {
    const auto first = reinterpret_cast<std::uintptr_t>(entries);
    const std::uintptr_t end = first + count * sizeof(MarlResourceEntry);
    Icons& icons = TheIcons();
    std::lock_guard guard(icons.lock);
    for (auto it = icons.byGroup.begin(); it != icons.byGroup.end();) {
        const auto at = reinterpret_cast<std::uintptr_t>(it->first);
        if (at >= first && at < end) {
            icons.byHandle.erase(it->second);
            it = icons.byGroup.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace gui

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    HRSRC group = FindResourceA(instance, name, RT_GROUP_ICON);
    if (!group) return nullptr;
    const auto* entry = reinterpret_cast<const MarlResourceEntry*>(group);
    if (HICON shared = gui::SharedIconOf(entry)) return shared;
    try {
        auto icon = std::make_shared<gui::Icon>();
        icon->group = entry;
        DWORD error = ERROR_SUCCESS;
        if (!gui::ReadImages(instance, group, &icon->images, &error)) {
            SetLastError(error);
            return nullptr;
        }
        gui::Icons& icons = gui::TheIcons();
        std::lock_guard guard(icons.lock);
        // Another thread may have loaded the same group meanwhile: the first one stays.
        const auto found = icons.byGroup.find(entry);
        if (found != icons.byGroup.end()) return reinterpret_cast<HICON>(found->second);
        const std::uintptr_t handle = icons.next;
        icons.byHandle.emplace(handle, std::move(icon));
        try {
            icons.byGroup.emplace(entry, handle);
        } catch (const std::bad_alloc&) {
            icons.byHandle.erase(handle);
            throw;
        }
        icons.next += 4;
        return reinterpret_cast<HICON>(handle);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI DestroyIcon(HICON icon) {
    if (!gui::Find(icon)) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
