// The service's web pages: a registration by form POST that assigns the next number, refuses bad
// input and too many accounts from one address, and escapes what the visitor typed.
#include "server/WebPages.h"
#include "ServiceFixture.h"
#include "server/WebServer.h"

namespace {

class WebPagesTest : public ServiceTest {
protected:
    std::chrono::steady_clock::time_point Clock = std::chrono::steady_clock::now();

    THttpResponse Post(TWebPages& pages, const std::string& nick, const std::string& pw,
                       const std::string& pw2, const std::string& address = "10.0.0.1") {
        THttpRequest r;
        r.Method = "POST";
        r.Path = "/register.php";
        r.PeerAddress = address;
        r.Fields = {{"nickname", nick}, {"password", pw}, {"password2", pw2}};
        return pages.Register(r);
    }
    static uint32_t NumberOn(const THttpResponse& page) {
        const size_t at = page.Body.find("id=\"number\">");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(page.Body.substr(at + 12)));
    }
};

TEST_F(WebPagesTest, ARegistrationGetsTheNextNumberAndLogsInWithTheChosenPassword) {
    TWebPages pages(FService->Db());
    const THttpResponse first = Post(pages, "Erin", "erin-secret", "erin-secret");
    ASSERT_EQ(first.Status, 200) << first.Body;
    EXPECT_EQ(NumberOn(first), 100004u); // after the fixture's 100001 to 100003
    EXPECT_EQ(FService->Db().CheckLogin(100004, "erin-secret"), TLoginCheck::lcOk);
    EXPECT_EQ(FService->Db().FindAccount(100004)->Nickname, "Erin");
    EXPECT_EQ(NumberOn(Post(pages, "Finn", "finn-secret", "finn-secret", "10.0.0.2")), 100005u);
}

TEST_F(WebPagesTest, BadInputIsRefusedAndShownEscaped) {
    TWebPages pages(FService->Db());
    struct Case {
        const char* Nick;
        const char* Password;
        const char* Again;
    };
    for (const Case& c : {Case{"", "secret-1", "secret-1"}, Case{"Gus", "short", "short"},
                          Case{"Gus", "secret-1", "secret-2"}, Case{"Gus", "with|bar", "with|bar"},
                          Case{"<script>x</script>", "ok", "ok"}}) {
        const THttpResponse page = Post(pages, c.Nick, c.Password, c.Again);
        EXPECT_EQ(page.Status, 400) << c.Nick << " " << c.Password;
        EXPECT_EQ(page.Body.find("<script>"), std::string::npos);
    }
    EXPECT_FALSE(FService->Db().FindAccount(100004).has_value());
}

TEST_F(WebPagesTest, OneAddressCreatesAtMostThreeAccountsAnHour) {
    TWebPages pages(FService->Db());
    pages.SetClock([this] { return Clock; });
    for (int i = 0; i < TWebPages::MaxRegistrationsPerAddress; ++i)
        EXPECT_EQ(Post(pages, "N" + std::to_string(i), "secret-1", "secret-1").Status, 200);
    EXPECT_EQ(Post(pages, "Late", "secret-1", "secret-1").Status, 429);
    EXPECT_EQ(Post(pages, "Other", "secret-1", "secret-1", "10.9.9.9").Status, 200);
    Clock += TWebPages::RegistrationWindow;
    EXPECT_EQ(Post(pages, "Later", "secret-1", "secret-1").Status, 200);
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
