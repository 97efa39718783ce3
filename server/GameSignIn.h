#pragma once
// Signing in to the game pages without the password: the messenger trades the number and the
// password for a short-lived token once, at the web script "/php/gametoken.php" (a POST, through
// the login guard like every login), and the game page it opens in the browser is posted the
// number and that token. A token serves one page, for TokenLifetime at most.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class TLoginGuard;
class TWebServer;

class TGameSignIn {
public:
    static constexpr std::chrono::seconds TokenLifetime{120};
    static constexpr size_t MaxTokens = 10000; // tokens waiting at once; the oldest give way

    // A new token for the account.
    std::string Issue(uint32_t number);
    // The account the token was issued to, when it is one and for that number; it is then spent.
    bool Redeem(const std::string& token, uint32_t number);

    // The token script and the game pages, which greet a signed-in player by number.
    void Install(TWebServer& web, TLoginGuard& guard);

    using TClock = std::chrono::steady_clock;
    void SetClock(std::function<TClock::time_point()> clock) { FClock = std::move(clock); }

private:
    struct TToken {
        uint32_t Number = 0;
        TClock::time_point Expires;
    };
    std::mutex FMutex;
    std::unordered_map<std::string, TToken> FTokens;
    std::function<TClock::time_point()> FClock = [] { return TClock::now(); };
};
