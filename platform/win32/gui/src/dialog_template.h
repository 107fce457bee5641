// Reading dialog templates: the RT_DIALOG resource (or an in-memory template) in the system's
// layout, as the dialog manager reads it.
//
// The extended form (DLGTEMPLATEEX, what DIALOGEX statements make) starts with the version 1
// and the signature 0xFFFF, then the help identifier, extended style, style, control count,
// position and size (dialog units), the menu, the window class, the caption, and, when the
// style has DS_SETFONT, the font's point size, weight, italic flag, character set and typeface.
// The plain form (DLGTEMPLATE) starts with the style and has no help identifier, weight, italic
// flag or character set. Texts are UTF-16 with a terminator; a menu or class is 0x0000 (none),
// 0xFFFF and a 16-bit number, or a text. Each control starts at the next 4-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gui {

// A menu, window class or control title: absent, a 16-bit number, or a text (UTF-8 here).
struct TemplateName {
    bool present = false;
    bool isNumber = false;
    std::uint16_t number = 0;
    std::string text;
};

struct DialogItemTemplate {
    std::uint32_t helpId = 0;  // 0 in the plain form
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    std::uint32_t id = 0;
    // The predefined classes are numbers: 0x80 button, 0x81 edit, 0x82 static, 0x83 list box,
    // 0x84 scroll bar, 0x85 combo box.
    TemplateName windowClass;
    TemplateName title;
    std::vector<std::uint8_t> creationData;
};

struct DialogTemplate {
    bool extended = false;
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    TemplateName menu;
    TemplateName windowClass;
    std::string caption;   // UTF-8
    bool hasFont = false;  // DS_SETFONT
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = 0;
    std::string typeface;                   // UTF-8
    std::vector<DialogItemTemplate> items;  // as many as the template's control count
};

// Parses the template in data[0, size) (for an in-memory template of unknown length, size is
// an upper bound of what may be read). False when the template ends early or a text runs past
// the end; nothing is read outside the bytes given.
bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* dialog);

}  // namespace gui
