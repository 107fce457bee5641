// Dialog templates as the dialog manager reads them: the resources the compiler made, and
// templates built by hand in the plain form.
#include "platform/win32/gui/src/dialog_template.h"

#include <gtest/gtest.h>

#include "platform/win32/gui/tests/resource_library_fixture.h"

namespace gui::testing {
namespace {

using DialogTemplateTest = ResourceLibraryTest;

Bytes DialogResource(HMODULE module, int id) {
    return ResourceBytes(module, FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG));
}

TEST_F(DialogTemplateTest, PanelTemplate) {
    const Bytes bytes = DialogResource(library_, IDD_PANEL);
    ASSERT_FALSE(bytes.empty());
    DialogTemplate d;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &d));
    EXPECT_TRUE(d.extended);
    // DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, and DS_SETFONT for
    // the FONT statement.
    EXPECT_EQ(d.style, 0x80CA00C0u);
    EXPECT_EQ(d.exStyle, 0x00040000u);  // WS_EX_APPWINDOW
    EXPECT_EQ(d.helpId, 0u);
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(d.cx, 446);
    EXPECT_EQ(d.cy, 218);
    EXPECT_FALSE(d.menu.present);
    EXPECT_FALSE(d.windowClass.present);
    EXPECT_EQ(d.caption, "Test Panel");
    EXPECT_TRUE(d.hasFont);
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 1);  // DEFAULT_CHARSET
    EXPECT_EQ(d.typeface, "MS Shell Dlg");
    EXPECT_TRUE(d.items.empty());
}

TEST_F(DialogTemplateTest, ControlsTemplate) {
    const Bytes bytes = DialogResource(library_, IDD_CONTROLS);
    DialogTemplate d;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &d));
    // No STYLE: WS_POPUP | WS_BORDER | WS_SYSMENU, with WS_CAPTION and DS_SETFONT added.
    EXPECT_EQ(d.style, 0x80C80040u);
    EXPECT_EQ(d.helpId, 77u);
    EXPECT_EQ(d.caption, "Controls");
    EXPECT_EQ(d.pointSize, 9);
    EXPECT_EQ(d.weight, 700);
    EXPECT_EQ(d.italic, 1);
    EXPECT_EQ(d.charset, 0);
    EXPECT_EQ(d.typeface, "Panel Sans");

    struct Item {
        std::uint32_t id;
        std::uint16_t classNumber;  // 0: the class is named
        const char* className;
        const char* title;
        std::uint32_t style;
        std::uint32_t exStyle;
        std::uint32_t helpId;
        std::int16_t x, y, cx, cy;
    };
    // WS_CHILD | WS_VISIBLE = 0x50000000; WS_GROUP 0x20000, WS_TABSTOP 0x10000, WS_BORDER
    // 0x800000, WS_DISABLED 0x8000000.
    const Item expected[] = {
        {1001, 0x82, "", "Level:", 0x50800000, 0, 0, 4, 4, 40, 8},
        {0xFFFFFFFF, 0x82, "", "dB", 0x50020002, 0, 0, 50, 4, 20, 8},
        {1, 0x80, "", "OK", 0x50010001, 0, 0, 50, 30, 40, 14},
        {2, 0x80, "", "Cancel", 0x58010000, 0, 0, 4, 30, 40, 14},
        {1002, 0, "MARLKNOB", "", 0x50010004, 0x200, 5, 4, 14, 20, 20},
    };
    ASSERT_EQ(d.items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const DialogItemTemplate& item = d.items[i];
        const Item& e = expected[i];
        EXPECT_EQ(item.id, e.id);
        EXPECT_TRUE(item.windowClass.present);
        EXPECT_EQ(item.windowClass.isNumber, e.classNumber != 0);
        EXPECT_EQ(item.windowClass.number, e.classNumber);
        EXPECT_EQ(item.windowClass.text, e.className);
        EXPECT_FALSE(item.title.isNumber);
        EXPECT_EQ(item.title.text, e.title);
        EXPECT_EQ(item.style, e.style);
        EXPECT_EQ(item.exStyle, e.exStyle);
        EXPECT_EQ(item.helpId, e.helpId);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        EXPECT_TRUE(item.creationData.empty());
    }
}

// Every template cut short is refused, and never read past its end (each copy is exactly as
// long as what it is given, so a read beyond it is caught by the address checks).
TEST_F(DialogTemplateTest, TemplatesCutShortAreRefused) {
    for (int id : {IDD_PANEL, IDD_CONTROLS}) {
        const Bytes bytes = DialogResource(library_, id);
        ASSERT_FALSE(bytes.empty());
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            DialogTemplate d;
            EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &d)) << id << " cut to " << n;
        }
    }
}

// The plain form, as an in-memory template of DialogBoxIndirectParamA would hold it.
class PlainTemplate {
public:
    PlainTemplate& Word(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    PlainTemplate& Dword(std::uint32_t v) { return Word(v & 0xFFFF).Word(v >> 16); }
    PlainTemplate& Text(const char* text) {
        for (; *text; ++text) Word(static_cast<std::uint8_t>(*text));
        return Word(0);
    }
    PlainTemplate& Align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

TEST(PlainDialogTemplateTest, ReadsThePlainForm) {
    PlainTemplate t;
    t.Dword(0x80C80040).Dword(0x1).Word(1);  // style with DS_SETFONT, exstyle, one control
    t.Word(5).Word(6).Word(200).Word(100);
    t.Word(0xFFFF).Word(7);    // menu 7
    t.Text("PANELCLASS");      // window class
    t.Text("Plain");           // caption
    t.Word(10).Text("Arial");  // font: size and typeface only
    t.Align();
    t.Dword(0x50010000).Dword(0).Word(1).Word(2).Word(3).Word(4).Word(42);
    t.Word(0xFFFF).Word(0x80);  // button
    t.Word(0xFFFF).Word(300);   // title: an icon's number
    t.Word(2).Word(0xBEEF);     // two bytes of creation data

    DialogTemplate d;
    ASSERT_TRUE(ParseDialogTemplate(t.bytes().data(), t.bytes().size(), &d));
    EXPECT_FALSE(d.extended);
    EXPECT_EQ(d.style, 0x80C80040u);
    EXPECT_EQ(d.exStyle, 1u);
    EXPECT_EQ(d.cx, 200);
    EXPECT_TRUE(d.menu.isNumber);
    EXPECT_EQ(d.menu.number, 7);
    EXPECT_EQ(d.windowClass.text, "PANELCLASS");
    EXPECT_EQ(d.caption, "Plain");
    EXPECT_EQ(d.pointSize, 10);
    EXPECT_EQ(d.typeface, "Arial");
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].id, 42u);
    EXPECT_EQ(d.items[0].windowClass.number, 0x80);
    EXPECT_TRUE(d.items[0].title.isNumber);
    EXPECT_EQ(d.items[0].title.number, 300);
    EXPECT_EQ(d.items[0].creationData, (Bytes{0xEF, 0xBE}));
}

}  // namespace
}  // namespace gui::testing
