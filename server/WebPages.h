#pragma once
// The web pages the messenger opens in the browser, served by the local service: the registration
// of a new account (the service assigns the number, the user chooses the password; a form POST,
// limited per address), the help page, and simple pages for the forum, the skin builder and the
// games. Every text that came from a visitor is escaped before it is shown.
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
    static constexpr size_t MinPasswordLength = 6;
    static constexpr size_t MaxPasswordLength = 64;
    static constexpr size_t MaxNicknameLength = 40;

    explicit TWebPages(TServiceDb& db);
    // Registers every page with the web server.
    void Install(TWebServer& web);

    THttpResponse Register(const THttpRequest& request);
    // The clock of the per-address limit (tests move it).
    void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) { FClock = std::move(clock); }

    static std::string HtmlEscape(const std::string& text);

private:
    bool TakeRegistrationSlot(const std::string& address);
    uint32_t NextFreeNumber();

    TServiceDb& FDb;
    std::mutex FLock; // guards FRecent and number assignment
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> FRecent;
    std::function<std::chrono::steady_clock::time_point()> FClock;
};
