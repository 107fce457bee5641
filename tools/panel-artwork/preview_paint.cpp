#include "tools/panel-artwork/preview_paint.h"

#include <map>
#include <type_traits>

#include "tools/panel-artwork/artwork.h"

namespace artwork {

namespace {

cairo_surface_t* Image(PanelImage id) {
    static const std::map<PanelImage, Surface> images = [] {
        std::map<PanelImage, Surface> made;
        for (const ArtworkImage& image : ArtworkImages()) made[image.image] = DrawArtwork(image);
        return made;
    }();
    return images.at(id).get();
}

void SetArgb(cairo_t* cr, std::uint32_t argb) {
    SetColour(cr, argb & 0xFFFFFF, static_cast<double>(argb >> 24) / 255.0);
}

void Paint(cairo_t* cr, const PanelDrawImage& d) {
    cairo_surface_t* image = Image(d.image);
    double x = d.x;
    double y = d.y;
    if (d.placement == PanelImagePlacement::Centred) {
        x -= cairo_image_surface_get_width(image) / 2.0;
        y -= cairo_image_surface_get_height(image) / 2.0;
    }
    cairo_set_source_surface(cr, image, x, y);
    cairo_paint(cr);
}

void Paint(cairo_t* cr, const PanelDrawText& d) {
    // Points at 96 pixels to the inch.
    SelectFont(cr, FontPoints(d.font) * 96.0 / 72.0, false);
    cairo_text_extents_t text;
    cairo_text_extents(cr, d.text.c_str(), &text);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double x = d.x;
    if (d.placement == PanelTextPlacement::Centred) x -= text.x_advance / 2;
    if (d.placement == PanelTextPlacement::Right) x -= text.x_advance;
    SetArgb(cr, d.colour);
    cairo_move_to(cr, x, d.y + (font.ascent - font.descent) / 2);
    cairo_show_text(cr, d.text.c_str());
}

void Paint(cairo_t* cr, const PanelDrawLine& d) {
    cairo_move_to(cr, d.x0, d.y0);
    cairo_line_to(cr, d.x1, d.y1);
    cairo_set_line_width(cr, d.width);
    cairo_set_line_cap(cr, d.roundEnds ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    SetArgb(cr, d.colour);
    cairo_stroke(cr);
}

void Paint(cairo_t* cr, const PanelFillRect& d) {
    cairo_rectangle(cr, d.x, d.y, d.width, d.height);
    SetArgb(cr, d.colour);
    cairo_fill(cr);
}

}  // namespace

void PaintPicture(cairo_t* cr, const PanelPicture& picture) {
    cairo_save(cr);
    for (const PanelDrawing& drawing : picture.drawings)
        std::visit([cr](const auto& d) { Paint(cr, d); }, drawing);
    cairo_restore(cr);
}

}  // namespace artwork
