// Text decoding for layout: UTF-8 (the ANSI code page here) and UTF-16 into code points, with
// ill-formed input replaced rather than dropped or run together with what follows.
#include "platform/win32/gui/src/text_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextDecodingTest, Utf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {"ASCII", "Mg 5", U"Mg 5"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x9B",
         U"\u00E9\u20AC\U0001F39B"},
        {"cut short before ASCII",
         "\xE2\x82"
         "A",
         U"\uFFFD"
         "A"},
        {"cut short at the end", "A\xF0\x9F", U"A\uFFFD"},
        {"stray continuation",
         "\x80"
         "A",
         U"\uFFFD"
         "A"},
        {"overlong", "\xC1\xBF", U"\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD"},
        {"beyond Unicode", "\xF4\x90\x80\x80", U"\uFFFD"},
        {"not a lead byte",
         "\xFF"
         "B",
         U"\uFFFD"
         "B"},
        {"embedded terminator", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gui::DecodeUtf8(c.bytes), c.expected);
    }
}

TEST(TextDecodingTest, Utf16) {
    struct Case {
        const char* what;
        std::u16string units;
        std::u32string expected;
    };
    const Case cases[] = {
        {"plain", u"Deck 1-4", U"Deck 1-4"},
        {"pair", u"\U0001F39B!", U"\U0001F39B!"},
        {"lone high at the end", std::u16string(u"a") + char16_t(0xD83C), U"a\uFFFD"},
        {"high before a non-low", std::u16string(1, char16_t(0xD83C)) + u"A",
         U"\uFFFD"
         "A"},
        {"lone low", std::u16string(1, char16_t(0xDF9B)) + u"A",
         U"\uFFFD"
         "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gui::DecodeUtf16(c.units), c.expected);
    }
}

}  // namespace
