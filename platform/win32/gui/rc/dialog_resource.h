// DIALOGEX statements, written as the system's extended dialog template (DLGTEMPLATEEX).
//
//   name DIALOGEX x, y, width, height [, helpID]
//   [STYLE style] [EXSTYLE style] [CAPTION "text"]
//   [FONT size, "typeface" [, weight [, italic [, charset]]]]
//   BEGIN (or {)
//       CONTROL text, id, class, style, x, y, width, height [, exstyle [, helpID]]
//       LTEXT | RTEXT | CTEXT | PUSHBUTTON | DEFPUSHBUTTON
//               text, id, x, y, width, height [, style [, exstyle [, helpID]]]
//   END (or })
//
// As the system's compiler does: without STYLE the style is WS_POPUP | WS_BORDER | WS_SYSMENU;
// CAPTION adds WS_CAPTION and FONT adds DS_SETFONT; the font's weight and italic flag default
// to 0 and its character set to 1 (DEFAULT_CHARSET). A control's style starts as WS_CHILD |
// WS_VISIBLE, plus SS_LEFT, SS_RIGHT or SS_CENTER and WS_GROUP for the texts and BS_PUSHBUTTON
// or BS_DEFPUSHBUTTON and WS_TABSTOP for the buttons; the style given is added to it, and a
// term after NOT is taken out. A control's text is a string or a number (an icon's name, say);
// its class is a string or name, the system's BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR and
// COMBOBOX becoming their numbers 0x80 to 0x85.
#pragma once

#include "platform/win32/gui/rc/expression.h"
#include "platform/win32/gui/rc/resource.h"

namespace rc {

// Reads the statement after its name and keyword, up to its END, and returns its template.
std::vector<std::uint8_t> ReadDialog(TokenCursor& tokens, bool utf8Texts);

}  // namespace rc
