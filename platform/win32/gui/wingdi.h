// GDI: fonts, brushes and the device-context calls that text and fills need.
//
// A device context draws onto a window's picture (see src/surface_dc.h) within its clip. Each
// new one starts with the stock objects SYSTEM_FONT and WHITE_BRUSH selected, black text,
// a white background colour and the OPAQUE background mode. GDI paints opaque pixels: a fill
// replaces what was there, text is blended onto it by its glyphs' coverage.
//
// Fonts are found through the machine's font configuration; a face name that no installed
// family carries gets the closest one it offers ("Arial" gives its metric-compatible stand-in).
// The machine's screen has 96 pixels per inch in both directions.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/types.h"

#define LF_FACESIZE 32

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_EXTRALIGHT 200
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_HEAVY 900

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE (0 << 4)
#define FF_ROMAN (1 << 4)
#define FF_SWISS (2 << 4)
#define FF_MODERN (3 << 4)

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// GetDeviceCaps indexes.
#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define CLR_INVALID 0xFFFFFFFFu

struct LOGFONTA {
    // Negative: the em height (character height) in pixels, the cell then being the font's
    // ascent and descent at that size, each rounded up to whole pixels; positive: the cell
    // height in pixels; 0: a default size.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTA = LOGFONTA*;

extern "C" {

// A font of the face name, height (see LOGFONTA) and weight (FW_DONTCARE means FW_NORMAL),
// upright or italic. The character set, precisions and pitch are taken as given (text is
// UTF-8); NONANTIALIASED_QUALITY draws its glyphs without smoothing, any other quality
// smoothed. A width, an escapement or orientation, underline or strike-out is not supported
// here: null with ERROR_INVALID_PARAMETER, as for a missing LOGFONTA or an unterminated name
// (ERROR_NOT_FOUND when the machine has no fonts at all). The default height (0) is a 16-pixel
// cell. Glyphs are fitted to the pixel grid and advance by whole pixels.
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* logFont);
HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                         DWORD pitchAndFamily, LPCSTR faceName);
HBRUSH WINAPI CreateSolidBrush(COLORREF colour);
// WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH, SYSTEM_FONT
// (a bold 16-pixel cell of the default sans-serif face) and DEFAULT_GUI_FONT (8 points of it);
// null for any other index.
HGDIOBJ WINAPI GetStockObject(int index);
// Frees a font or brush made by the calls above. One still selected into a device context
// lives on until it is replaced there or the device context goes away. Stock objects are not
// freed (TRUE). FALSE for a handle that names no object.
BOOL WINAPI DeleteObject(HGDIOBJ object);

// Selects a font or brush into the device context and returns the one of that kind selected
// before; null when either handle is not valid.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// Each returns the previous value; CLR_INVALID (colours) or 0 (mode) for a handle that is not
// a device context or, for SetBkMode, a mode other than TRANSPARENT and OPAQUE.
COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
int WINAPI SetBkMode(HDC dc, int mode);
// LOGPIXELSX and LOGPIXELSY: 96. 0 for other indexes and for a handle that is not a device
// context.
int WINAPI GetDeviceCaps(HDC dc, int index);

// The size of the text's cell in the selected font: the sum of its characters' advances
// (whole pixels each) by the font's cell height. `length` counts bytes. FALSE for a bad
// handle, a negative length or a null text or size.
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
// Draws the text with the top-left corner of its cell at (x, y) in the text colour; in the
// OPAQUE background mode the cell (the extent above) is filled with the background colour
// first.
BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
// Fills left <= x < right, top <= y < bottom with the brush (nothing for NULL_BRUSH). FALSE
// for a bad handle or a null rectangle.
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

}  // extern "C"

#endif  // !_WIN32
