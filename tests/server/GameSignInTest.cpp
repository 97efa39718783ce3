// The game pages' tokens: issued by the token script for a right password only, good for one page
// of the account they were issued to, and only for a short while.
#include "server/GameSignIn.h"
#include "ServiceFixture.h"
#include "server/WebServer.h"

namespace {

class GameSignInTest : public ServiceTest {};

TEST_F(GameSignInTest, ATokenServesOnePageOfItsAccountForAShortWhile) {
    TGameSignIn signIn;
    auto now = std::chrono::steady_clock::now();
    signIn.SetClock([&now] { return now; });
    const std::string token = signIn.Issue(100001);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_FALSE(signIn.Redeem(token, 100004)); // another account's page
    EXPECT_TRUE(signIn.Redeem(token, 100001));
    EXPECT_FALSE(signIn.Redeem(token, 100001)); // spent
    const std::string late = signIn.Issue(100001);
    now += TGameSignIn::TokenLifetime;
    EXPECT_FALSE(signIn.Redeem(late, 100001));
    EXPECT_FALSE(signIn.Redeem("", 100001));
}

TEST_F(GameSignInTest, TheTokenScriptTakesTheRightPasswordByPostOnly) {
    TGameSignIn signIn;
    TWebServer web;
    signIn.Install(web, FService->Comm().Guard());
    struct Case {
        const char* Method;
        const char* Password;
        bool Token;
    };
    for (const Case& c :
         {Case{"POST", "wrong", false}, Case{"GET", "secret", false}, Case{"POST", "secret", true}}) {
        THttpRequest r;
        r.Method = c.Method;
        r.Path = "/php/gametoken.php";
        r.PeerAddress = "10.0.0.1";
        r.Fields = {{"nick", "100001"}, {"pwd", c.Password}};
        const std::string answer = web.Dispatch(r).Body;
        EXPECT_EQ(answer.size() == 32 && signIn.Redeem(answer, 100001), c.Token)
            << c.Method << " " << c.Password;
    }
}

} // namespace
