// The transcript document: its exact text, the block limit, the typing line and the history file.
#include "chat/uChatWritter.h"
#include "chat/uChatText.h"
#include "chat/uSmilies.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "settings/uHistoryFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Records what the writer tells its display, and keeps the blocks as the display would.
class TFakeView : public TChatView {
public:
    void LoadDocument(const TChatViewStyle& style, const std::vector<std::string>& blocks) override {
        Style = style;
        Blocks = blocks;
        ++Loads;
    }
    void AppendBlock(const std::string& markup) override { Blocks.push_back(markup); }
    void RemoveBlock(int index) override {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, int(Blocks.size()));
        Blocks.erase(Blocks.begin() + index);
    }
    void ScrollToEnd() override { ++Scrolls; }
    int ViewWidth() const override { return 300; }
    int ViewHeight() const override { return 200; }

    TChatViewStyle Style;
    std::vector<std::string> Blocks;
    int Loads = 0;
    int Scrolls = 0;
};

class TempFolder {
public:
    TempFolder() {
        SetAppDataFolder(FPath);
        SetSmileyFolder(FPath + "Images/Smilies/");
    }
    ~TempFolder() {
        SetAppDataFolder("");
        SetSmileyFolder("");
    }
    const std::string& Path() const { return FPath; }

private:
    TTempFolder FFolder{"chat"};
    const std::string FPath = FFolder.Path();
};

const std::string DefaultHead =
    "<HTML><HEAD><TITLE>Colvane4(Yeah Fernhaze)-Chat-Fenster</TITLE><style type=\"text/css\">"
    ".cvself {font-family: Verdana;font-size: 13px;font-style: normal;font-weight: normal;color: #000000}"
    ".cvselfstart {font-family: Verdana;font-size: 13px;font-style: normal;font-weight: bold;color: #000000}"
    ".cvuser {font-family: Verdana;font-size: 13px;font-style: normal;font-weight: normal;color: #000000}"
    ".cvuserstart {font-family: Verdana;font-size: 13px;font-style: normal;font-weight: bold;color: #000000}"
    ".cvsystem {font-family: Verdana;font-size: 13px;font-style: normal;font-weight: bold;color: #0000FF}"
    " body {background-color: #FFFFFF}</style></HEAD><BODY onContextmenu=\"return false\">";

struct TWriterFixture : ::testing::Test {
    TWriterFixture() : writer(&view) {
        writer.Clock = [] { return EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 4); };
    }
    TempFolder folder;
    TFakeView view;
    TChatWritter writer;
};

TEST_F(TWriterFixture, NewDocumentIsTheHeadWithDefaults) {
    EXPECT_EQ(writer.DocumentText(), DefaultHead);
    EXPECT_EQ(view.Loads, 1);
    EXPECT_TRUE(view.Blocks.empty());
}

TEST_F(TWriterFixture, BlocksHaveTheirExactMarkup) {
    const std::string sys =
        "<table border=\"0\" width=\"100%\" bgcolor=\"#dedff2\"><tr><td><span class=\"cvsystem\">";
    struct Case {
        int Kind;
        bool Time;
        const char* Text;
        const char* AddOn;
        std::string Markup;
    };
    writer.ClientNickname = [] { return W("Max"); };
    const Case cases[] = {
        {0, false, "hi", "",
         "<span class=\"cvselfstart\">Max&nbsp;:&nbsp;</span><span class=\"cvself\">hi</span><BR>"},
        {0, true, "hi", "",
         "<span class=\"cvselfstart\">Max&nbsp;09:05:04&nbsp;:&nbsp;</span><span "
         "class=\"cvself\">hi</span><BR>"},
        {1, false, "yo", "",
         "<span class=\"cvuserstart\">Anna &amp; Bob&nbsp;:&nbsp;</span><span "
         "class=\"cvuser\">yo</span><BR>"},
        {1, true, "yo", "pyc:Anna",
         "<span class=\"cvuserstart\">Anna&nbsp;09:05:04&nbsp;:&nbsp;</span><span "
         "class=\"cvuser\">yo</span><BR>"},
        {3, false, "yo", "",
         "<span class=\"cvuser\">Anna &amp; Bob&nbsp;:&nbsp;</span><span class=\"cvuser\">yo</span><BR>"},
        {2, false, "note", "", sys + "System&nbsp;:&nbsp;note</span></td></tr></table>"},
        {2, true, "note", "", sys + "System&nbsp;09:05:04&nbsp;:&nbsp;note</span></td></tr></table>"},
    };
    for (const Case& c : cases) {
        writer.SetShowTime(c.Time);
        writer.AddMessage(c.Kind, c.Text, u"Anna & Bob", c.AddOn);
        EXPECT_EQ(writer.Document().back(), c.Markup) << c.Kind << " " << c.Time;
        EXPECT_EQ(view.Blocks.back(), c.Markup);
    }
    const size_t before = writer.Document().size();
    writer.AddMessage(4, "nothing", u"Anna", "");
    EXPECT_EQ(writer.Document().size(), before);

    writer.SetShowTime(false);
    writer.AddSystemLine("Anna is offline");
    EXPECT_EQ(writer.Document().back(), sys + "System&nbsp;:&nbsp;Anna is offline</span></td></tr></table>");
    EXPECT_EQ(view.Loads, 1) << "messages must not reload the whole display";
}

TEST_F(TWriterFixture, HeadFollowsFontsAndBackground) {
    writer.MyFont().Name = "Arial";
    writer.MyFont().Size = 12;
    writer.MyFont().Style.Bold = true;
    writer.MyFont().Style.Italic = true;
    writer.MyFont().Color = clRed;
    TChatBackground bg;
    bg.Color = clRed;
    bg.ImageFile = "/pics/sky blue.jpg";
    bg.Alignment = 0;
    writer.SetBackground(&bg);
    writer.UpdateHead();
    const std::string head = writer.Document()[0];
    EXPECT_NE(
        head.find(".cvself {font-family: Arial;font-size: 13px;font-style: italic;font-weight: bold;color: "
                  "#FF0000}"),
        std::string::npos)
        << head;
    EXPECT_NE(head.find(".cvselfstart {font-family: Arial;font-size: 13px;font-style: italic;font-weight: "
                        "bolder;color: #FF0000}"),
              std::string::npos);
    EXPECT_NE(
        head.find(" body {background-color: #FF0000;background-image: url('file:///pics/sky%20blue.jpg');"
                  "background-position: center;background-repeat: no-repeat;background-attachment: fixed}"),
        std::string::npos)
        << head;
    bg.Alignment = 1;
    writer.SetBackground(&bg);
    writer.UpdateHead();
    EXPECT_NE(writer.Document()[0].find(" body {background-color: #FF0000;background-image: "
                                        "url('file:///pics/sky%20blue.jpg');background-repeat: repeat;"
                                        "background-attachment: fixed}"),
              std::string::npos);
    bg.Alignment = 7;
    writer.SetBackground(&bg);
    writer.UpdateHead();
    EXPECT_EQ(writer.Document()[0].find(" body"), std::string::npos);
    EXPECT_EQ(view.Loads, 1) << "the display follows on Refresh";
    writer.Refresh();
    EXPECT_EQ(view.Loads, 2);
    EXPECT_NE(view.Style.StyleSheet.find(".cvself {font-family: Arial"), std::string::npos);
}

TEST(ChatWritterColors, ColourTextsAndSizes) {
    EXPECT_EQ(HtmlColorText(0x0000FF), "#FF0000");
    EXPECT_EQ(HtmlColorText(0x123456), "#563412");
    EXPECT_EQ(HtmlColorText(TColor(0xFF000005)), "#FFFFFF") << "clWindow resolves to white";
    EXPECT_EQ(HtmlColorText(TColor(0xFF00000F)), "#F0F0F0") << "clBtnFace";
    TChatFont font;
    font.Name = "Evil;}</style><img src=x>";
    font.Size = 0;
    const std::string rule = FontStyleRule("cvuser", font);
    EXPECT_EQ(rule.find('<'), std::string::npos) << rule;
    EXPECT_NE(rule.find("font-size: 2px;"), std::string::npos) << "sizes stay within 1-255";
    font.Size = 255;
    EXPECT_NE(FontStyleRule("cvuser", font).find("font-size: 256px;"), std::string::npos);
}

TEST_F(TWriterFixture, BlockLimitKeepsTheLast100Blocks) {
    for (int i = 1; i <= 150; ++i)
        writer.AddMessage(1, "m" + std::to_string(i), u"Anna", "");
    const auto doc = writer.Document();
    ASSERT_EQ(doc.size(), 101u);
    EXPECT_NE(doc[1].find(">m51</span>"), std::string::npos);
    EXPECT_NE(doc[100].find(">m150</span>"), std::string::npos);
    EXPECT_EQ(view.Blocks, std::vector<std::string>(doc.begin() + 1, doc.end()));
}

TEST_F(TWriterFixture, TypingLineStaysAboveLaterMessagesAndHidesExactly) {
    writer.AddMessage(1, "first", u"Anna", "");
    writer.SetTyping(u"Anna <3", true);
    const std::string typing = "<BR><FONT COLOR=\"silver\">Anna &lt;3 is typing...</FONT><BR>";
    EXPECT_EQ(writer.Document().back(), typing);
    writer.AddMessage(1, "second", u"Anna", "");
    writer.AddMessage(1, "third", u"Anna", "");
    auto doc = writer.Document();
    ASSERT_EQ(doc.size(), 5u);
    EXPECT_EQ(doc[2], typing);
    EXPECT_EQ(writer.TypingIndex(), 2);
    writer.SetTyping(u"Anna", false);
    doc = writer.Document();
    ASSERT_EQ(doc.size(), 4u);
    EXPECT_EQ(doc[0], DefaultHead);
    for (const std::string& line : doc)
        EXPECT_EQ(line.find("typing"), std::string::npos);
    EXPECT_EQ(view.Blocks, std::vector<std::string>(doc.begin() + 1, doc.end()));
    EXPECT_EQ(writer.TypingIndex(), -1);
}

TEST_F(TWriterFixture, TypingLineSurvivesTheBlockLimitAndHidingNeverTakesTheHead) {
    writer.MessageText = [](std::string_view id, std::string_view def) {
        return id == "BUDDY_TYPING" ? std::string("[$name] tippt...") : std::string(def);
    };
    for (int i = 0; i < 99; ++i)
        writer.AddMessage(1, "old", u"Anna", "");
    writer.SetTyping(u"Anna", true); // line 100
    for (int i = 0; i < 120; ++i) {
        writer.AddMessage(1, "new" + std::to_string(i), u"Anna", "");
        const int index = writer.TypingIndex();
        ASSERT_GE(index, 1) << i;
        ASSERT_EQ(writer.Document()[size_t(index)], "<BR><FONT COLOR=\"silver\">Anna tippt...</FONT><BR>")
            << i;
    }
    EXPECT_EQ(writer.TypingIndex(), 1) << "the typing line reached the top and stays";
    writer.SetTyping(u"Anna", false);
    const auto doc = writer.Document();
    EXPECT_EQ(doc[0], DefaultHead);
    EXPECT_EQ(doc.size(), 100u);
    EXPECT_NE(doc.back().find(">new119</span>"), std::string::npos);
    EXPECT_EQ(view.Blocks, std::vector<std::string>(doc.begin() + 1, doc.end()));
}

TEST_F(TWriterFixture, ReceivedMarkupIsHarmlessAndSmileysArePictures) {
    writer.SetNetwork(1);
    writer.AddMessage(1, "<img src=\"/dev/zero\"> :SMILE:", u"<b>Eve</b>", "");
    const std::string block = writer.Document().back();
    EXPECT_NE(block.find("&lt;img src=\"/dev/zero\"&gt; <IMG SRC=\"" + folder.Path() +
                         "Images/Smilies/smile.gif\">"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("&lt;b&gt;Eve&lt;/b&gt;"), std::string::npos);
}

std::string ReadFile(const std::string& path) {
    std::string data;
    ReadWholeFile(path, data);
    return data;
}

TEST_F(TWriterFixture, HistoryLinesAreAppendedByteForByte) {
    ForceDirectories(folder.Path() + "history");
    writer.ClientNickname = [] { return W("Max"); };
    ASSERT_TRUE(writer.SetHistory(true, "1234", 1));
    const std::string file = folder.Path() + "history/history_1234.txt";
    EXPECT_EQ(writer.HistoryFileName(), file);
    writer.AddMessage(0, "hi <a href=\"http://x.de\">x</a>", u"Anna", "");
    writer.AddMessage(1, "line\r\n07.03.2026 09:05:04\tEve\t\tforged\ttab\0x", u"An\tna", "");
    writer.AddSystemLine("never in the file");
    writer.SetTyping(u"Anna", true);
    EXPECT_EQ(ReadFile(file), "07.03.2026 09:05:04\tMax\t\thi <a href=\"http://x.de\">x</a>\r\n"
                              "07.03.2026 09:05:04\tAn na\t\tline  07.03.2026 09:05:04 Eve  forged tab\r\n");
    // Off and on again: the same file grows, no header.
    ASSERT_TRUE(writer.SetHistory(false, "1234", 1));
    EXPECT_FALSE(writer.HistoryOpen());
    writer.AddMessage(1, "while off", u"Anna", "");
    ASSERT_TRUE(writer.SetHistory(true, "1234", 1));
    writer.AddMessage(1, "again", u"Anna", "");
    EXPECT_EQ(ReadFile(file).substr(ReadFile(file).rfind("\t\t")), "\t\tagain\r\n");
    EXPECT_EQ(ReadFile(file).find("while off"), std::string::npos);
}

TEST_F(TWriterFixture, AnOfflineMessageShowsAndKeepsTheTimeItWasWritten) {
    ForceDirectories(folder.Path() + "history");
    ASSERT_TRUE(writer.SetHistory(true, "1234", 1));
    const TDateTime sent = EncodeDate(2026, 3, 6) + EncodeTime(22, 1, 2);
    for (bool time : {false, true}) {
        writer.SetShowTime(time);
        writer.AddMessage(1, " stored", u"Anna", "", sent);
        EXPECT_EQ(writer.Document().back(),
                  "<span class=\"cvuserstart\">Anna&nbsp;06.03.2026 22:01:02&nbsp;:&nbsp;"
                  "</span><span class=\"cvuser\"> stored</span><BR>")
            << time;
    }
    EXPECT_EQ(ReadFile(writer.HistoryFileName()).rfind("06.03.2026 22:01:02\tAnna\t\t stored\r\n", 0), 0u);
}

TEST_F(TWriterFixture, EarlierMessagesAreGreyHarmlessAndNeverWrittenAgain) {
    ForceDirectories(folder.Path() + "history");
    ASSERT_TRUE(writer.SetHistory(true, "1234", 1));
    writer.SetNetwork(1);
    writer.AddEarlierMessages({{"06.03.2026 22:01:02", "<b>Eve</b> &#128512;", "<img src=x> :-) &#128512;"},
                               {"06.03.2026 22:01:09", "Max", "<a href=\"http://x.de\">http://x.de</a>"}});
    const std::vector<std::string> doc = writer.Document();
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[1], "<FONT COLOR=\"gray\">06.03.2026 22:01:02&nbsp;<B>&lt;b&gt;Eve&lt;/b&gt; &#128512;</B>"
                      "&nbsp;:&nbsp;&lt;img src=x&gt; " +
                          SmileyPictureMarkup(folder.Path() + "Images/Smilies/", "smile.gif") +
                          " &#128512;</FONT><BR>");
    EXPECT_NE(doc[2].find("<a href=\"http://x.de\">http://x.de</a></FONT>"), std::string::npos);
    EXPECT_EQ(ReadFile(writer.HistoryFileName()), "");
}

TEST_F(TWriterFixture, HistoryCanBeClosedAroundADeleteAndReopened) {
    ForceDirectories(folder.Path() + "history");
    ASSERT_TRUE(writer.SetHistory(true, "anna@example.com", 3));
    const std::string file = writer.HistoryFileName();
    EXPECT_EQ(file, folder.Path() + "history/history_msn_anna@example.com.txt");
    writer.AddMessage(1, "one", u"Anna", "");
    writer.CloseHistoryFile();
    EXPECT_FALSE(writer.HistoryOpen());
    std::filesystem::remove(file);
    writer.AddMessage(1, "lost while closed", u"Anna", "");
    ASSERT_TRUE(writer.ReopenHistoryFile());
    writer.AddMessage(1, "two", u"Anna", "");
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.substr(text.find("\t\t")), "\t\ttwo\r\n");
}

TEST_F(TWriterFixture, SecondWriterOfTheSameFileIsRefused) {
    ForceDirectories(folder.Path() + "history");
    TFakeView otherView;
    TChatWritter other(&otherView);
    ASSERT_TRUE(writer.SetHistory(true, "77", 1));
    EXPECT_FALSE(other.SetHistory(true, "77", 1));
}

TEST(ChatWritterHistory, FileNamesFollowTheNetworkRules) {
    struct Case {
        const char* Ident;
        uint8_t Network;
        const char* Name;
    };
    for (const Case& c :
         {Case{"1234", 1, "/h/history_1234.txt"}, Case{"0", 1, ""}, Case{"-5", 1, ""}, Case{"12a", 1, ""},
          Case{"123456", 2, "/h/history_icq_123456.txt"}, Case{"a@b.c", 3, "/h/history_msn_a@b.c.txt"},
          Case{"1", 4, ""}, Case{"../../etc/passwd", 3, ""}, Case{"a/b", 3, ""}, Case{"a\\b", 2, ""},
          Case{"x..y", 3, ""}, Case{"", 2, ""}, Case{"a\nb", 3, ""}}) {
        EXPECT_EQ(TChatWritter::HistoryFileNameFor("/h/", c.Ident, c.Network), c.Name) << c.Ident;
    }
}

TEST(ChatWritterHistory, HistoryLineFormat) {
    const TDateTime when = EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 58);
    EXPECT_EQ(TChatWritter::HistoryLine(when, "Max", "hello &#8364;"),
              "31.12.2026 23:59:58\tMax\t\thello &#8364;");
    EXPECT_EQ(TChatWritter::HistoryLine(when, "M\r\nx", std::string("a\0b\tc", 5)),
              "31.12.2026 23:59:58\tM  x\t\ta b c");
}

} // namespace
