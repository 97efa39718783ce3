/*
 * Tests the text form of a client request: a TCvComRequest is a header of three numbered tags
 * (marker, request number, request type) followed by a TCvComStream of named values. ToText joins
 * the two parts, and FromText cuts the line one character after "</2". The stream upper-cases
 * names when writing and escapes "<" and ">" as "&lt" and "&gt", with no semicolon. It matches
 * names without regard to ASCII case. Once its text is at least IndexThreshold long, the stream
 * answers reads from an index, so most tests run each read both ways or compare the index against
 * FindTaggedValue, the plain search.
 */
#include "net/CvComRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// What a read must give: the first opening and the first closing tag, by the plain search.
std::string DirectRead(const std::string& text, const std::string& name, const std::string& def) {
    TCvTagMatch m;
    // On a match, ValueBegin..ValueEnd spans the bytes between the opening and closing tag, so
    // this returns the raw value with nothing unescaped; on no match it returns the default.
    return FindTaggedValue(text, name, m) ? text.substr(m.ValueBegin, m.ValueEnd - m.ValueBegin) : def;
}

std::string IndexedRead(const std::string& text, const std::string& name, const std::string& def) {
    TCvComStream s;
    // A threshold of 0 makes every text, even an empty one, long enough for the index, so this
    // helper always takes the indexed path while DirectRead takes the plain one.
    s.SetIndexThreshold(0);
    s.SetText(text);
    return s.ReadString(name, def);
}

} // namespace

TEST(CvComRequest, ToTextIsHeaderThenValuesInWrittenOrder) {
    TCvComRequest r;
    EXPECT_EQ(r.Number(), 0u);
    EXPECT_EQ(r.RequestType(), 0);
    r.SetRequestType(14);
    r.Stream().WriteInteger("ui", 123456);
    r.Stream().WriteString("NA", "<b>Tom & Jerry</b>");
    r.Stream().WriteInteger("Ci", -5);
    r.Stream().WriteFloat("ID", 4294967295.0);
    // Written names are upper-cased ("ui" becomes UI), "<" and ">" inside a value become "&lt" and
    // "&gt" while "&" stays as it is, and 4294967295.0 prints with no fraction part.
    EXPECT_EQ(r.ToText(), "<0>[CV-REQ]</0><1>0</1><2>14</2><UI>123456</UI><NA>&ltb&gtTom & Jerry&lt/b&gt</NA>"
                          "<CI>-5</CI><ID>4294967295</ID>");
    EXPECT_TRUE(IsCompleteRequest(r.ToText()));
}

TEST(CvComRequest, WriteFloatUsesGeneralFormat) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases pin the float format: whole values print as integers up to 15 digits, and beyond
    // that the output rounds to 15 significant digits with an upper-case E and no plus sign or
    // padded exponent. For example, 1234567890123456 becomes 1.23456789012346E15.
    for (const Case& c :
         {Case{123456789.0, "123456789"}, Case{0, "0"}, Case{-42, "-42"}, Case{1.5, "1.5"}, Case{0.1, "0.1"},
          Case{1e20, "1E20"}, Case{-2.5e-7, "-2.5E-7"}, Case{123456789012345.0, "123456789012345"},
          Case{1234567890123456.0, "1.23456789012346E15"}}) {
        TCvComStream s;
        s.WriteFloat("F", c.value);
        EXPECT_EQ(s.Text(), std::string("<F>") + c.text + "</F>") << c.text;
    }
}

TEST(CvComRequest, FromTextSplitsHeaderAndStream) {
    TCvComRequest r;
    r.FromText("<0>[CV-REQ]</0><1>3</1><2>24</2><ConCount>2</ConCount><ID_0>77</ID_0>");
    EXPECT_EQ(r.Number(), 3u);
    EXPECT_EQ(r.RequestType(), 24);
    EXPECT_EQ(r.Stream().Text(), "<ConCount>2</ConCount><ID_0>77</ID_0>");
    // The tag was written as "ConCount" and is found as "CONCOUNT", because names match without
    // regard to case.
    EXPECT_EQ(r.Stream().ReadInteger("CONCOUNT", -1), 2);

    // The full unsigned range for the number; values out of range read as 0.
    r.FromText("<0>[CV-REQ]</0><1>4294967295</1><2>255</2>");
    // 4294967295 is the largest value of a 32-bit unsigned number, so the header number uses the
    // full range.
    EXPECT_EQ(r.Number(), 4294967295u);
    EXPECT_EQ(r.RequestType(), 255);
    EXPECT_EQ(r.Stream().Text(), "");
    // This line has no marker tag at all, yet FromText still cuts after "</2" and reads the
    // header. One past each top value, 4294967296 and 256, reads as 0.
    r.FromText("<1>4294967296</1><2>256</2>rest");
    EXPECT_EQ(r.Number(), 0u);
    EXPECT_EQ(r.RequestType(), 0);
    EXPECT_EQ(r.Stream().Text(), "rest");

    // Without "</2" the whole line is the stream and the header stays as it was.
    r.SetNumber(9);
    r.SetRequestType(7);
    r.FromText("<R>1</R>");
    EXPECT_EQ(r.Number(), 9u);
    EXPECT_EQ(r.RequestType(), 7);
    EXPECT_EQ(r.Stream().Text(), "<R>1</R>");

    // The cut is one character after "</2", whatever that character is.
    r.FromText("<2>5</2x<A>1</A>");
    EXPECT_EQ(r.RequestType(), 0); // no closing tag in the header part
    EXPECT_EQ(r.Stream().Text(), "<A>1</A>");
    // When "</2" ends the line, the cut lands at or past the end and the stream becomes empty; no
    // error is raised.
    r.FromText("<2>5</2");
    EXPECT_EQ(r.Stream().Text(), "");
}

TEST(CvComRequest, ReadsNamedValuesWithDefaults) {
    // Threshold 0 sends every read through the index, and SIZE_MAX keeps every text below the
    // threshold so reads use the plain search; both runs must give the same answers.
    for (const size_t threshold : {size_t(0), SIZE_MAX}) {
        TCvComStream s;
        s.SetIndexThreshold(threshold);
        const std::string text =
            "<count>3</count><R>-12</R><N>x&lty</N><BAD>12a</BAD><late></EARLY><EARLY>1</EARLY>"
            "<E></E><UI_1>1</UI_1><UI_10>10</UI_10>";
        s.SetText(text);
        EXPECT_EQ(s.ReadInteger("COUNT", -1), 3) << threshold;
        EXPECT_EQ(s.ReadInteger("Count", -1), 3);
        EXPECT_EQ(s.ReadInteger("MISSING", 42), 42);
        EXPECT_EQ(s.ReadInteger("R", 0), -12);
        // "12a" is not a whole integer, so the default comes back instead of a partial 12.
        EXPECT_EQ(s.ReadInteger("BAD", 7), 7);
        EXPECT_EQ(s.ReadString("N", ""), "x&lty");  // returned as it stands
        EXPECT_EQ(s.ReadString("EARLY", "d"), "d"); // closing tag before the opening one
        EXPECT_EQ(s.ReadString("late", "d"), "d");  // never closed
        // An empty value reads as "" through ReadString, but ReadInteger treats it as unparsable
        // and returns the default.
        EXPECT_EQ(s.ReadString("E", "d"), "");
        EXPECT_EQ(s.ReadInteger("E", 5), 5);
        EXPECT_EQ(s.ReadInteger("UI_1", 0), 1);
        EXPECT_EQ(s.ReadInteger("UI_10", 0), 10);
        // "UI_" and "UI_0" are prefixes of real tags, so these reads show that a name must match
        // the whole tag and not just its beginning.
        EXPECT_EQ(s.ReadInteger("UI_", 0), 0);
        EXPECT_EQ(s.ReadInteger("UI_0", 0), 0);
        EXPECT_EQ(s.Text(), text); // reading does not change the text
    }
}

TEST(CvComRequest, IndexAnswersExactlyAsTheDirectSearch) {
    const std::vector<std::string> texts{
        "",
        "<a>1</a>",
        "<A>1</a><a>2</A>",
        "</a><a>v</a></a>",              // closing before opening
        "<a>x<a>y</a>z</a>",             // nested same name
        "<a>un<b>term</b>inated",        // unterminated
        "<a>1 < 2</a><b>x<</b><c><</c>", // values containing "<"
        "<a<b>v</b></a<b>",              // "<" inside a tag-like run
        "<ci_1>1</ci_1><CI_10>10</CI_10><CI_100>100</CI_100><CI_1x>",
        "<CI_10>10</CI_10></CI_1><CI_1>1</CI_1>",
        "<></><>e</>",     // empty name
        "<//a>x</a><//a>", // names starting with "/"
        "<a>>v</a>>",
        "<<a>>v<</a>>",
        "<a>v</a",
        "<a>v</ a>",
        std::string("<a>\0v</a>\0<b>", 13),
        "<name-with-long-key-over-eight-bytes>L</NAME-WITH-LONG-KEY-OVER-EIGHT-BYTES>",
        "<\xC4>u</\xE4></\xC4>", // only ASCII letters fold
    };
    // The names include the empty name, names with "/", "<" or ">" in them, a name with a leading
    // space, and a name one byte shorter than a long tag, so prefix and tag-boundary cases are all
    // checked against the same texts.
    const std::vector<std::string> names{"a",
                                         "A",
                                         "b",
                                         "c",
                                         "ci_1",
                                         "CI_10",
                                         "CI_100",
                                         "ci_",
                                         "",
                                         "/a",
                                         "/",
                                         "//a",
                                         "<a",
                                         "a>",
                                         " a",
                                         "\xC4",
                                         "\xE4",
                                         "name-with-long-key-over-eight-bytes",
                                         "name-with-long-key-over-eight-byte"};
    for (const std::string& text : texts)
        for (const std::string& name : names)
            EXPECT_EQ(IndexedRead(text, name, "\x01"), DirectRead(text, name, "\x01"))
                << "text " << text << " name " << name;
}

TEST(CvComRequest, IndexAgreesOnRandomTexts) {
    // Texts from a tiny alphabet hit every mix of tags, partial tags and repeats.
    std::mt19937 rng(20240611);
    // The alphabet holds three "<", three ">" and two "/", so tags, stray brackets and closing
    // marks come up often.
    const std::string alphabet = "<<<>>>//aAbB_1";
    const std::vector<std::string> names{"a", "A", "b", "ab", "a_1", "/a", "", "/", "aa", "bA_"};
    // The fixed seed gives the same 3000 texts on every run, and ASSERT_EQ stops at the first text
    // that disagrees.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t len = rng() % 40;
        for (size_t i = 0; i < len; ++i)
            text += alphabet[rng() % alphabet.size()];
        TCvComStream s;
        s.SetIndexThreshold(0);
        s.SetText(text);
        for (const std::string& name : names)
            ASSERT_EQ(s.ReadString(name, "\x01"), DirectRead(text, name, "\x01")) << text << " / " << name;
    }
}

TEST(CvComRequest, IndexFollowsEveryChangeOfTheText) {
    TCvComStream s;
    s.SetIndexThreshold(0);
    s.WriteInteger("A", 1);
    // The index must be rebuilt after each WriteInteger, WriteString, WriteFloat and SetText; a
    // stale index would miss "B" at the later reads.
    EXPECT_EQ(s.ReadInteger("A", 0), 1);
    EXPECT_EQ(s.ReadInteger("B", 0), 0);
    s.WriteInteger("B", 2);
    s.WriteString("C", "x");
    s.WriteFloat("D", 4);
    EXPECT_EQ(s.ReadInteger("B", 0), 2);
    EXPECT_EQ(s.ReadString("C", ""), "x");
    // WriteFloat(4) writes "4", which ReadInteger parses as a whole number.
    EXPECT_EQ(s.ReadInteger("D", 0), 4);

    // The copy keeps its own text and answers from it after the original changes; the later
    // assignment replaces both the copy's text and its answers.
    TCvComStream copy = s;
    s.SetText("<A>9</A>");
    EXPECT_EQ(s.ReadInteger("A", 0), 9);
    EXPECT_EQ(s.ReadInteger("B", 0), 0);
    EXPECT_EQ(copy.ReadInteger("A", 0), 1);
    EXPECT_EQ(copy.ReadInteger("B", 0), 2);
    copy = s;
    EXPECT_EQ(copy.ReadInteger("A", 0), 9);
    EXPECT_EQ(copy.ReadInteger("B", 0), 0);
}

TEST(CvComRequest, LongContactListReadsBackInItemOrder) {
    TCvComStream w;
    // 1500 contacts make the text long enough to reach the stream's own threshold, and the
    // ASSERT_GE below confirms that the indexed path is really used.
    const int count = 1500;
    w.WriteInteger("ConCount", count);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        w.WriteInteger("CI_" + n, 100000 + i);
        w.WriteString("CN_" + n, "Nick <" + n + ">");
    }
    TCvComRequest r;
    r.FromText("<0>[CV-REQ]</0><1>0</1><2>3</2>" + w.Text());
    const TCvComStream& s = r.Stream();
    ASSERT_GE(s.Text().size(), s.IndexThreshold());
    ASSERT_EQ(s.ReadInteger("ConCount", 0), count);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Reading "ci_" for tags written as "CI_" checks case folding inside the index.
        ASSERT_EQ(s.ReadInteger("ci_" + n, 0), 100000 + i);
        // A value written as "Nick <n>" reads back escaped, because reads return the stored text
        // unchanged.
        ASSERT_EQ(s.ReadString("CN_" + n, ""), "Nick &lt" + n + "&gt");
    }
    // A number one past the last item is not in the text, so its read gives the default.
    EXPECT_EQ(s.ReadInteger("CI_" + std::to_string(count), -1), -1);
}

TEST(CvComRequest, IsCompleteRequest) {
    struct Case {
        const char* text;
        bool complete;
    };
    // As the cases show, a text counts as complete when it starts with the [CV-REQ] marker tag and
    // ends in ">". A cut-off last tag or another marker makes it incomplete, even when the text
    // ends in ">".
    for (const Case& c : {Case{"<0>[CV-REQ]</0><1>0</1><2>1</2>", true},
                          Case{"<0>[CV-REQ]</0><R>1</R", false}, Case{"<0>[CV-REQ]</0>", true},
                          Case{"<0>[CV-MSG]</0><R>1</R>", false}, Case{"", false}, Case{">", false}})
        EXPECT_EQ(IsCompleteRequest(c.text), c.complete) << c.text;
}
