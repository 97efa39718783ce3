// The service's web pages: a registration by form POST that draws a free number, refuses bad input,
// forms from other sites and too many accounts from one address, and escapes what the visitor typed.
#include "server/WebPages.h"
#include "ServiceFixture.h"
#include "server/WebServer.h"

#include <set>

namespace {

class WebPagesTest : public ServiceTest {
protected:
    std::chrono::steady_clock::time_point Clock = std::chrono::steady_clock::now();

    static THttpRequest Form(const std::string& token, const std::string& nick, const std::string& pw,
                             const std::string& pw2, const std::string& address) {
        THttpRequest r;
        r.Method = "POST";
        r.Path = "/register.php";
        r.PeerAddress = address;
        r.Fields = {{"token", token}, {"nickname", nick}, {"password", pw}, {"password2", pw2}};
        return r;
    }
    THttpResponse Post(TWebPages& pages, const std::string& nick, const std::string& pw,
                       const std::string& pw2, const std::string& address = "10.0.0.1") {
        return pages.Register(Form(pages.FormToken(), nick, pw, pw2, address));
    }
    static std::string Location(const THttpResponse& answer) {
        for (const auto& [name, value] : answer.Headers)
            if (name == "Location")
                return value;
        return {};
    }
    // The number the welcome page a registration leads to shows, or 0.
    static uint32_t NumberOn(TWebPages& pages, const THttpResponse& answer) {
        const std::string location = Location(answer);
        const std::string prefix = "/register.php?welcome=";
        if (answer.Status != 303 || location.rfind(prefix, 0) != 0)
            return 0;
        THttpRequest get;
        get.Method = "GET";
        get.Fields = {{"welcome", location.substr(prefix.size())}};
        const THttpResponse page = pages.Register(get);
        const size_t at = page.Body.find("id=\"number\">");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(page.Body.substr(at + 12)));
    }
};

TEST_F(WebPagesTest, ARegistrationGetsARandomFreeNumberAndLogsInWithTheChosenPassword) {
    TWebPages pages(FService->Db());
    std::set<uint32_t> numbers = {100001, 100002, 100003};
    struct Case {
        const char* Nick; // as the UTF-8 page posts it
        const char* Password;
        const char* Stored; // nickname and password in Windows-1252
        const char* StoredPassword;
    };
    for (const Case& c :
         {Case{"Erin", "erin-secret", "Erin", "erin-secret"},
          Case{"Zo\xC3\xAB M\xC3\xBCller \xE2\x82\xAC", "p\xC3\xA4sswort", "Zo\xEB M\xFCller \x80",
               "p\xE4sswort"},
          // forty characters of two bytes each: lengths count characters
          Case{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
               "\xC3\xB6\xC3\xB6\xC3\xB6xyz",
               "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
               "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
               "\xE9\xE9\xE9\xE9\xE9",
               "\xF6\xF6\xF6xyz"}}) {
        const THttpResponse answer =
            Post(pages, c.Nick, c.Password, c.Password, "10.0.0." + std::to_string(numbers.size()));
        const uint32_t number = NumberOn(pages, answer);
        ASSERT_NE(number, 0u) << c.Stored << " " << answer.Status << " " << answer.Body;
        EXPECT_GE(number, TWebPages::FirstNumber);
        EXPECT_LE(number, TWebPages::LastNumber);
        EXPECT_TRUE(numbers.insert(number).second) << number;
        EXPECT_EQ(FService->Db().CheckLogin(number, c.StoredPassword), TLoginCheck::lcOk) << c.Stored;
        EXPECT_EQ(FService->Db().FindAccount(number)->Nickname, c.Stored);
    }
    // Drawn at random: three registrations in a row are not three neighbours.
    EXPECT_GT(*numbers.rbegin() - *numbers.begin(), 1000u);
}

TEST_F(WebPagesTest, BadInputIsRefusedNamedAndShownEscaped) {
    TWebPages pages(FService->Db());
    struct Case {
        const char* Nick;
        const char* Password;
        const char* Again;
        const char* Says; // a piece of the message
    };
    for (const Case& c : {
             Case{"", "secret-1", "secret-1", "1 to 40 characters"},
             Case{"Gus", "short", "short", "6 to 64 characters"},
             Case{"Gus", "secret-1", "secret-2", "differ"},
             Case{"Gus", "with|bar", "with|bar", "character |"},
             Case{"<script>x</script>", "ok", "ok", "6 to 64"},
             // forty-one characters
             Case{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                  "secret-1", "secret-1", "1 to 40 characters"},
             // Cyrillic and an emoji: named, each character once
             Case{
                 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
                 "secret-1", "secret-1",
                 "\xD0\x98, \xD0\xB2, \xD0\xB0, \xD0\xBD, \xD0\x9F, \xD0\xB5, \xD1\x82, \xD1\x80, \xD0\xBE."},
             Case{"Ivan \xF0\x9F\x98\x80", "secret-1", "secret-1", "nickname: \xF0\x9F\x98\x80."},
             Case{"Ivan", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
                  "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", "of the password"},
             // control characters: a bell, a terminal escape, a C1 escape, a line break
             Case{"a\x07"
                  "b",
                  "secret-1", "secret-1", "control characters"},
             Case{"x\x1B[31mred", "secret-1", "secret-1", "control characters"},
             Case{"a\xC2\x9B"
                  "31m",
                  "secret-1", "secret-1", "control characters"},
             Case{"two\nlines", "secret-1", "secret-1", "control characters"},
             Case{"Gus", "tab\tsecret", "tab\tsecret", "control characters"},
             // not UTF-8 at all
             Case{"\xFF\xFEx", "secret-1", "secret-1", "garbled"},
         }) {
        const THttpResponse page = Post(pages, c.Nick, c.Password, c.Again);
        EXPECT_EQ(page.Status, 400) << c.Nick << " " << c.Password;
        EXPECT_NE(page.Body.find(c.Says), std::string::npos) << c.Says << "\n" << page.Body;
        EXPECT_EQ(page.Body.find("<script>"), std::string::npos);
        EXPECT_EQ(page.Body.find('\x1B'), std::string::npos);
    }
    EXPECT_EQ(FService->Db().ListAccounts().size(), 3u);
}

TEST_F(WebPagesTest, PagesAreUtf8AndTheFormCarriesAToken) {
    TWebPages pages(FService->Db());
    THttpRequest get;
    get.Method = "GET";
    const THttpResponse form = pages.Register(get);
    EXPECT_EQ(form.ContentType, "text/html; charset=utf-8");
    EXPECT_NE(form.Body.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(form.Body.find("name=\"token\" value=\""), std::string::npos);
}

TEST_F(WebPagesTest, OnlyAFormOfThisSiteRegistersAndOnlyOnce) {
    TWebPages pages(FService->Db());
    pages.SetClock([this] { return Clock; });
    TWebPages otherService(FService->Db());
    const std::string token = pages.FormToken();
    std::string forged = token;
    forged.back() = forged.back() == '0' ? '1' : '0';
    // A post from another site has no token of ours, or one that has run out.
    for (const std::string& bad : {std::string(), std::string("x"), forged, otherService.FormToken()}) {
        EXPECT_EQ(pages.Register(Form(bad, "Mallory", "secret-1", "secret-1", "10.0.0.1")).Status, 403)
            << bad;
    }
    const std::string old = pages.FormToken();
    Clock += TWebPages::FormLifetime + std::chrono::seconds(1);
    EXPECT_EQ(pages.Register(Form(old, "Late", "secret-1", "secret-1", "10.0.0.1")).Status, 403);
    EXPECT_EQ(FService->Db().ListAccounts().size(), 3u);
    // The same form sent twice (a reload, a double click) makes one account and shows it twice.
    const std::string once = pages.FormToken();
    const THttpResponse first = pages.Register(Form(once, "Ruth", "secret-1", "secret-1", "10.0.0.1"));
    const THttpResponse again = pages.Register(Form(once, "Ruth", "secret-1", "secret-1", "10.0.0.1"));
    EXPECT_EQ(first.Status, 303);
    EXPECT_EQ(Location(again), Location(first));
    EXPECT_NE(NumberOn(pages, again), 0u);
    EXPECT_EQ(NumberOn(pages, again), NumberOn(pages, first));
    EXPECT_EQ(FService->Db().ListAccounts().size(), 4u);
}

TEST_F(WebPagesTest, OneAddressCreatesAtMostThreeAccountsAnHour) {
    TWebPages pages(FService->Db());
    pages.SetClock([this] { return Clock; });
    // Refused forms take no slot.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Post(pages, "Bad", "short", "short").Status, 400);
    for (int i = 0; i < TWebPages::MaxRegistrationsPerAddress; ++i)
        EXPECT_EQ(Post(pages, "N" + std::to_string(i), "secret-1", "secret-1").Status, 303);
    EXPECT_EQ(Post(pages, "Late", "secret-1", "secret-1").Status, 429);
    EXPECT_EQ(Post(pages, "Other", "secret-1", "secret-1", "10.9.9.9").Status, 303);
    Clock += TWebPages::RegistrationWindow;
    EXPECT_EQ(Post(pages, "Later", "secret-1", "secret-1").Status, 303);
}

TEST_F(WebPagesTest, EveryPageTheMessengerOpensIsServed) {
    for (const char* path : {"/register.php", "/help/index.php", "/forum/", "/skinbuilder/",
                             "/games/chess.php", "/games/index.html", "/"}) {
        TTcpClient c;
        ASSERT_TRUE(c.Connect("127.0.0.1", FService->WebPort(), 2000));
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        c.Write(request.data(), request.size());
        std::string status;
        ASSERT_EQ(c.ReadLine(status, 3000, 1000), TReadResult::rrLine);
        EXPECT_EQ(status, "HTTP/1.1 200 OK") << path;
    }
}

} // namespace
