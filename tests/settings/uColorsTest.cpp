/*
 * Checks TColor text conversion. Known constants are written as their cl names and any other value
 * as '$' plus eight hex digits. Reading accepts names in any case and with surrounding spaces, '$'
 * hex and decimal, and falls back to the given default otherwise.
 */
#include "settings/uColors.h"

#include <gtest/gtest.h>

TEST(Colors, WritesNamesForNamedColoursAndHexOtherwise) {
    struct Case {
        TColor color;
        const char* text;
    };
    for (const Case& c :
         {Case{clBlack, "clBlack"}, Case{clBlue, "clBlue"}, Case{clMoneyGreen, "clMoneyGreen"},
          Case{clMedGray, "clMedGray"}, Case{0x00C0FFEE, "$00C0FFEE"}, Case{0x0000000A, "$0000000A"},
          Case{-16777211, "$FF000005"}}) {
        EXPECT_EQ(ColorToString(c.color), c.text);
        EXPECT_EQ(StringToColorDef(c.text, 42), c.color) << c.text;
    }
}

TEST(Colors, ReadsNamesHexAndDecimalElseTheDefault) {
    struct Case {
        const char* text;
        TColor color;
    };
    for (const Case& c :
         {Case{"clwhite", clWhite}, Case{"CLRED", clRed}, Case{" clAqua ", clAqua}, Case{"$ff", 0xFF},
          Case{"$FFFFFFFF", -1}, Case{"16777215", clWhite}, Case{"-5", -5}, Case{"", 42}, Case{"clNope", 42},
          Case{"$", 42}, Case{"$123456789", 42}, Case{"$12G", 42}, Case{"12abc", 42}}) {
        EXPECT_EQ(StringToColorDef(c.text, 42), c.color) << c.text;
    }
}
