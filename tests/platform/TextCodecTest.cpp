#include "platform/TextCodec.h"

#include <gtest/gtest.h>

TEST(TextCodec, EveryAnsiByteSurvivesWideAndUtf8RoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
    EXPECT_EQ(Utf8ToWide(AnsiToUtf8(all)), AnsiToWide(all));
}

TEST(TextCodec, MapsTheWindows1252Range) {
    EXPECT_EQ(AnsiToWide("\x80"), u"\u20AC");          // euro sign
    EXPECT_EQ(AnsiToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9"); // été
    EXPECT_EQ(WideToAnsi(u"\u0153"), "\x9C");           // oe ligature
    EXPECT_EQ(WideToAnsi(u"\u4E2D"), "?");              // outside the code page
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(TextCodec, InvalidUtf8BecomesReplacement) {
    for (const char* bad : {"\xC3", "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xE2\x82"}) {
        EXPECT_EQ(Utf8ToAnsi(bad).find_first_not_of('?'), std::string::npos) << bad;
        EXPECT_NE(Utf8ToWide(bad).find(u'\uFFFD'), WideString::npos) << bad;
    }
}

TEST(TextCodec, TrimCaseAndSearch) {
    EXPECT_EQ(Trim(" \t\r\nab c\r\n"), "ab c");
    EXPECT_EQ(Trim("\x01\x02"), "");
    EXPECT_TRUE(SameText("Count", "COUNT"));
    EXPECT_FALSE(SameText("Count", "COUN"));
    EXPECT_EQ(FindNoCase("xx<count>1</COUNT>", "</count>"), 10u);
    EXPECT_EQ(FindNoCase("abc", "ABCD"), std::string::npos);
    EXPECT_EQ(UpperCase("aZ\xE9"), "AZ\xE9");
}

TEST(TextCodec, StrToIntDefFollowsTheDelphiRules) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    for (const Case& c : {Case{"42", 42}, Case{"-7", -7}, Case{"+3", 3}, Case{"$1F", 31},
                          Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN},
                          Case{"2147483648", -1}, Case{"", -1}, Case{"12a", -1}, Case{" 1", -1},
                          Case{"-", -1}, Case{"$", -1}}) {
        EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << c.text;
    }
    EXPECT_EQ(StrToInt64Def("4294967296", 0), 4294967296LL);
}
