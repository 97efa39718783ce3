#pragma once
// The web pages the messenger opens in the browser, served by the local service: the registration
// of a new account (the service draws the number at random from the free ones, the user chooses
// the password; a form POST, limited per address), the help page, and simple pages for the forum,
// the skin builder and the game lobby. Every text that came from a visitor is escaped before it is shown.
//
// The pages are UTF-8, so a browser posts UTF-8 whatever the visitor types; names and passwords
// are stored in Windows-1252 like everything on the wire, and characters it cannot carry are
// refused by name. The form carries a token that only a page of this service hands out: a post
// from another site has none. A sent form's token is spent: the answer is a redirect to a page
// that shows the new number, and sending the same form again leads there instead of making a
// second account.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TServiceDb;
class TWebServer;
struct THttpRequest;
struct THttpResponse;

class TWebPages {
public:
    static constexpr int MaxRegistrationsPerAddress = 3;
    static constexpr std::chrono::minutes RegistrationWindow{60};
    static constexpr uint32_t FirstNumber = 100000;
    // Contacts carry numbers as signed 32-bit values, negative ones being the service's senders.
    static constexpr uint32_t LastNumber = 2147483647;
    static constexpr std::chrono::minutes FormLifetime{60};
    static constexpr size_t MinPasswordLength = 6;
    static constexpr size_t MaxPasswordLength = 64;
    static constexpr size_t MaxNicknameLength = 40;

    explicit TWebPages(TServiceDb& db);
    // Registers every page with the web server.
    void Install(TWebServer& web);

    THttpResponse Register(const THttpRequest& request);
    // A fresh token for the registration form.
    std::string FormToken();
    // The clock of the per-address limit (tests move it).
    void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) { FClock = std::move(clock); }

    static std::string HtmlEscape(const std::string& text);

private:
    using TTime = std::chrono::steady_clock::time_point;
    struct TDone {
        uint32_t Number = 0;
        TTime Expires;
    };
    THttpResponse Create(const THttpRequest& request, const std::string& nonce);
    THttpResponse Welcome(const std::string& nonce);
    // The token's nonce when the token is one of ours and not expired, else empty.
    std::string CheckToken(const std::string& token);
    std::string TokenMac(const std::string& nonce, const std::string& issued) const;
    bool RegistrationSlotFree(const std::string& address, TTime now);
    void Prune(TTime now);
    uint32_t RandomFreeNumber();

    TServiceDb& FDb;
    std::mutex FLock; // guards FRecent, FDone and number assignment
    std::map<std::string, std::vector<TTime>> FRecent;
    std::map<std::string, TDone> FDone; // spent form tokens by nonce
    TTime FLastPrune;
    std::string FKey;
    std::function<TTime()> FClock;
};
