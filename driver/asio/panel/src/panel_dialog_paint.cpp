// The control panel's painting: the picture of the model drawn off screen with the five drawing
// operations and copied to the window in one step.
#include <string>
#include <variant>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/panel/panel_dialog.h"
#include "driver/asio/panel/panel_dialog_fonts.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_shared.h"
#include "platform/win32/sync.h"

namespace {

const WCHAR kFamily[] = {'A', 'r', 'i', 'a', 'l', 0};

// The panel's texts are ASCII.
std::basic_string<WCHAR> Widen(const std::string& text) {
    std::basic_string<WCHAR> wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
    return wide;
}

// Measures the text's box with the font in a 9999 x 9999 layout at (x, y).
Gdiplus::RectF Measure(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                       const Gdiplus::Font& font) {
    Gdiplus::RectF box;
    g.MeasureString(text, -1, &font, Gdiplus::RectF(x, y, 9999, 9999), &box);
    return box;
}

void DrawTextAt(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                const Gdiplus::Font& font, std::uint32_t colour, PanelTextPlacement placement,
                float* measuredWidth) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(static_cast<Gdiplus::ARGB>(colour))};
    const Gdiplus::RectF box = Measure(g, text, x, y, font);
    const float w = box.Width;
    const float h = box.Height;
    const float left = placement == PanelTextPlacement::Centred ? x - w / 2
                       : placement == PanelTextPlacement::Left  ? x
                                                                : x - w;
    g.DrawString(text, -1, &font, Gdiplus::PointF(left, y - h / 2), &brush);
    if (measuredWidth) *measuredWidth = w;
}

}  // namespace

// The panel is drawn at 96 dots per inch whatever the screen's resolution, so that a host that
// is aware of a larger one shows it at its designed size: fonts in pixels, images at their own
// pixel size.
constexpr float PixelsOf(PanelFont font) {
    return FontPoints(font) * 96.0f / 72.0f;
}

AAsioSetupDialog::Fonts::Fonts()
    : large(kFamily, PixelsOf(PanelFont::Large), Gdiplus::FontStyleRegular, Gdiplus::UnitPixel),
      medium(kFamily, PixelsOf(PanelFont::Medium), Gdiplus::FontStyleRegular, Gdiplus::UnitPixel),
      small(kFamily, PixelsOf(PanelFont::Small), Gdiplus::FontStyleRegular, Gdiplus::UnitPixel) {}

void AAsioSetupDialog::DrawTextCentered(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                                        const Gdiplus::Font& font, std::uint32_t colour) {
    DrawTextAt(g, text, x, y, font, colour, PanelTextPlacement::Centred, nullptr);
}

void AAsioSetupDialog::DrawTextLeft(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                                    const Gdiplus::Font& font, std::uint32_t colour) {
    DrawTextAt(g, text, x, y, font, colour, PanelTextPlacement::Left, nullptr);
}

void AAsioSetupDialog::DrawTextRight(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                                     const Gdiplus::Font& font, std::uint32_t colour) {
    DrawTextAt(g, text, x, y, font, colour, PanelTextPlacement::Right, nullptr);
}

void AAsioSetupDialog::DrawImage(Gdiplus::Graphics& g, Gdiplus::Bitmap* image, float x, float y) {
    if (!image) return;
    g.DrawImage(image, x, y, static_cast<Gdiplus::REAL>(image->GetWidth()),
                static_cast<Gdiplus::REAL>(image->GetHeight()));
}

void AAsioSetupDialog::DrawImageCentered(Gdiplus::Graphics& g, Gdiplus::Bitmap* image, float x,
                                         float y) {
    if (!image) return;
    const INT halfWidth = static_cast<INT>(image->GetWidth() / 2);
    const INT halfHeight = static_cast<INT>(image->GetHeight() / 2);
    g.DrawImage(image, x - static_cast<float>(halfWidth), y - static_cast<float>(halfHeight),
                static_cast<Gdiplus::REAL>(image->GetWidth()),
                static_cast<Gdiplus::REAL>(image->GetHeight()));
}

Gdiplus::Bitmap* AAsioSetupDialog::Image(PanelImage image) const {
    for (std::size_t i = 0; i < PanelImageTable.size(); ++i)
        if (PanelImageTable[i].image == image) return images_[i].m_pBitmap;
    return nullptr;
}

const Gdiplus::Font& AAsioSetupDialog::FontOf(PanelFont font) const {
    return font == PanelFont::Large ? fonts_->large
           : font == PanelFont::Medium ? fonts_->medium
                                       : fonts_->small;
}

void AAsioSetupDialog::OnPaint() {
    // Painting is not urgent beside the host's audio: below normal while it runs, and the
    // thread's own priority back afterwards (it is the host's thread).
    HANDLE self = ::GetCurrentThread();
    const int priority = ::GetThreadPriority(self);
    ::SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);

    PanelState state;
    ReadPanelSharedState(state);
    const PanelPicture picture = BuildPanelPicture(state, window_);

    CPaintDC dc(this);
    Gdiplus::Bitmap offScreen(kPanelClientWidth, kPanelClientHeight, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(&offScreen);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        g.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
        // Opaque from the start: the picture is laid over what the window showed, so where a
        // background image is missing the old picture would otherwise show through.
        Gdiplus::SolidBrush black{Gdiplus::Color(static_cast<Gdiplus::ARGB>(kPanelBlack))};
        g.FillRectangle(&black, 0.0f, 0.0f, static_cast<float>(kPanelClientWidth),
                        static_cast<float>(kPanelClientHeight));
        Draw(g, picture);
    }
    // The hosts show the current values, unless their list is open.
    for (std::size_t k = 0; k < hosts_.size(); ++k)
        if (picture.dropdownSelections[k] && hosts_[k].GetSafeHwnd() && !hosts_[k].GetDroppedState())
            hosts_[k].SetCurSel(*picture.dropdownSelections[k]);

    Gdiplus::Graphics screen(dc.GetSafeHdc());
    if (screen.DrawImage(&offScreen, 0, 0, kPanelClientWidth, kPanelClientHeight) != Gdiplus::Ok)
        uDebugLog(1, "Control panel picture not copied to the window");

    if (priority != THREAD_PRIORITY_ERROR_RETURN) ::SetThreadPriority(self, priority);
}

void AAsioSetupDialog::Draw(Gdiplus::Graphics& g, const PanelPicture& picture) {
    for (const PanelDrawing& drawing : picture.drawings) {
        if (const auto* d = std::get_if<PanelDrawImage>(&drawing)) {
            if (d->placement == PanelImagePlacement::TopLeft)
                DrawImage(g, Image(d->image), d->x, d->y);
            else
                DrawImageCentered(g, Image(d->image), d->x, d->y);
        } else if (const auto* t = std::get_if<PanelDrawText>(&drawing)) {
            const std::basic_string<WCHAR> text = Widen(t->text);
            float width = 0;
            DrawTextAt(g, text.c_str(), t->x, t->y, FontOf(t->font), t->colour, t->placement,
                       &width);
            if (t->radioButton != kNoRadioButton) {
                const auto i = static_cast<std::size_t>(t->radioButton);
                window_.radioHitRects[i] = RadioHitRect(RadioButtonTable[i], width);
            }
        } else if (const auto* l = std::get_if<PanelDrawLine>(&drawing)) {
            Gdiplus::Pen pen(Gdiplus::Color(static_cast<Gdiplus::ARGB>(l->colour)), l->width);
            if (l->roundEnds) {
                pen.SetStartCap(Gdiplus::LineCapRound);
                pen.SetEndCap(Gdiplus::LineCapRound);
            }
            g.DrawLine(&pen, l->x0, l->y0, l->x1, l->y1);
        } else if (const auto* f = std::get_if<PanelFillRect>(&drawing)) {
            Gdiplus::SolidBrush brush{Gdiplus::Color(static_cast<Gdiplus::ARGB>(f->colour))};
            g.FillRectangle(&brush, f->x, f->y, f->width, f->height);
        }
    }
}
