// Composite: clipping, and the linear-light blend that Cairo does not offer, done through a
// scratch picture of the pixels a drawing touches.
#include "platform/win32/gui/src/draw_target.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace gui {
namespace {

constexpr float kGamma = 2.2f;

PixelBox Intersect(PixelBox a, PixelBox b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Restricts cr to box and to the union of the clip's rectangles.
void ClipTo(cairo_t* cr, const cairo_region_t* clip, PixelBox box) {
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_clip(cr);
    if (clip == nullptr) return;
    const int count = cairo_region_num_rectangles(clip);
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(clip, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
}

const std::array<float, 256>& LinearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = std::pow(static_cast<float>(i) / 255.0f, kGamma);
        return t;
    }();
    return table;
}

std::uint32_t Channel(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFFu;
}

// The straight (not premultiplied) value of a premultiplied channel.
std::uint32_t Straight(std::uint32_t value, std::uint32_t alpha) {
    return std::min<std::uint32_t>(255u, (value * 255u + alpha / 2u) / alpha);
}

std::uint32_t Encode(float linear) {
    const float v = std::pow(std::clamp(linear, 0.0f, 1.0f), 1.0f / kGamma);
    return static_cast<std::uint32_t>(std::lround(v * 255.0f));
}

// Source (premultiplied) over destination (premultiplied; opaque when it has no alpha).
std::uint32_t BlendLinear(std::uint32_t source, std::uint32_t destination, bool opaqueTarget) {
    const std::uint32_t sa = source >> 24;
    if (sa == 255u) return source;
    const std::uint32_t da = opaqueTarget ? 255u : destination >> 24;
    const auto& linear = LinearTable();
    const float fsa = static_cast<float>(sa) / 255.0f;
    const float fda = static_cast<float>(da) / 255.0f;
    const float fa = fsa + fda * (1.0f - fsa);
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(fa * 255.0f)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float s = linear[Straight(Channel(source, shift), sa)];
        const float d = da == 0u ? 0.0f : linear[Straight(Channel(destination, shift), da)];
        const float mixed = (s * fsa + d * fda * (1.0f - fsa)) / fa;
        const auto premultiplied =
            static_cast<std::uint32_t>(std::lround(static_cast<float>(Encode(mixed)) * fa));
        out |= std::min<std::uint32_t>(premultiplied, 255u) << shift;
    }
    return out;
}

bool CompositeLinear(const DrawTarget& target, PixelBox box,
                     const std::function<void(cairo_t*)>& draw) {
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    CairoSurface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(scratch.get()) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_set_device_offset(scratch.get(), -box.left, -box.top);
    {
        CairoContext cr(cairo_create(scratch.get()));
        ClipTo(cr.get(), target.clip.get(), box);
        draw(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    }
    cairo_surface_flush(scratch.get());

    cairo_surface_t* surface = target.surface.get();
    cairo_surface_flush(surface);
    const bool opaqueTarget = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    unsigned char* const targetData = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    const unsigned char* const scratchData = cairo_image_surface_get_data(scratch.get());
    const int scratchStride = cairo_image_surface_get_stride(scratch.get());
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(scratchData + y * scratchStride);
        auto* to =
            reinterpret_cast<std::uint32_t*>(targetData + (box.top + y) * targetStride) + box.left;
        for (int x = 0; x < width; ++x) {
            if ((from[x] >> 24) == 0u) continue;
            to[x] = BlendLinear(from[x], to[x], opaqueTarget);
        }
    }
    cairo_surface_mark_dirty_rectangle(surface, box.left, box.top, width, height);
    return true;
}

}  // namespace

DrawTarget DrawTarget::Share() const {
    DrawTarget copy;
    copy.surface.reset(cairo_surface_reference(surface.get()));
    if (clip) copy.clip.reset(cairo_region_copy(clip.get()));
    return copy;
}

PixelBox BoxAround(double left, double top, double right, double bottom) {
    // Far outside any picture: keep the arithmetic in range.
    auto whole = [](double v) {
        constexpr double kLimit = 1 << 24;
        return static_cast<int>(std::clamp(v, -kLimit, kLimit));
    };
    return {whole(std::floor(left)) - 1, whole(std::floor(top)) - 1, whole(std::ceil(right)) + 1,
            whole(std::ceil(bottom)) + 1};
}

bool Composite(const DrawTarget& target, Blend blend, PixelBox box,
               const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = target.surface.get();
    box = Intersect(box, {0, 0, cairo_image_surface_get_width(surface),
                          cairo_image_surface_get_height(surface)});
    if (target.clip) {
        cairo_rectangle_int_t extents;
        cairo_region_get_extents(target.clip.get(), &extents);
        box = Intersect(
            box, {extents.x, extents.y, extents.x + extents.width, extents.y + extents.height});
    }
    if (box.Empty()) return true;
    if (blend == Blend::GammaOver) return CompositeLinear(target, box, draw);

    CairoContext cr(cairo_create(surface));
    ClipTo(cr.get(), target.clip.get(), box);
    cairo_set_operator(cr.get(),
                       blend == Blend::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    draw(cr.get());
    return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace gui
