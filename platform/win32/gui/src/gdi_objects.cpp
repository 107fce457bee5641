// Fonts and brushes: making them, the stock objects and deleting them.
#include "platform/win32/gui/src/gdi_objects.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/gui/src/handle_table.h"
#include "platform/win32/last_error.h"

namespace gui {
namespace {

constexpr int kDefaultCellHeight = 16;
constexpr LONG kLargestHeight = 16384;
// Stock handles lie below the handles of made objects.
constexpr std::uintptr_t kStockBase = 0x1000;
constexpr std::uintptr_t kFirstMadeHandle = 0x100000;
constexpr int kStockCount = DEFAULT_GUI_FONT + 1;

HandleTable<const GdiObject>& Objects() {
    static HandleTable<const GdiObject> table(kFirstMadeHandle);
    return table;
}

HGDIOBJ StockHandle(int index) {
    return reinterpret_cast<HGDIOBJ>(kStockBase + 4u * static_cast<std::uintptr_t>(index));
}

// The cell of a font of the face for a LOGFONTA height (see wingdi.h).
GdiFont FontOfHeight(std::shared_ptr<const FontFace> face, LONG height, bool smooth) {
    GdiFont font;
    const double cellPerEm = face->ascent + face->descent;
    if (height < 0) {
        font.em = -static_cast<double>(height);
        // A glyph's ascent and descent are rounded up to whole pixels, as hinted fonts are.
        constexpr double kSlack = 1e-9;
        font.ascent = static_cast<int>(std::ceil(face->ascent * font.em - kSlack));
        font.height = font.ascent + static_cast<int>(std::ceil(face->descent * font.em - kSlack));
    } else {
        font.height = height == 0 ? kDefaultCellHeight : static_cast<int>(height);
        font.em = font.height / cellPerEm;
        font.ascent = static_cast<int>(std::lround(face->ascent * font.em));
    }
    font.smoothing = smooth ? GlyphSmoothing::Smooth : GlyphSmoothing::SingleBit;
    font.face = std::move(face);
    return font;
}

const std::array<std::shared_ptr<const GdiObject>, kStockCount>& StockObjects() {
    static const std::array<std::shared_ptr<const GdiObject>, kStockCount> stock = [] {
        std::array<std::shared_ptr<const GdiObject>, kStockCount> s{};
        auto brush = [](COLORREF colour) {
            return std::make_shared<const GdiObject>(GdiBrush{false, colour});
        };
        s[WHITE_BRUSH] = brush(RGB(255, 255, 255));
        s[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
        s[GRAY_BRUSH] = brush(RGB(128, 128, 128));
        s[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
        s[BLACK_BRUSH] = brush(RGB(0, 0, 0));
        s[NULL_BRUSH] = std::make_shared<const GdiObject>(GdiBrush{true, 0});
        if (auto face = FindFontFace("sans-serif", FW_BOLD, false))
            s[SYSTEM_FONT] =
                std::make_shared<const GdiObject>(FontOfHeight(face, kDefaultCellHeight, true));
        // 8 points at 96 pixels per inch.
        if (auto face = FindFontFace("sans-serif", FW_NORMAL, false))
            s[DEFAULT_GUI_FONT] = std::make_shared<const GdiObject>(FontOfHeight(face, -11, true));
        return s;
    }();
    return stock;
}

bool IsStockHandle(HGDIOBJ handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value >= kStockBase && value < kStockBase + 4u * kStockCount &&
           (value - kStockBase) % 4u == 0;
}

HGDIOBJ Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

std::shared_ptr<const GdiObject> FindGdiObject(HGDIOBJ handle) {
    if (IsStockHandle(handle)) {
        const auto index = (reinterpret_cast<std::uintptr_t>(handle) - kStockBase) / 4u;
        return StockObjects()[index];
    }
    return Objects().Find(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace gui

extern "C" {

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* logFont) {
    if (logFont == nullptr) return gui::Fail(ERROR_INVALID_PARAMETER);
    const auto* nameEnd =
        static_cast<const CHAR*>(std::memchr(logFont->lfFaceName, '\0', LF_FACESIZE));
    if (nameEnd == nullptr) return gui::Fail(ERROR_INVALID_PARAMETER);
    if (logFont->lfWidth != 0 || logFont->lfEscapement != 0 || logFont->lfOrientation != 0 ||
        logFont->lfUnderline != 0 || logFont->lfStrikeOut != 0 ||
        logFont->lfHeight < -gui::kLargestHeight || logFont->lfHeight > gui::kLargestHeight ||
        logFont->lfWeight < 0 || logFont->lfWeight > 1000)
        return gui::Fail(ERROR_INVALID_PARAMETER);

    const int weight = logFont->lfWeight == FW_DONTCARE ? FW_NORMAL : logFont->lfWeight;
    auto face = gui::FindFontFace(std::string(logFont->lfFaceName, nameEnd), weight,
                                  logFont->lfItalic != 0);
    if (!face) return gui::Fail(ERROR_NOT_FOUND);
    auto object = std::make_shared<const gui::GdiObject>(gui::FontOfHeight(
        std::move(face), logFont->lfHeight, logFont->lfQuality != NONANTIALIASED_QUALITY));
    return reinterpret_cast<HFONT>(gui::Objects().Add(std::move(object)));
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                         DWORD pitchAndFamily, LPCSTR faceName) {
    LOGFONTA logFont{};
    logFont.lfHeight = height;
    logFont.lfWidth = width;
    logFont.lfEscapement = escapement;
    logFont.lfOrientation = orientation;
    logFont.lfWeight = weight;
    logFont.lfItalic = static_cast<BYTE>(italic);
    logFont.lfUnderline = static_cast<BYTE>(underline);
    logFont.lfStrikeOut = static_cast<BYTE>(strikeOut);
    logFont.lfCharSet = static_cast<BYTE>(charSet);
    logFont.lfOutPrecision = static_cast<BYTE>(outPrecision);
    logFont.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    logFont.lfQuality = static_cast<BYTE>(quality);
    logFont.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName != nullptr) {
        const std::size_t length = std::strlen(faceName);
        if (length >= LF_FACESIZE) return gui::Fail(ERROR_INVALID_PARAMETER);
        std::memcpy(logFont.lfFaceName, faceName, length);
    }
    return CreateFontIndirectA(&logFont);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
    auto object = std::make_shared<const gui::GdiObject>(gui::GdiBrush{false, colour & 0xFFFFFFu});
    return reinterpret_cast<HBRUSH>(gui::Objects().Add(std::move(object)));
}

HGDIOBJ WINAPI GetStockObject(int index) {
    if (index < 0 || index >= gui::kStockCount || !gui::StockObjects()[index]) return nullptr;
    return gui::StockHandle(index);
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    if (gui::IsStockHandle(object)) return gui::FindGdiObject(object) ? TRUE : FALSE;
    return gui::Objects().Remove(reinterpret_cast<std::uintptr_t>(object)) ? TRUE : FALSE;
}

}  // extern "C"
