// Noticing arrivals (which notices, the unread marks) and the answer links of a chat's notices.
#include "chat/uChatNotices.h"
#include "chat/uChatText.h"
#include "chat/uNoticeLinks.h"

#include <gtest/gtest.h>

namespace {

TEST(UnreadChats, PlansFollowWhetherTheChatIsSeenNewOrAlreadyUnread) {
    struct Case {
        const char* name;
        TArrivalInfo info;
        bool alreadyUnread;
        TNoticeSwitches switches;
        bool mark, slideIn, desktop;
    };
    const TNoticeSwitches all{true, true, true}, none{};
    const TArrival msg = TArrival::aMessage, req = TArrival::aRequest;
    for (const Case& c : {
             Case{"seen message", {msg, true, true}, false, all, false, false, false},
             Case{"new chat, slide-ins on", {msg, true, false}, false, all, true, true, false},
             Case{"new chat, slide-ins off", {msg, true, false}, false, none, true, false, true},
             Case{"new chat, only requests",
                  {msg, true, false},
                  false,
                  {true, false, true},
                  true,
                  false,
                  true},
             Case{"open chat", {msg, false, false}, false, all, true, false, true},
             Case{"open chat, unread already", {msg, false, false}, true, all, true, false, false},
             Case{"request, slide-ins on", {req, false, false}, false, all, true, true, false},
             Case{"request seen", {req, false, true}, false, all, false, true, false},
             Case{"request, slide-ins off", {req, true, false}, false, none, true, false, true},
         }) {
        TUnreadChats unread;
        if (c.alreadyUnread)
            unread.Arrived("7", 1, {msg, false, false}, none);
        const TNoticePlan plan = unread.Arrived("7", 1, c.info, c.switches);
        EXPECT_EQ(plan.Mark, c.mark) << c.name;
        EXPECT_EQ(plan.MarkChanged, c.mark && !c.alreadyUnread) << c.name;
        EXPECT_EQ(plan.SlideIn, c.slideIn) << c.name;
        EXPECT_EQ(plan.DesktopNotice, c.desktop) << c.name;
        EXPECT_EQ(unread.IsUnread("7", 1), c.mark || c.alreadyUnread) << c.name;
    }
}

TEST(UnreadChats, ReadingOneChatKeepsTheOthersMarks) {
    TUnreadChats unread;
    for (const char* key : {"1", "2", "3"})
        unread.Arrived(key, 1, {}, {});
    unread.Arrived("2", 2, {}, {}); // the same key on ICQ is another chat
    EXPECT_TRUE(unread.Read("2", 1));
    EXPECT_FALSE(unread.Read("2", 1));
    EXPECT_FALSE(unread.Read("9", 1));
    EXPECT_TRUE(unread.IsUnread("2", 2));
    std::string key;
    TExtNetworkType network = 0;
    ASSERT_TRUE(unread.Oldest(key, network));
    EXPECT_EQ(key, "1");
    EXPECT_TRUE(unread.Read("1", 1));
    ASSERT_TRUE(unread.Oldest(key, network));
    EXPECT_EQ(key, "3");
    EXPECT_EQ(unread.Clear().size(), 2u);
    EXPECT_FALSE(unread.Any());
    EXPECT_FALSE(unread.Oldest(key, network));
}

TEST(NoticeText, ReceivedMarkupBecomesPlainTextAndTheBodyIsEscaped) {
    struct Case {
        const char* markup;
        const char16_t* plain;
    };
    for (const Case& c : {
             Case{" hello  <b>world</b>", u"hello world"},
             Case{"<a href=\"http://x.org\">x.org</a>", u"x.org"},
             Case{"a&lt;script&gt;b &amp; &quot;c&quot;", u"a<script>b & \"c\""},
             Case{"&#8364; &#x1F600; &#0; &#99999999; &bogus; &", u"\u20ac \U0001F600 ? ? &bogus; &"},
             Case{"line<BR>break\r\nand\ttab", u"line break and tab"},
             Case{"\xe4 unfinished <b", u"\u00e4 unfinished"},
         })
        EXPECT_EQ(NoticePlainText(c.markup), c.plain) << c.markup;
    EXPECT_EQ(NoticePlainText(std::string(300, 'x'), 10), u"xxxxxxx...");
    // A cut never halves a character outside the basic plane.
    EXPECT_EQ(NoticePlainText("abcd&#x1F600;efgh", 8), u"abcd...");
    EXPECT_EQ(EscapeNotificationBody(u"<b>Tom & Jerry</b>"), u"&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;");
}

TEST(NoticeLinks, OnlyTheChatsOwnWellFormedLinksAnswer) {
    const std::string token = NewNoticeToken();
    EXPECT_EQ(token.size(), 16u);
    EXPECT_NE(token, NewNoticeToken());
    const std::string address = NoticeLinkAddress(token, {5, true, 3});
    TNoticeLink link;
    ASSERT_TRUE(ParseNoticeLink(address, token, link));
    EXPECT_EQ(link.Kind, 5);
    EXPECT_TRUE(link.Yes);
    EXPECT_EQ(link.Notice, 3u);
    for (const std::string& forged : {
             NoticeLinkAddress("0123456789abcdef", {5, true, 3}), // another chat's token
             "cvnotice:" + token + "/5/1",                        // pieces missing
             "cvnotice:" + token + "/5/1/3/9",                    // too many
             "cvnotice:" + token + "/5/1/3/",
             "cvnotice:" + token + "/1/1/3", // not a request kind
             "cvnotice:" + token + "/5/2/3", // neither yes nor no
             "cvnotice:" + token + "/5/1/0", // no notice
             "cvnotice:" + token + "/5/1/-3",
             "cvnotice:" + token + "/5/01/3", // not as the chat writes it
             "cvnotice:" + token + "/5/1/99999999999",
             "CVNOTICE:" + token + "/5/1/3",
             "http://cvnotice:" + token + "/5/1/3",
         })
        EXPECT_FALSE(ParseNoticeLink(forged, token, link)) << forged;
    EXPECT_FALSE(ParseNoticeLink(address, "", link));
    // A partner's message cannot carry one: the allow-list escapes the tag.
    const std::string markup = NoticeLinkMarkup(token, {5, true, 3}, "Accept <now>");
    EXPECT_EQ(markup, "<a href=\"" + address + "\">Accept &lt;now&gt;</a>");
    EXPECT_EQ(SanitizeReceivedText(markup).find("<a"), std::string::npos) << SanitizeReceivedText(markup);
}

} // namespace
