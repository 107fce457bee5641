// Font look-up through fontconfig and the metrics read from the font file through FreeType.
#include "platform/win32/gui/src/font_faces.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <memory>

#include "platform/win32/gui/src/cairo_ptr.h"

namespace gui {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig's configuration is loaded once for the process, before any thread matches, and
// released when the process ends (after the faces that static objects hold, which are made
// after it). fontconfig keeps some of its pointers as offsets, so a leak checker that looks at
// the configuration still loaded at exit takes parts of it for leaks.
class FontconfigSession {
public:
    FontconfigSession() { FcInit(); }
    ~FontconfigSession() { FcFini(); }
    FontconfigSession(const FontconfigSession&) = delete;
    FontconfigSession& operator=(const FontconfigSession&) = delete;
};

void InitialiseFontconfig() {
    static FontconfigSession session;
}

// A pattern of only what names the font file (and what fontconfig synthesises for it), so that
// the face is rendered by the options of each scaled font rather than by the configuration's
// rendering defaults.
Pattern FilePattern(FcPattern* match) {
    Pattern file(FcPatternCreate());
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) != FcResultMatch) return nullptr;
    FcPatternAddString(file.get(), FC_FILE, path);
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternAddInteger(file.get(), FC_INDEX, index);
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
        FcPatternAddBool(file.get(), FC_EMBOLDEN, embolden);
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch)
        FcPatternAddMatrix(file.get(), FC_MATRIX, matrix);
    return file;
}

// Reads the metrics through a scaled font of the face (Cairo owns the FreeType face).
bool ReadMetrics(FontFace& face) {
    CairoScaledFont scaled(CreateScaledFont(face, 1.0, GlyphSmoothing::Smooth));
    if (!scaled) return false;
    FT_Face ft = cairo_ft_scaled_font_lock_face(scaled.get());
    if (ft == nullptr) return false;
    const double units = ft->units_per_EM > 0 ? ft->units_per_EM : 2048;
    const double headerAscent = ft->ascender;
    const double headerDescent = -static_cast<double>(ft->descender);
    const double headerSpacing = ft->height;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const bool windowsMetrics =
        os2 != nullptr && os2->version != 0xFFFFu && os2->usWinAscent + os2->usWinDescent > 0;
    const double ascent = windowsMetrics ? os2->usWinAscent : headerAscent;
    const double descent = windowsMetrics ? os2->usWinDescent : headerDescent;
    cairo_ft_scaled_font_unlock_face(scaled.get());
    face.ascent = ascent / units;
    face.descent = descent / units;
    face.lineSpacing = std::max(headerSpacing, ascent + descent) / units;
    return face.ascent + face.descent > 0;
}

}  // namespace

FontFace::~FontFace() {
    if (face != nullptr) cairo_font_face_destroy(face);
}

std::shared_ptr<const FontFace> FindFontFace(const std::string& family, int weight, bool italic) {
    InitialiseFontconfig();
    Pattern request(FcPatternCreate());
    if (!family.empty())
        FcPatternAddString(request.get(), FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(request.get(), FC_WEIGHT,
                        FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    FcPatternAddInteger(request.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(request.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, request.get(), &result));
    if (!match) return nullptr;
    Pattern file = FilePattern(match.get());
    if (!file) return nullptr;

    auto found = std::make_shared<FontFace>();
    found->face = cairo_ft_font_face_create_for_pattern(file.get());
    if (cairo_font_face_status(found->face) != CAIRO_STATUS_SUCCESS) return nullptr;
    FcChar8* name = nullptr;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &name) == FcResultMatch)
        found->family = reinterpret_cast<const char*>(name);
    if (!ReadMetrics(*found)) return nullptr;
    return found;
}

cairo_scaled_font_t* CreateScaledFont(const FontFace& face, double em, GlyphSmoothing smoothing,
                                      GlyphHinting hinting) {
    cairo_matrix_t fontMatrix;
    cairo_matrix_init_scale(&fontMatrix, em, em);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    CairoFontOptions options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), smoothing == GlyphSmoothing::Smooth
                                                        ? CAIRO_ANTIALIAS_GRAY
                                                        : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options.get(), hinting == GlyphHinting::Full
                                                         ? CAIRO_HINT_STYLE_FULL
                                                         : CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* scaled =
        cairo_scaled_font_create(face.face, &fontMatrix, &identity, options.get());
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(scaled);
        return nullptr;
    }
    return scaled;
}

}  // namespace gui
