// Form text on its way from a UTF-8 page to Windows-1252, and stored text on its way to a terminal.
#include "server/FormText.h"

#include <gtest/gtest.h>

namespace {

TEST(FormText, ReadsUtf8IntoTheCodePageOrNamesWhatItCannotCarry) {
    struct Case {
        const char* Utf8;
        const char* Ansi;
        size_t Characters;
        bool Valid;
        bool Control;
        const char* Unsupported;
    };
    for (const Case& c : {
             Case{"Anna", "Anna", 4, true, false, ""},
             Case{"J\xC3\xBCrgen \xE2\x82\xAC\xE2\x80\x9C", "J\xFCrgen \x80\x93", 9, true, false, ""},
             Case{"\xD0\x98\xD0\xB2\xD0\xB8", "", 3, true, false, "\xD0\x98, \xD0\xB2, \xD0\xB8"},
             Case{"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "a", 3, true, false, "\xF0\x9F\x98\x80"},
             Case{"a\x01", "a", 2, true, true, ""}, Case{"a\x7F", "a", 2, true, true, ""},
             Case{"\xC2\x81", "", 1, true, true, ""},           // C1, though Windows-1252 maps a byte to it
             Case{"\xC0\xAF", "", 0, false, false, ""},         // overlong '/'
             Case{"\xED\xA0\x80", "", 0, false, false, ""},     // a surrogate
             Case{"\xF4\x90\x80\x80", "", 0, false, false, ""}, // above U+10FFFF
             Case{"ab\xE2\x82", "ab", 2, false, false, ""},     // cut short
         }) {
        const TFormText text = ReadFormText(c.Utf8);
        EXPECT_EQ(text.ValidUtf8, c.Valid) << c.Utf8;
        if (!c.Valid)
            continue;
        EXPECT_EQ(text.Ansi, c.Ansi) << c.Utf8;
        EXPECT_EQ(text.Characters, c.Characters) << c.Utf8;
        EXPECT_EQ(text.Control, c.Control) << c.Utf8;
        EXPECT_EQ(text.Unsupported, c.Unsupported) << c.Utf8;
    }
}

TEST(FormText, TerminalSafeWritesControlCharactersAsEscapes) {
    struct Case {
        const char* Text;
        const char* Shown;
    };
    for (const Case& c : {Case{"Zo\xC3\xAB", "Zo\xC3\xAB"}, Case{"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
                          Case{"a\tb\nc", "a\\x09b\\x0Ac"},
                          Case{"\xC2\x9B"
                               "2J",
                               "\\u{009B}2J"},
                          Case{"bad\xFF", "bad\\xFF"}}) {
        EXPECT_EQ(TerminalSafe(c.Text), c.Shown) << c.Text;
    }
}

} // namespace
