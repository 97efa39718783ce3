// The smiley tables, the replacement of codes in transcript markup and the palette page.
#include "chat/uSmilies.h"
#include "chat/uChatText.h"

#include <gtest/gtest.h>

namespace {

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST(Smilies, TablesHaveTheirEntriesAndPlaces) {
    struct Case {
        uint8_t Network;
        int Count, Strip, Palette;
        const char* First;
        const char* FirstFile;
    };
    for (const Case& c :
         {Case{1, 53, 18, 31, ":smile:", "smile.gif"}, Case{2, 28, 18, 28, ":-\\", "icq_12.gif"},
          Case{3, 74, 21, 74, ":-)", "msn_001.gif"}}) {
        const TSmilieList& t = SmilieTable(c.Network);
        EXPECT_EQ(t.Count(), c.Count);
        int strip = 0, palette = 0;
        for (int i = 0; i < t.Count(); ++i) {
            strip += t.GetItem(i)->StripPos != NoSmileyPos;
            palette += t.GetItem(i)->PalettePos != NoSmileyPos;
        }
        EXPECT_EQ(strip, c.Strip) << int(c.Network);
        EXPECT_EQ(palette, c.Palette) << int(c.Network);
        EXPECT_EQ(t.GetItem(0)->Code, c.First);
        EXPECT_EQ(t.GetItem(0)->FileName, c.FirstFile);
        EXPECT_EQ(t.GetItem(-1), nullptr);
        EXPECT_EQ(t.GetItem(c.Count), nullptr);
    }
    const TSmilieList& colvane = SmilieTable(1);
    EXPECT_EQ(colvane.GetItem(colvane.IndexOfStripPos(18))->Code, ":boese:");
    EXPECT_EQ(colvane.GetItem(colvane.IndexOfPalettePos(31))->Code, ":kotz:");
    EXPECT_EQ(colvane.GetItem(52)->FileName, "blasen.gif");
    EXPECT_EQ(colvane.IndexOfPalettePos(32), -1);
    const TSmilieList& msn = SmilieTable(3);
    const TSmilie* grin = msn.GetItem(1);
    EXPECT_EQ(grin->AltCode1, ":D");
    EXPECT_EQ(grin->AltCode2, ":>");
    EXPECT_EQ(msn.GetItem(msn.IndexOfStripPos(21))->Code, ":-#");
    EXPECT_EQ(msn.GetItem(73)->FileName, "msn_074.gif");
    const TSmilieList& icq = SmilieTable(2);
    EXPECT_EQ(icq.GetItem(20)->AltCode1, "&lt;##icqimage0002&gt;");
    EXPECT_EQ(icq.GetItem(20)->AltCode2, ":|");
    EXPECT_EQ(StartupSmileyNames().size(), 155u);
    EXPECT_EQ(StartupSmileyNames()[53], "icq_1");
    EXPECT_EQ(StartupSmileyNames().back(), "msn_074");
}

TEST(Smilies, CodesBecomePicturesOnlyInText) {
    const std::string dir = "/s/";
    auto pic = [&](const char* file) { return SmileyPictureMarkup(dir, file); };
    struct Case {
        std::string Markup;
        uint8_t Network;
        std::string Expected;
    };
    const Case cases[] = {
        {"a :SMILE: b", 1, "a " + pic("smile.gif") + " b"},
        {":c3: and :C10:", 1, pic("c3.gif") + " and " + pic("c10.gif")},
        {":c3:", 2, ":c3:"},
        {"O:-)", 2, pic("icq_10.gif")},
        {":-):o", 3, pic("msn_001.gif") + pic("msn_003.gif")},
        {"&lt;)", 2, "&lt;)"},
        {"&lt;##icqimage0003&gt;", 2, pic("icq_12.gif")},
        {":-&lt; &gt;:o", 2, pic("icq_9.gif") + " " + pic("icq_13.gif")},
        {"(&amp;)", 3, pic("msn_045.gif")},
        {"<a href=\"http://x.de/:D\">http://x.de/:D</a> :D", 3,
         "<a href=\"http://x.de/:D\">http://x.de/:D</a> " + pic("msn_002.gif")},
        {"x<BR>:)", 2, "x<BR>" + pic("icq_1.gif")},
        {"8-)", 3, pic("msn_009.gif")},
        {"no codes here", 1, "no codes here"},
        // The common text smileys in a Colvane chat; the named codes keep their pictures.
        {":-) :) ;-) ;) :-( :( :-D :d :-P :p", 1,
         pic("smile.gif") + " " + pic("smile.gif") + " " + pic("wink.gif") + " " + pic("wink.gif") + " " +
             pic("sad.gif") + " " + pic("sad.gif") + " " + pic("grin.gif") + " " + pic("grin.gif") + " " +
             pic("razz.gif") + " " + pic("razz.gif")},
        {":piep: :dance: :devil:", 1, pic("piep.gif") + " " + pic("dance.gif") + " " + pic("devil.gif")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceSmileys(c.Markup, c.Network, dir), c.Expected) << c.Markup;
}

TEST(Smilies, TableOrderDecidesAndEarlierPicturesAreNotReplacedAgain) {
    // ":o" (an alternative of the third entry) comes before "<:o)" in the MSN table.
    EXPECT_EQ(ReplaceSmileys("&lt;:o)", 3, "/s/"), "&lt;" + SmileyPictureMarkup("/s/", "msn_003.gif") + ")");
    // A folder holding codes: the pictures already made are never looked at again.
    const std::string dir = "/pics/(S):-) ;)/";
    const std::string out = ReplaceSmileys(":-) (S)", 3, dir);
    EXPECT_EQ(out, SmileyPictureMarkup(dir, "msn_001.gif") + " " + SmileyPictureMarkup(dir, "msn_054.gif"));
    EXPECT_EQ(SmileyPictureMarkup("/a\"b/", "x.gif"), "<IMG SRC=\"/a&quot;b/x.gif\">");
}

TEST(Smilies, ReplacedReceivedTextStaysSafe) {
    const std::string folder = "/home/u/Smilies/";
    for (const char* text : {"<img src=x>:-)", ":smile::smile:", "www.x.de :D", "&lt;:o)(&)"}) {
        for (uint8_t network : {1, 2, 3}) {
            const std::string out = ReplaceSmileys(SanitizeReceivedText(text), network, folder);
            EXPECT_TRUE(IsSafeTranscriptMarkup(out, folder)) << out;
        }
    }
}

TEST(Smilies, PalettePages) {
    const std::string colvane = BuildPalettePage(SmilieTable(1));
    EXPECT_EQ(colvane.substr(0, colvane.find("<tr>")),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
              "<title>Smilies</title>\r\n</head>\r\n<body onContextmenu=\"return "
              "false\">\r\n<body>\r\n<table>\r\n");
    EXPECT_NE(colvane.find(
                  "<tr>\r\n<td><a href=\":autsch:\" name=\":autsch:\"><img src=\"autsch.gif\" border=\"0\" "
                  "alt=\":autsch:\"></a></td>\r\n"),
              std::string::npos);
    EXPECT_EQ(CountOf(colvane, "<tr>"), 5);
    EXPECT_EQ(CountOf(colvane, "<td>"), 31);
    EXPECT_EQ(CountOf(colvane, "</tr>"), 5);
    EXPECT_NE(colvane.find(":kotz:\"></a></td>\r\n</tr>\r\n</table></body></html>\r\n"), std::string::npos);

    const std::string msn = BuildPalettePage(SmilieTable(3));
    EXPECT_EQ(CountOf(msn, "<tr>"), 5);
    EXPECT_EQ(CountOf(msn, "<td>"), 74);
    EXPECT_NE(
        msn.find(
            "<a href=\"&lt;:o)\" name=\"&lt;:o)\"><img src=\"msn_017.gif\" border=\"0\" alt=\"&lt;:o)\">"),
        std::string::npos);

    const std::string icq = BuildPalettePage(SmilieTable(2));
    EXPECT_NE(icq.find("<a href=\"_O:-)\" name=\"O:-)\">"), std::string::npos);
    EXPECT_EQ(PaletteLinkCode(SmilieTable(2), "_O:-)"), "O:-)");
    EXPECT_EQ(PaletteLinkCode(SmilieTable(2), ":-)"), ":-)");
    EXPECT_EQ(PaletteLinkCode(SmilieTable(1), ":smile:"), "") << "strip smileys are not in the palette";
    EXPECT_EQ(PaletteLinkCode(SmilieTable(1), "file:///etc"), "");
}

} // namespace
