// Cleaning own text for sending and the allow-list for text from other people.
#include "chat/uChatText.h"
#include "chat/uSmilies.h"

#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

TEST(ChatText, CleaningForSending) {
    struct Case {
        const char* Text;
        bool Icq;
        const char* Cleaned;
    };
    for (const Case& c : {
             Case{"<b>bold</b>", false, "&lt;b&gt;bold&lt;/b&gt;"},
             Case{"<SCRIPT>x</script>", false, "&lt;SCRIPT&gt;x&lt;/script&gt;"},
             Case{"see www.x.de now", false, "see <a href=\"http://www.x.de\">www.x.de</a> now"},
             Case{"WWW.x.de", false, "<a href=\"http://WWW.x.de\">WWW.x.de</a>"},
             Case{"awww.x.de", false, "awww.x.de"},
             Case{"go http://a.b/c?d=1&e=2 ok", false,
                  "go <a href=\"http://a.b/c?d=1&e=2\">http://a.b/c?d=1&e=2</a> ok"},
             Case{"http://www.x.de", false, "<a href=\"http://www.x.de\">http://www.x.de</a>"},
             Case{"FTP://host/f", false, "FTP://host/f"},
             Case{"x https://a.b", false, "x <a href=\"https://a.b\">https://a.b</a>"},
             Case{"open file:///etc/passwd", false, "open file:///etc/passwd"},
             Case{"javascript://x%0Aalert(1)", false, "javascript://x%0Aalert(1)"},
             Case{"word://x", false, "word://x"},
             Case{"a ://x", false, "a ://x"},
             Case{"xhttp://a.b", false, "xhttp://a.b"},
             Case{"www.", false, "www."},
             Case{"http://x\"onmouseover=\"y", false,
                  "<a href=\"http://x%22onmouseover=%22y\">http://x\"onmouseover=\"y</a>"},
             Case{"hi :-< >:o", true, "hi :-< >:o"},
             Case{"hi :-< >:o", false, "hi :-&lt; &gt;:o"},
             Case{"<b> @}->-- http://a.b", true, "&lt;b&gt; @}->-- <a href=\"http://a.b\">http://a.b</a>"},
         }) {
        EXPECT_EQ(CleanTextForSending(c.Text, c.Icq), c.Cleaned) << c.Text;
    }
}

TEST(ChatText, CleanedOwnTextPassesTheAllowListUnchanged) {
    for (const char* text : {"<b>bold</b>", "see www.x.de now", "go http://a.b/c?d=1 ok", "http://x\"y",
                             "price 5&#8364; <3", "www.a.de http://b.de ftp://c.de"}) {
        const std::string cleaned = CleanTextForSending(text, false);
        EXPECT_EQ(SanitizeReceivedText(cleaned), cleaned) << text;
    }
}

// What a reader sees of markup: the document's plain text.
std::string Visible(const std::string& markup) {
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(AnsiToUtf8(markup)));
    return doc.toPlainText().toStdString();
}

TEST(ChatText, InjectedMarkupComesOutHarmlessAndReadable) {
    struct Case {
        std::string Received;
        std::string Shown; // what the reader sees
    };
    const std::string smileyTag = "<IMG SRC=\"" + SmileyFolder() + "smile.gif\">";
    for (const Case& c : {
             Case{"<img src=\"/dev/zero\">", "<img src=\"/dev/zero\">"},
             Case{"<b>bold</b><script>alert(1)</script>", "<b>bold</b><script>alert(1)</script>"},
             Case{"<a href=\"file:///etc/passwd\">file:///etc/passwd</a>",
                  "<a href=\"file:///etc/passwd\">file:///etc/passwd</a>"},
             Case{"<a href=\"javascript:alert(1)\">x</a>", "<a href=\"javascript:alert(1)\">x</a>"},
             Case{"<a href=\"http://evil.de\">http://good.de</a>",
                  "<a href=\"http://evil.de\">http://good.de</a>"},
             Case{"<a href=\"http://x.de\" onclick=\"y\">http://x.de</a>",
                  "<a href=\"http://x.de\" onclick=\"y\">http://x.de</a>"},
             Case{"<a href=\"http://x.de", "<a href=\"http://x.de"}, Case{smileyTag, smileyTag},
             Case{"<style>body{}</style>x", "<style>body{}</style>x"},
             Case{"&#8364; &lt; &foo; &#0; &#x41; &#1114112;", "\xe2\x82\xac < &foo; &#0; A &#1114112;"},
             Case{std::string("a\x01"
                              "b\tc\r\nd\0e",
                              10),
                  "a b c d e"}, // blanks collapse as HTML does
         }) {
        const std::string safe = SanitizeReceivedText(c.Received);
        EXPECT_TRUE(IsSafeTranscriptMarkup(safe, SmileyFolder())) << safe;
        EXPECT_EQ(Visible(safe), c.Shown) << c.Received;
    }
}

TEST(ChatText, AllowedLinksStayLinks) {
    for (const char* link :
         {"<a href=\"http://x.de\">http://x.de</a>", "<a href=\"http://www.x.de\">www.x.de</a>",
          "<a href=\"https://x.de/a?b=1&amp;c=2\">https://x.de/a?b=1&amp;c=2</a>",
          "<a href=\"http://x%22y\">http://x\"y</a>"}) {
        const std::string text = std::string("see ") + link + " now";
        EXPECT_EQ(SanitizeReceivedText(text), text);
    }
    EXPECT_FALSE(IsAllowedLinkAddress("file:///etc/passwd"));
    EXPECT_FALSE(IsAllowedLinkAddress("javascript:alert(1)"));
    EXPECT_FALSE(IsAllowedLinkAddress("ftp://h/f"));
    EXPECT_TRUE(IsAllowedLinkAddress("HTTPS://x"));
}

// Other programs send addresses as plain text: the transcript links http, https and "www." itself.
TEST(ChatText, PlainAddressesInReceivedTextBecomeLinks) {
    struct Case {
        const char* Received;
        bool LineBreaks;
        const char* Safe;
    };
    for (const Case& c : {
             Case{"see http://x.de/a?b=1&c=2 now", false,
                  "see <a href=\"http://x.de/a?b=1&amp;c=2\">http://x.de/a?b=1&amp;c=2</a> now"},
             Case{"HTTPS://X.DE", false, "<a href=\"HTTPS://X.DE\">HTTPS://X.DE</a>"},
             Case{"at www.x.de.", false, "at <a href=\"http://www.x.de\">www.x.de</a>."},
             Case{"(http://x.de)", false, "(<a href=\"http://x.de\">http://x.de</a>)"},
             Case{"a\nhttp://x.de", true, "a<BR><a href=\"http://x.de\">http://x.de</a>"},
             Case{"http://x\"onclick=\"y", false, "<a href=\"http://x\">http://x</a>\"onclick=\"y"},
             Case{"<http://x.de>", false, "&lt;http://x.de&gt;"},
             Case{"http://x.de&lt;b", false, "<a href=\"http://x.de\">http://x.de</a>&lt;b"},
             Case{"xhttp://a.b ftp://h/f file:///etc http:// www.", false,
                  "xhttp://a.b ftp://h/f file:///etc http:// www."},
             Case{"<a href=\"http://a.b\">http://a.b</a> http://c.d", false,
                  "<a href=\"http://a.b\">http://a.b</a> <a href=\"http://c.d\">http://c.d</a>"},
         }) {
        const std::string safe = SanitizeReceivedText(c.Received, c.LineBreaks);
        EXPECT_EQ(safe, c.Safe) << c.Received;
        EXPECT_TRUE(IsSafeTranscriptMarkup(safe, SmileyFolder())) << safe;
    }
}

TEST(ChatText, HugeWordsAndSystemLineBreaks) {
    const std::string word(200 * 1024, 'x');
    const std::string safe = SanitizeReceivedText(word + "<b>");
    EXPECT_EQ(safe, word + "&lt;b&gt;");
    EXPECT_EQ(SanitizeReceivedText("one\r\ntwo\nthree<i>", true), "one<BR>two<BR>three&lt;i&gt;");
    EXPECT_TRUE(IsSafeTranscriptMarkup("one<BR>two", SmileyFolder()));
}

TEST(ChatText, NamesAndCharactersOutsideTheCodePage) {
    EXPECT_EQ(EscapeHtml("<b>\"A&B\"</b>\r\n"), "&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;  ");
    EXPECT_EQ(WideToAnsiRefs(u"a\u20ac\U0001F600\u0109"), "a\x80&#128512;&#265;");
    EXPECT_EQ(WideToAnsiRefs(u"\xd800x"), "?x") << "an unpaired surrogate";
    EXPECT_EQ(NameToHtml(u"<Ann\u00e4>&\U0001F600"), "&lt;Ann\xe4&gt;&amp;&#128512;");
    EXPECT_EQ(Visible(NameToHtml(u"\U0001F600 <b>")), "\xf0\x9f\x98\x80 <b>");
}

TEST(ChatText, TextsLongerThanADirectLineAreRefused) {
    EXPECT_TRUE(ChatTextFits(std::string(MaxChatTextLength(), 'a')));
    EXPECT_FALSE(ChatTextFits(std::string(MaxChatTextLength() + 1, 'a')));
    // Angle brackets take more room on the wire.
    EXPECT_FALSE(ChatTextFits(std::string(MaxChatTextLength() / 2, '<')));
}

} // namespace
