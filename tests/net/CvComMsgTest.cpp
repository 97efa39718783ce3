#include "net/CvComMsg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TCVComMsg SampleMessage() {
    TCVComMsg m;
    m.Sender() = TSender{123456, "Nick", "84.1.2.3", 8001, true, "4.1.2.15"};
    m.Receiver() = TReceiver{654321, "10.0.0.7", 8003, false, "3.1.3.19"};
    m.SetMsgType(40);
    m.SetText("a <b> c");
    m.SetTag(-8005);
    m.SetAddOn("file.txt||1024||0");
    return m;
}

void ExpectSame(const TCVComMsg& a, const TCVComMsg& b) {
    EXPECT_EQ(a.Sender(), b.Sender());
    EXPECT_EQ(a.Receiver(), b.Receiver());
    EXPECT_EQ(a.MsgType(), b.MsgType());
    EXPECT_EQ(a.Text(), b.Text());
    EXPECT_EQ(a.Tag(), b.Tag());
    EXPECT_EQ(a.AddOn(), b.AddOn());
}

} // namespace

TEST(CvComMsg, ToTextWritesAllSixteenFieldsInOrder) {
    EXPECT_EQ(SampleMessage().ToText(),
              "<0>[CV-MSG]</0><1>123456</1><2>Nick</2><3>84.1.2.3</3><4>8001</4><5>1</5>"
              "<6>4.1.2.15</6><7>654321</7><8>10.0.0.7</8><9>8003</9><10>0</10>"
              "<11>3.1.3.19</11><12>40</12><13>a &ltb&gt c</13><14>-8005</14>"
              "<15>file.txt||1024||0</15>");
    const std::string empty = TCVComMsg().ToText();
    EXPECT_EQ(empty, "<0>[CV-MSG]</0><1>0</1><2></2><3></3><4>0</4><5>0</5><6></6><7>0</7><8></8><9>0</9>"
                     "<10>0</10><11></11><12>0</12><13></13><14>0</14><15></15>");
    EXPECT_TRUE(IsCompleteMessage(empty));
}

TEST(CvComMsg, FromTextReadsWhatToTextWrote) {
    const TCVComMsg sent = SampleMessage();
    TCVComMsg received;
    received.FromText(sent.ToText());
    ExpectSame(received, sent);
}

TEST(CvComMsg, OnlyTheMessageTextIsEscaped) {
    EXPECT_EQ(TCVComMsg::EscapeText("<b>x</b>"), "&ltb&gtx&lt/b&gt");
    // A peer's plain escapes read back as always; an "&" that starts nothing stays.
    EXPECT_EQ(TCVComMsg::UnescapeText("&ltb&gt &lt & &gt;"), "<b> < & >;");

    TCVComMsg m;
    m.SetText("1 < 2 > 0 &lt &gt");
    m.SetAddOn("raw &lt");
    TCVComMsg back;
    back.FromText(m.ToText());
    EXPECT_EQ(back.Text(), "1 < 2 > 0 &lt &gt");
    EXPECT_EQ(back.AddOn(), "raw &lt");
}

TEST(CvComMsg, EscapingIsExactlyUndone) {
    // {text, its wire form}: texts without "&lt", "&gt" or "&amp" travel as they always did.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain & simple", "plain & simple"},
        {"<", "&lt"},
        {"<;", "&lt;"},
        {"&lt;", "&amplt;"},
        {"&", "&"},
        {"&amp;lt;", "&ampamp;lt;"},
        {"&gt&amp", "&ampgt&ampamp"},
        {"a<b>c", "a&ltb&gtc"},
        {"&<&>", "&&lt&&gt"},
        {"&l&g&am", "&l&g&am"},
        {"x&", "x&"},
        {"&&lt", "&&amplt"},
    };
    for (const auto& [text, wire] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TCVComMsg::EscapeText(text), wire);
        EXPECT_EQ(TCVComMsg::UnescapeText(wire), text);
        TCVComMsg m;
        m.SetText(text);
        TCVComMsg back;
        back.FromText(m.ToText());
        EXPECT_EQ(back.Text(), text);
    }
}

TEST(CvComMsg, FromTextTakesDefaultsForMissingOrMalformedFields) {
    TCVComMsg m = SampleMessage();
    m.FromText("<0>[CV-MSG]</0><1>abc</1><4>99999999999</4><5>2</5><10>1</10><12>70000</12><14>-3</14>"
               "<9>8003</9><2>late</2>");
    EXPECT_EQ(m.Sender().ID, 0);             // not a number
    EXPECT_EQ(m.Sender().Port, 0);           // outside 32 bits
    EXPECT_FALSE(m.Sender().BehindFirewall); // only 1 is true
    EXPECT_TRUE(m.Receiver().BehindFirewall);
    EXPECT_EQ(m.MsgType(), 0); // outside 16 bits
    EXPECT_EQ(m.Tag(), -3);
    EXPECT_EQ(m.Receiver().Port, 8003);
    EXPECT_EQ(m.Receiver().ID, 0);      // absent
    EXPECT_EQ(m.Sender().Name, "late"); // order in the line does not matter
    EXPECT_EQ(m.Sender().Address, "");
    EXPECT_EQ(m.Text(), "");
    EXPECT_EQ(m.AddOn(), "");
}

TEST(CvComMsg, ValuesCannotBeTakenForLaterFields) {
    // The nickname carries tags of later fields; cutting field 2 out first keeps them in it.
    TCVComMsg m;
    m.FromText("<0>[CV-MSG]</0><1>5</1><2>x<3>evil</3><12>175</12></2><3>1.2.3.4</3><12>0</12><15>y</15>");
    EXPECT_EQ(m.Sender().Name, "x<3>evil</3><12>175</12>");
    EXPECT_EQ(m.Sender().Address, "1.2.3.4");
    EXPECT_EQ(m.MsgType(), 0);
    EXPECT_EQ(m.AddOn(), "y");

    // A tag name must match whole: "<1>" is not found inside "<10>" or "<15>".
    m.FromText("<10>1</10><15>z</15><1>77</1>");
    EXPECT_EQ(m.Sender().ID, 77);
    EXPECT_TRUE(m.Receiver().BehindFirewall);
}

TEST(CvComMsg, ExtractTagCutsTheFirstOccurrence) {
    std::string work = "<7>one</7><X>keep</X><7>two</7>";
    EXPECT_EQ(TCvComBasic::ExtractTag(work, "7", "d"), "one");
    EXPECT_EQ(work, "<X>keep</X><7>two</7>");
    EXPECT_EQ(TCvComBasic::ExtractTag(work, "7", "d"), "two");
    EXPECT_EQ(TCvComBasic::ExtractTag(work, "7", "d"), "d");
    EXPECT_EQ(TCvComBasic::ExtractTag(work, "x", "d"), "keep"); // letter case ignored
    EXPECT_EQ(work, "");

    struct Case {
        const char* text;
        const char* value;
    };
    for (const Case& c : {Case{"</a><a>v</a>", "d"}, // first closing tag precedes the opening one
                          Case{"<a>unterminated", "d"}, Case{"<a></a>", ""}, Case{"<A>v</a>", "v"},
                          Case{"<a>x<a>y</a>z</a>", "x<a>y"}, Case{"<ab>v</ab><a>w</a>", "w"}}) {
        std::string text = c.text;
        const std::string before = text;
        const std::string value = TCvComBasic::ExtractTag(text, "a", "d");
        EXPECT_EQ(value, c.value) << c.text;
        if (value == "d") {
            EXPECT_EQ(text, before) << c.text;
        }
    }
}

TEST(CvComMsg, IsCompleteMessage) {
    struct Case {
        const char* text;
        bool complete;
    };
    for (const Case& c : {Case{"<0>[CV-MSG]</0><15></15>", true}, Case{"<0>[CV-MSG]</0><1>5</1><15>", false},
                          Case{"<15></15><0>[CV-MSG]</0>", true}, Case{"<0>[CV-REQ]</0></15>", false},
                          Case{"<0>[cv-msg]</0></15>", false}, Case{"", false}})
        EXPECT_EQ(IsCompleteMessage(c.text), c.complete) << c.text;
}
