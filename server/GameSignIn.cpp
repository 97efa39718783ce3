/*
 * Issues one-use sign-in tokens and serves the web routes that hand them out and take them back.
 * The token route checks the number and password through the login guard, answering "-1" on
 * failure or the token on success. Each game page redeems the posted token for the posted number
 * and greets the player only when that succeeds. Tokens live in a map keyed by their hex text,
 * guarded by FMutex, and expire TokenLifetime after issue by the settable clock.
 */
#include "server/GameSignIn.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "server/LoginGuard.h"
#include "server/ServiceLog.h"
#include "server/WebServer.h"

#include <algorithm>
#include <initializer_list>
#include <sodium.h>
#include <utility>

namespace {

std::string Field(const THttpRequest& r, const char* name) {
    const auto it = r.Fields.find(name);
    return it == r.Fields.end() ? std::string() : it->second;
}

// Any value outside 1..UINT32_MAX maps to 0, which callers treat as no number. For example,
// "4294967296" gives 0 and "42" gives 42.
uint32_t NumberField(const THttpRequest& r, const char* name) {
    const int64_t number = StrToInt64Def(Field(r, name), 0);
    return number > 0 && number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
}

} // namespace

// 16 random bytes become 32 lowercase hex characters. sodium_bin2hex writes a terminating NUL into
// the extra byte, which pop_back removes.
std::string TGameSignIn::Issue(uint32_t number) {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    std::string token(sizeof random * 2 + 1, '\0');
    sodium_bin2hex(token.data(), token.size(), random, sizeof random);
    token.pop_back();
    std::lock_guard lock(FMutex);
    const TClock::time_point now = FClock();
    // Expired tokens are purged on each issue. If the map is still at MaxTokens, the one expiring
    // soonest is evicted; with one fixed lifetime that is the oldest. The map therefore never
    // exceeds MaxTokens.
    std::erase_if(FTokens, [&](const auto& entry) { return entry.second.Expires <= now; });
    if (FTokens.size() >= MaxTokens)
        FTokens.erase(std::min_element(FTokens.begin(), FTokens.end(), [](const auto& a, const auto& b) {
            return a.second.Expires < b.second.Expires;
        }));
    FTokens[token] = {number, now + TokenLifetime};
    return token;
}

// A token presented with another number stays in the map and still works for its own number. An
// expired one is left for the next Issue to purge. Only a full match spends it.
bool TGameSignIn::Redeem(const std::string& token, uint32_t number) {
    std::lock_guard lock(FMutex);
    const auto it = FTokens.find(token);
    if (it == FTokens.end())
        return false;
    const bool ok = it->second.Number == number && it->second.Expires > FClock();
    if (ok)
        FTokens.erase(it);
    return ok;
}

void TGameSignIn::Install(TWebServer& web, TLoginGuard& guard) {
    web.Route("/php/gametoken.php", [this, &guard](const THttpRequest& r) -> THttpResponse {
        // A method other than POST gets 405. A failed or throttled check both answer 200 with
        // "-1", so only the log tells them apart. The no-store header keeps a token out of caches.
        if (r.Method != "POST")
            return {405, "text/plain", "-1"};
        const uint32_t number = NumberField(r, "nick");
        std::string reason;
        const TLoginCheck check =
            guard.Check(number, Field(r, "pwd"), r.PeerAddress, TLoginStage::lsOther, &reason);
        if (check != TLoginCheck::lcOk) {
            ServiceLog("web", "game sign-in of #" + std::to_string(number) + " from " + r.PeerAddress +
                                  (check == TLoginCheck::lcThrottled ? " refused after repeated failures"
                                                                     : " failed"));
            return {200, "text/plain", "-1"};
        }
        return {200, "text/plain", Issue(number), {{"Cache-Control", "no-store"}}};
    });
    for (const auto& [path, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/games/chess.php", "Chess"},
             {"/games/checkers.php", "Checkers"},
             {"/games/backgammon.php", "Backgammon"},
             {"/games/mahjong.php", "Mahjong"},
             {"/games/sudoku.php", "Sudoku"},
             {"/games/solitaire.php", "Solitaire"},
             {"/games/fourinarow.php", "Four in a row"}}) {
        // The title is captured by value, so each route's lambda keeps its own name.
        const std::string title = name;
        web.Route(path, [this, title](const THttpRequest& r) -> THttpResponse {
            const uint32_t number = NumberField(r, "cv_id");
            // Redeem runs only for a POST with a nonzero number, so a GET never spends a token. A
            // GET, a zero number or a bad token all give the "Not signed in" page.
            const bool signedIn = r.Method == "POST" && number != 0 && Redeem(Field(r, "token"), number);
            const std::string who =
                signedIn ? "<p id=\"player\">Signed in as Colvane number " + std::to_string(number) + ".</p>"
                         : "<p id=\"player\">Not signed in.</p>";
            return {200,
                    "text/html; charset=utf-8",
                    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                        " - Colvane</title></head><body><h1>" + title + "</h1>" + who + "<p>" + title +
                        " is not offered by this local Colvane service.</p><p><a href=\"/\">All pages of "
                        "this service</a></p></body></html>",
                    {{"Cache-Control", "no-store"}}};
        });
    }
}
