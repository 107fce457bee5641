// DIALOGEX statements: reading one, and writing its template.
#include "platform/win32/gui/rc/dialog_resource.h"

#include <cctype>

namespace rc {
namespace {

constexpr std::uint32_t kPopup = 0x80000000;
constexpr std::uint32_t kChild = 0x40000000;
constexpr std::uint32_t kVisible = 0x10000000;
constexpr std::uint32_t kCaption = 0x00C00000;
constexpr std::uint32_t kBorder = 0x00800000;
constexpr std::uint32_t kSysMenu = 0x00080000;
constexpr std::uint32_t kGroup = 0x00020000;
constexpr std::uint32_t kTabStop = 0x00010000;
constexpr std::uint32_t kSetFont = 0x0040;
constexpr std::uint32_t kDefaultCharset = 1;

// A menu, class or title: a number, or a text.
struct NameOrNumber {
    bool isNumber = false;
    std::uint16_t number = 0;
    std::u16string text;
};

struct Control {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t id = 0;
    NameOrNumber windowClass;
    NameOrNumber title;
};

struct Dialog {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = kPopup | kBorder | kSysMenu;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    bool hasFont = false;
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = kDefaultCharset;
    std::u16string typeface;
    std::vector<Control> controls;
};

std::uint32_t Number(TokenCursor& t, const char* what, std::uint32_t max) {
    const Location where = t.Where();
    const std::uint32_t v = Evaluate(t, UnknownNames::kError);
    if (v > max)
        throw ScriptError(where, std::string(what) + " must be at most " + std::to_string(max));
    return v;
}

// A coordinate or size in dialog units: a signed 16-bit value.
std::int16_t Coordinate(TokenCursor& t, const char* what) {
    const Location where = t.Where();
    const auto v = static_cast<std::int32_t>(Evaluate(t, UnknownNames::kError));
    if (v < -32768 || v > 32767)
        throw ScriptError(where, std::string(what) + " does not fit in 16 bits");
    return static_cast<std::int16_t>(v);
}

std::u16string Text(TokenCursor& t, const char* what, bool utf8) {
    const Token& token = t.Next(what);
    if (token.kind != TokenKind::kString)
        throw ScriptError(token.where,
                          std::string("expected ") + what + ", found '" + token.text + "'");
    return ScriptTextToUtf16(token.text, utf8, token.where);
}

NameOrNumber TextOrNumber(TokenCursor& t, bool utf8) {
    NameOrNumber n;
    if (t.Peek() && t.Peek()->kind == TokenKind::kString) {
        n.text = Text(t, "a text", utf8);
    } else {
        n.isNumber = true;
        n.number = static_cast<std::uint16_t>(Number(t, "a control's text number", 0xFFFF));
    }
    return n;
}

NameOrNumber ClassName(TokenCursor& t, bool utf8) {
    static const char* const kPredefined[] = {"BUTTON",  "EDIT",      "STATIC",
                                              "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    const Token& token = t.Next("a window class");
    if (token.kind != TokenKind::kString && token.kind != TokenKind::kIdentifier)
        throw ScriptError(token.where, "expected a window class, found '" + token.text + "'");
    std::string upper = token.text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    NameOrNumber n;
    for (std::uint16_t i = 0; i < 6; ++i) {
        if (upper == kPredefined[i]) {
            n.isNumber = true;
            n.number = static_cast<std::uint16_t>(0x80 + i);
            return n;
        }
    }
    if (token.kind == TokenKind::kIdentifier)
        throw ScriptError(token.where,
                          "unknown window class " + token.text + " (quote a class name)");
    n.text = ScriptTextToUtf16(token.text, utf8, token.where);
    if (n.text.empty()) throw ScriptError(token.where, "a window class cannot be empty");
    return n;
}

// A control's rectangle.
void Placement(TokenCursor& t, Control* c) {
    c->x = Coordinate(t, "x");
    t.Expect(",", "','");
    c->y = Coordinate(t, "y");
    t.Expect(",", "','");
    c->cx = Coordinate(t, "the width");
    t.Expect(",", "','");
    c->cy = Coordinate(t, "the height");
}

// A control's optional extended style and help identifier.
void Extras(TokenCursor& t, Control* c) {
    if (!t.Take(",")) return;
    c->exStyle = Evaluate(t, UnknownNames::kError);
    if (t.Take(",")) c->helpId = Evaluate(t, UnknownNames::kError);
}

Control ReadControl(TokenCursor& t, bool utf8) {
    const Token& keyword = t.Next("a control or END");
    Control c;
    const std::uint32_t base = kChild | kVisible;
    if (keyword.IsKeyword("CONTROL")) {
        c.title = TextOrNumber(t, utf8);
        t.Expect(",", "','");
        c.id = Evaluate(t, UnknownNames::kError);
        t.Expect(",", "','");
        c.windowClass = ClassName(t, utf8);
        t.Expect(",", "','");
        c.style = EvaluateStyle(t, base);
        t.Expect(",", "','");
        Placement(t, &c);
        Extras(t, &c);
        return c;
    }
    struct Kind {
        const char* keyword;
        std::uint16_t classNumber;
        std::uint32_t style;
    };
    static const Kind kKinds[] = {
        {"LTEXT", 0x82, kGroup | 0x0000},           {"RTEXT", 0x82, kGroup | 0x0002},
        {"CTEXT", 0x82, kGroup | 0x0001},           {"PUSHBUTTON", 0x80, kTabStop | 0x0000},
        {"DEFPUSHBUTTON", 0x80, kTabStop | 0x0001},
    };
    for (const Kind& kind : kKinds) {
        if (!keyword.IsKeyword(kind.keyword)) continue;
        c.windowClass.isNumber = true;
        c.windowClass.number = kind.classNumber;
        c.title = TextOrNumber(t, utf8);
        t.Expect(",", "','");
        c.id = Evaluate(t, UnknownNames::kError);
        t.Expect(",", "','");
        Placement(t, &c);
        c.style = base | kind.style;
        if (t.Take(",")) {
            c.style = EvaluateStyle(t, c.style);
            Extras(t, &c);
        }
        return c;
    }
    throw ScriptError(keyword.where, "unsupported control statement '" + keyword.text + "'");
}

void PutName(std::vector<std::uint8_t>* out, const NameOrNumber& n) {
    if (n.isNumber) {
        Put16(out, 0xFFFF);
        Put16(out, n.number);
    } else {
        PutText(out, n.text);
    }
}

void Align4(std::vector<std::uint8_t>* out) {
    while (out->size() % 4 != 0) out->push_back(0);
}

std::vector<std::uint8_t> Write(const Dialog& d) {
    std::vector<std::uint8_t> out;
    Put16(&out, 1);       // version
    Put16(&out, 0xFFFF);  // signature of the extended form
    Put32(&out, d.helpId);
    Put32(&out, d.exStyle);
    Put32(&out, d.style);
    Put16(&out, static_cast<std::uint32_t>(d.controls.size()));
    Put16(&out, static_cast<std::uint16_t>(d.x));
    Put16(&out, static_cast<std::uint16_t>(d.y));
    Put16(&out, static_cast<std::uint16_t>(d.cx));
    Put16(&out, static_cast<std::uint16_t>(d.cy));
    Put16(&out, 0);  // no menu
    Put16(&out, 0);  // the dialog class
    PutText(&out, d.caption);
    if (d.style & kSetFont) {
        Put16(&out, d.pointSize);
        Put16(&out, d.weight);
        Put8(&out, d.italic);
        Put8(&out, d.charset);
        PutText(&out, d.typeface);
    }
    for (const Control& c : d.controls) {
        Align4(&out);
        Put32(&out, c.helpId);
        Put32(&out, c.exStyle);
        Put32(&out, c.style);
        Put16(&out, static_cast<std::uint16_t>(c.x));
        Put16(&out, static_cast<std::uint16_t>(c.y));
        Put16(&out, static_cast<std::uint16_t>(c.cx));
        Put16(&out, static_cast<std::uint16_t>(c.cy));
        Put32(&out, c.id);
        PutName(&out, c.windowClass);
        PutName(&out, c.title);
        Put16(&out, 0);  // no creation data
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> ReadDialog(TokenCursor& t, bool utf8) {
    Dialog d;
    d.x = Coordinate(t, "x");
    t.Expect(",", "','");
    d.y = Coordinate(t, "y");
    t.Expect(",", "','");
    d.cx = Coordinate(t, "the width");
    t.Expect(",", "','");
    d.cy = Coordinate(t, "the height");
    if (t.Take(",")) d.helpId = Evaluate(t, UnknownNames::kError);

    bool captioned = false;
    for (;;) {
        if (t.TakeKeyword("STYLE")) {
            d.style = EvaluateStyle(t, 0);
        } else if (t.TakeKeyword("EXSTYLE")) {
            d.exStyle = EvaluateStyle(t, 0);
        } else if (t.TakeKeyword("CAPTION")) {
            d.caption = Text(t, "the caption text", utf8);
            captioned = true;
        } else if (t.TakeKeyword("FONT")) {
            d.hasFont = true;
            d.pointSize = static_cast<std::uint16_t>(Number(t, "the font size", 0xFFFF));
            t.Expect(",", "','");
            d.typeface = Text(t, "the typeface", utf8);
            if (t.Take(",")) {
                d.weight = static_cast<std::uint16_t>(Number(t, "the font weight", 0xFFFF));
                if (t.Take(",")) {
                    d.italic = static_cast<std::uint8_t>(Number(t, "the italic flag", 0xFF));
                    if (t.Take(","))
                        d.charset = static_cast<std::uint8_t>(Number(t, "the character set", 0xFF));
                }
            }
        } else {
            break;
        }
    }
    // The styles these statements imply, whatever order they came in.
    if (captioned) d.style |= kCaption;
    if (d.hasFont) d.style |= kSetFont;

    const Location where = t.Where();
    if (!t.TakeKeyword("BEGIN") && !t.Take("{")) {
        if (t.AtEnd()) throw ScriptError(where, "expected BEGIN before the end");
        throw ScriptError(where,
                          "expected BEGIN or a dialog statement (STYLE, EXSTYLE, CAPTION, "
                          "FONT), found '" +
                              t.Peek()->text + "'");
    }
    while (!t.TakeKeyword("END") && !t.Take("}")) {
        if (d.controls.size() == 0xFFFF) throw ScriptError(t.Where(), "too many controls");
        d.controls.push_back(ReadControl(t, utf8));
    }
    return Write(d);
}

}  // namespace rc
