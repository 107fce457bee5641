// Class identifiers as text and the code-page conversions.
#include "platform/win32/com.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/last_error.h"

namespace {

std::string Narrow(const OLECHAR* wide) {
    char text[128] = {};
    EXPECT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr), 0);
    return text;
}

TEST(ComTextTest, ClassIdentifiersRoundTripInTheStandardForm) {
    const CLSID id{0x66cbac2f, 0xc93d, 0x4d01, {0x9e, 0x60, 0x02, 0xa3, 0x19, 0x3a, 0xd8, 0x13}};
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0);  // no room for the terminator
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    EXPECT_EQ(Narrow(text), "{66CBAC2F-C93D-4D01-9E60-02A3193AD813}");
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(back == id);
    EXPECT_EQ(CLSIDFromString(u"{66cbac2f-c93d-4d01-9e60-02a3193ad813}", &back), S_OK);
    EXPECT_TRUE(back == id);
    for (const char16_t* bad :
         {u"", u"66CBAC2F-C93D-4D01-9E60-02A3193AD813", u"{66CBAC2F-C93D-4D01-9E60-02A3193AD81}",
          u"{66CBAC2F-C93D-4D01-9E60-02A3193AD813}x", u"{66CBAC2G-C93D-4D01-9E60-02A3193AD813}",
          u"{66CBAC2F+C93D-4D01-9E60-02A3193AD813}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
    }
}

TEST(ComTextTest, CodePageConversionsSizeAndRefuse) {
    const char16_t wide[] = u"Gr\u00fc\u00dfe \U0001F3A7";
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 13);
    char small[4];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, small, sizeof small, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char text[32];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr), 13);
    EXPECT_STREQ(text,
                 "Gr\xc3\xbc\xc3\x9f"
                 "e \xf0\x9f\x8e\xa7");
    char16_t back[32];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, back, 32), 9);
    EXPECT_EQ(std::u16string(back), std::u16string(wide));
    EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, -1, text, sizeof text, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
