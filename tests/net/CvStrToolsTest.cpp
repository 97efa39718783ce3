/*
 * Pins down the string helpers the network code relies on with tables of inputs and expected
 * outputs. They cover one-based searching, splitting, exact-case lookup and server date parsing.
 * URL and HTML escaping, check digits and the reversible ScrambleText form are covered too.
 */
#include "net/CvStrTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CvStrTools, LastPosAndPosFromAreOneBased) {
    // Positions count from 1, so 0 means not found; the last "ab" in "abxxab" starts at character
    // 5.
    EXPECT_EQ(LastPos("ab", "abxxab"), 5);
    EXPECT_EQ(LastPos("ab", "xxx"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);
    EXPECT_EQ(LastPos("abc", "ab"), 0);

    struct Case {
        const char* sub;
        const char* s;
        int from;
        int pos;
    };
    // A start of 1 or less searches the whole string; a start past the last possible match gives
    // 0, e.g. from 6 in the six-character "abxxab".
    for (const Case& c : {Case{"ab", "abxxab", 0, 1}, Case{"ab", "abxxab", 1, 1}, Case{"ab", "abxxab", 2, 5},
                          Case{"ab", "abxxab", 5, 5}, Case{"ab", "abxxab", 6, 0}, Case{"ab", "abxxab", 99, 0},
                          Case{"ab", "abxxab", -3, 1}, Case{"", "abc", 1, 0}})
        EXPECT_EQ(PosFrom(c.sub, c.s, c.from), c.pos) << c.sub << " in " << c.s << " from " << c.from;
}

TEST(CvStrTools, SplitTextKeepsInnerEmptyPiecesButNoTrailingOne) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    // The separator is matched leftmost and skipped whole: "a|||b" with "||" keeps "|b". Only one
    // trailing empty piece is dropped, so "a||||" gives "a" and "". Empty text gives no pieces,
    // and an empty separator leaves the text whole.
    for (const Case& c :
         {Case{"a||b", "||", {"a", "b"}}, Case{"a||", "||", {"a"}}, Case{"a||||b", "||", {"a", "", "b"}},
          Case{"a||||", "||", {"a", ""}}, Case{"||a", "||", {"", "a"}}, Case{"", "||", {}},
          Case{"abc", "||", {"abc"}}, Case{"a|b|c", "|", {"a", "b", "c"}}, Case{"a|||b", "||", {"a", "|b"}},
          Case{"abc", "", {"abc"}}}) {
        EXPECT_EQ(SplitText(c.text, c.separator), c.pieces) << c.text;
    }
    std::vector<std::string> list{"stale"};
    // The overload that fills a list clears what it held before.
    SplitText(list, "", "|");
    EXPECT_TRUE(list.empty());
}

TEST(CvStrTools, IndexOfTextIsCaseSensitive) {
    const std::vector<std::string> array{"Online", "Away", "away"};
    // Exact comparison: "away" matches index 2, not "Away" at 1.
    EXPECT_EQ(IndexOfText("away", array), 2);
    EXPECT_EQ(IndexOfText("Online", array), 0);
    EXPECT_EQ(IndexOfText("ONLINE", array), -1);
    EXPECT_EQ(IndexOfText("x", {}), -1);
}

TEST(CvStrTools, SecondsToDateTimeIsAFractionOfADay) {
    // A day is 1.0, so 59 seconds is about 0.000683.
    EXPECT_DOUBLE_EQ(SecondsToDateTime(86400), 1.0);
    EXPECT_DOUBLE_EQ(SecondsToDateTime(59), 59.0 / 86400.0);
}

TEST(CvStrTools, ParseServerDateTime) {
    const TDateTime def = -7;
    const TDateTime newYearsEve = EncodeDate(2008, 12, 31) + EncodeTime(23, 59, 59);
    struct Case {
        const char* text;
        TDateTime expected;
    };
    // Three outcomes. A valid date gives its value, with or without a valid time. All-zero fields
    // and misplaced separators such as "/" or "200-812-31" give 0. A wrong length, non-digits or
    // an impossible date or time give def, and so does an all-zero date without a time.
    for (const Case& c : {
             Case{"31.12.2008 23:59:59", newYearsEve},
             Case{"31-12-2008 23:59:59", newYearsEve},
             Case{"2008-12-31 23:59:59", newYearsEve},
             Case{"2008.12.31 23:59:59", newYearsEve},
             Case{"2008-12-31", EncodeDate(2008, 12, 31)}, // a date alone is midnight
             Case{"31.12.2008", EncodeDate(2008, 12, 31)},
             Case{"2008-12-31 xx:59:59", EncodeDate(2008, 12, 31)}, // unreadable time: date only
             Case{"0000-00-00 00:00:00", 0},
             Case{"00.00.0000 00:00:00", 0},
             Case{"2008/12/31 23:59:59", 0}, // no dash where one is expected
             Case{"200-812-31 23:59:59", 0},
             Case{"2008-12-31 23:59:5", def}, // wrong length
             Case{"", def},
             Case{"2008-xx-31 23:59:59", def},
             Case{"2008-13-31 23:59:59", def}, // not a date
             Case{"2008-02-30", def},
             Case{"2008-12-31 24:00:00", def}, // not a time
             Case{"0000-00-00", def},
         }) {
        EXPECT_DOUBLE_EQ(ParseServerDateTime(c.text, def), c.expected) << c.text;
    }
}

TEST(CvStrTools, UrlEncode) {
    EXPECT_EQ(UrlEncode("Az09", false), "Az09");
    EXPECT_EQ(UrlEncode("a b", true), "a+b");
    EXPECT_EQ(UrlEncode("a b", false), "a%20b");
    // Only letters and digits pass unchanged; even "-", "_", "." and "~" are escaped, with
    // uppercase hex digits.
    EXPECT_EQ(UrlEncode("a&b=c/\xE4-_.~", true), "a%26b%3Dc%2F%E4%2D%5F%2E%7E");
    // An embedded zero byte is encoded as well.
    EXPECT_EQ(UrlEncode(std::string("\0\xff", 2), true), "%00%FF");
}

TEST(CvStrTools, CheckDigitFollowsGs1) {
    struct Case {
        uint64_t n;
        int digit;
    };
    // GS1 weights digits 3 and 1 alternately from the right and adds what brings the sum to a
    // multiple of 10. For 1234567: 7·3+6+5·3+4+3·3+2+1·3 = 60, so 0. For 7: 21 needs 9.
    for (const Case& c :
         {Case{0, 0}, Case{400638133393ull, 1}, Case{3600029145ull, 2}, Case{1234567, 0}, Case{7, 9}})
        EXPECT_EQ(CheckDigit(c.n), c.digit) << c.n;
    EXPECT_EQ(AppendCheckDigit(1234567), 12345670);
    EXPECT_EQ(AppendCheckDigit(214748364), 2147483647); // exactly the largest 32-bit number
    // 2147483650 would not fit in 32 bits, so the result is 0.
    EXPECT_EQ(AppendCheckDigit(214748365), 0);
    EXPECT_EQ(AppendCheckDigit(18446744073709551615ull), 0);
    EXPECT_TRUE(VerifyCheckDigit(4006381333931ull));
    EXPECT_FALSE(VerifyCheckDigit(4006381333932ull));
    // The last digit is checked against the rest: 5 claims check digit 5 for the number 0, whose
    // check digit is 0.
    EXPECT_TRUE(VerifyCheckDigit(0));
    EXPECT_FALSE(VerifyCheckDigit(5));
    for (uint64_t n : {1ull, 42ull, 123456ull, 99999999ull})
        EXPECT_TRUE(VerifyCheckDigit(static_cast<uint64_t>(AppendCheckDigit(n)))) << n;
}

TEST(CvStrTools, ScrambleTextKnownForms) {
    // "A" = 065: high part 6, low part 5; "B" = 066 at offset 1.
    EXPECT_EQ(ScrambleText("A"), "~6K");
    EXPECT_EQ(ScrambleText("AB"), "~6K7P");
    EXPECT_EQ(ScrambleText(""), "~");
    EXPECT_EQ(ScrambleText("~"), "");
    EXPECT_EQ(ScrambleText("~6K7"), "A"); // a trailing single symbol is dropped
    // A scrambled text is "~" plus two symbols per byte, so 127 bytes make 255 characters; 128
    // bytes are refused with "NoData".
    EXPECT_EQ(ScrambleText(std::string(127, 'x')).size(), 255u);
    EXPECT_EQ(ScrambleText(std::string(128, 'x')), "NoData");
    EXPECT_EQ(ScrambleText("~!?").size(), 1u); // symbols outside the alphabet still give a byte
}

TEST(CvStrTools, ScrambleTextRoundTripsEveryByteAndOffset) {
    std::string all;
    // Bytes 1 to 255 with "~" replaced by 0, cut into windows of 127 that start 31 apart.
    for (int b = 1; b < 256; ++b) // starting with "~" would unscramble instead
        all.push_back(static_cast<char>(b == '~' ? 0 : b));
    for (size_t start = 0; start + 127 <= all.size(); start += 31) {
        const std::string s = all.substr(start, 127);
        const std::string scrambled = ScrambleText(s);
        // Scrambled output must start with "~" and use only digits and letters after it.
        ASSERT_EQ(scrambled[0], '~');
        EXPECT_EQ(
            scrambled.find_first_not_of("~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
        EXPECT_EQ(ScrambleText(scrambled), s) << start;
    }
    // Lengths 0 to 7 of byte 0xFF, including the empty text, which scrambles to "~" alone.
    for (size_t len = 0; len < 8; ++len)
        EXPECT_EQ(ScrambleText(ScrambleText(std::string(len, '\xff'))), std::string(len, '\xff'));
}

TEST(CvStrTools, HtmlEscapeFlags) {
    const std::string in = "a<b>&\"c'\x01\x7f\xe9";
    // Flag 0 escapes only <, > and &; heQuote adds &quot;, heApostrophe adds &#39;, and
    // heBlankControls turns bytes 0x01 and 0x7F into spaces, while byte 0xE9 passes unchanged in
    // every case.
    const struct {
        unsigned Flags;
        const char* Out;
    } cases[] = {
        {0, "a&lt;b&gt;&amp;\"c'\x01\x7f\xe9"},
        {heQuote | heBlankControls, "a&lt;b&gt;&amp;&quot;c'  \xe9"},
        {heQuote | heApostrophe, "a&lt;b&gt;&amp;&quot;c&#39;\x01\x7f\xe9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtmlEscape(in, c.Flags), c.Out) << c.Flags;
        std::string appended = "x";
        // AppendHtmlEscaped writes the same text after what the target already holds.
        AppendHtmlEscaped(appended, in, c.Flags);
        EXPECT_EQ(appended, std::string("x") + c.Out) << c.Flags;
    }
}
