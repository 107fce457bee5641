// The control panel's window, AAsioSetupDialog: a dialog without controls that draws the
// panel's picture (panel_picture.h) over its PNG images and hands every click, mouse move,
// timer and dropdown choice to the panel's model, carrying out the actions the model returns.
// Its background thread (panel_thread.h) runs from its initialisation until it closes.
//
// It runs modally on the thread that shows it; the thread, the status monitor and the
// callbacks reach it only by invalidating its window.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/panel/combo_color_override.h"
#include "driver/asio/panel/gdiplus_bitmap.h"
#include "driver/asio/panel/panel_actions.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"
#include "platform/win32/gui/classlib/dc.h"
#include "platform/win32/gui/classlib/dialog.h"
#include "platform/win32/gui/gdiplus.h"

class AAsioSetupDialog : public CDialog {
public:
    // Loads the images from the PNG resources of `module` (the library's own), takes the
    // panel's device-control handle and makes the four dropdown hosts. liveObjects is the
    // library's live-object count that the panel thread counts itself in (may be null).
    AAsioSetupDialog(HMODULE module, std::atomic<LONG>* liveObjects);
    ~AAsioSetupDialog() override;

    // The five drawing operations, on the graphics of the off-screen picture.
    static void DrawTextCentered(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                                 const Gdiplus::Font& font, std::uint32_t colour);
    static void DrawTextLeft(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                             const Gdiplus::Font& font, std::uint32_t colour);
    static void DrawTextRight(Gdiplus::Graphics& g, const WCHAR* text, float x, float y,
                              const Gdiplus::Font& font, std::uint32_t colour);
    static void DrawImage(Gdiplus::Graphics& g, Gdiplus::Bitmap* image, float x, float y);
    static void DrawImageCentered(Gdiplus::Graphics& g, Gdiplus::Bitmap* image, float x, float y);

protected:
    BOOL OnInitDialog() override;
    // Escape and the close box; Enter. Both close through Close.
    void OnCancel() override;
    void OnOK() override;

    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnTimer(UINT_PTR id);
    // A list's choice is taken when it closes (CBN_CLOSEUP), and only when the list was closed
    // by choosing (CBN_SELENDOK before it): a list cancelled with Escape or a press outside may
    // have moved the box's selection with the arrow keys, which must not reach the mixer.
    void OnSelEndOk300() { listChosen_[0] = true; }
    void OnSelEndOk301() { listChosen_[1] = true; }
    void OnSelEndOk302() { listChosen_[2] = true; }
    void OnSelEndOk303() { listChosen_[3] = true; }
    void OnCloseUp300() { OnDropdownClosed(0); }
    void OnCloseUp301() { OnDropdownClosed(1); }
    void OnCloseUp302() { OnDropdownClosed(2); }
    void OnCloseUp303() { OnDropdownClosed(3); }
    void OnCloseUpNone() {}

    DECLARE_MESSAGE_MAP()

private:
    struct Fonts;

    void OnDropdownClosed(int column);
    void CreateDropdownHosts();
    // Stores the buffer size, stops the panel thread, waits for it and ends the dialog.
    void Close(int result);

    // Carries out what the model asked for, in order.
    void Carry(const PanelActions& actions);
    // Draws the picture into the graphics (and stores the radio buttons' hit rectangles).
    void Draw(Gdiplus::Graphics& g, const PanelPicture& picture);
    Gdiplus::Bitmap* Image(PanelImage image) const;
    const Gdiplus::Font& FontOf(PanelFont font) const;

    HMODULE module_;
    std::atomic<LONG>* liveObjects_;
    DeviceWrapper* device_ = nullptr;
    std::array<CGdiPlusBitmapResource, PanelImageTable.size()> images_;
    std::array<AComboBoxColorOverride, DeckColumnTable.size()> hosts_;
    CFont dropdownFont_;
    std::unique_ptr<Fonts> fonts_;
    PanelWindowState window_;
    std::array<bool, DeckColumnTable.size()> listChosen_{};
    bool threadStarted_ = false;
    bool closing_ = false;
};
