#include "server/WebPages.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "server/FormText.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"
#include "server/WebServer.h"

#include <sodium.h>

namespace {

constexpr int kNumberDraws = 64; // a number taken already is drawn again

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           " - Colvane</title><style>body{font-family:sans-serif;max-width:36em;margin:2em auto;"
           "padding:0 1em;color:#222}h1{color:#3d7bd9}label{display:block;margin-top:.8em}"
           "input{width:100%;padding:.3em}.error{color:#b00000;font-weight:bold}"
           ".number{font-size:2em;font-weight:bold}</style></head><body><h1>" +
           title + "</h1>" + body + "</body></html>";
}

THttpResponse Html(const std::string& title, const std::string& body, int status = 200) {
    return {status, "text/html; charset=utf-8", Page(title, body), {{"Cache-Control", "no-store"}}};
}

std::string Field(const THttpRequest& r, const char* name) {
    const auto it = r.Fields.find(name);
    return it == r.Fields.end() ? std::string() : it->second;
}

std::string Hex(const unsigned char* data, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

std::string RegistrationForm(const std::string& error, const std::string& nickname,
                             const std::string& token) {
    std::string body;
    if (!error.empty())
        body += "<p class=\"error\">" + TWebPages::HtmlEscape(error) + "</p>";
    body += "<p>Choose a nickname and a password. The service gives you your Colvane number; you log in "
            "with that number and your password. Letters of Western European languages, digits and "
            "the usual punctuation can be used.</p>"
            "<form method=\"post\" action=\"/register.php\" accept-charset=\"utf-8\">"
            "<input type=\"hidden\" name=\"token\" value=\"" +
            token + "\"><label>Nickname<input name=\"nickname\" maxlength=\"40\" value=\"" +
            TWebPages::HtmlEscape(nickname) +
            "\"></label>"
            "<label>Password<input type=\"password\" name=\"password\" maxlength=\"64\"></label>"
            "<label>Password again<input type=\"password\" name=\"password2\" maxlength=\"64\"></label>"
            "<p><input type=\"submit\" value=\"Create my account\"></p></form>";
    return body;
}

// Why a typed text cannot be used, or empty; what names the field in the message.
std::string TextProblem(const TFormText& text, const char* what) {
    if (!text.ValidUtf8)
        return std::string("The ") + what + " arrived garbled; please type it again.";
    if (text.Control)
        return std::string("The ") + what + " contains control characters; please type it again.";
    if (!text.Unsupported.empty())
        return std::string("Colvane cannot carry these characters of the ") + what + ": " + text.Unsupported +
               ". Please use letters of Western European languages, digits and punctuation.";
    return {};
}

// A page for a menu entry this service offers no more than a few words for.
void SimplePage(TWebServer& web, const std::string& path, const std::string& title, const std::string& text) {
    web.Route(path, [title, text](const THttpRequest&) {
        return Html(title, "<p>" + text + "</p><p><a href=\"/\">All pages of this service</a></p>");
    });
}

} // namespace

TWebPages::TWebPages(TServiceDb& db)
    : FDb(db), FLastPrune(std::chrono::steady_clock::now()),
      FClock([] { return std::chrono::steady_clock::now(); }) {
    if (sodium_init() < 0)
        std::abort();
    FKey.resize(crypto_auth_KEYBYTES);
    crypto_auth_keygen(reinterpret_cast<unsigned char*>(FKey.data()));
}

std::string TWebPages::HtmlEscape(const std::string& text) {
    return ::HtmlEscape(text, heQuote | heApostrophe);
}

std::string TWebPages::TokenMac(const std::string& nonce, const std::string& issued) const {
    const std::string text = "register|" + nonce + "|" + issued;
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                reinterpret_cast<const unsigned char*>(FKey.data()));
    return Hex(mac, 16);
}

std::string TWebPages::FormToken() {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    const std::string nonce = Hex(random, sizeof random);
    const std::string issued =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(FClock().time_since_epoch()).count());
    return nonce + "-" + issued + "-" + TokenMac(nonce, issued);
}

std::string TWebPages::CheckToken(const std::string& token) {
    const size_t first = token.find('-');
    const size_t second = first == std::string::npos ? first : token.find('-', first + 1);
    if (second == std::string::npos || first != 32)
        return {};
    const std::string nonce = token.substr(0, first);
    const std::string issued = token.substr(first + 1, second - first - 1);
    const std::string mac = token.substr(second + 1);
    const std::string expected = TokenMac(nonce, issued);
    if (mac.size() != expected.size() || sodium_memcmp(mac.data(), expected.data(), mac.size()) != 0)
        return {};
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(FClock().time_since_epoch()).count();
    const int64_t age = now - StrToInt64Def(issued, 0);
    if (age < 0 || age > std::chrono::duration_cast<std::chrono::seconds>(FormLifetime).count())
        return {};
    return nonce;
}

bool TWebPages::RegistrationSlotFree(const std::string& address, TTime now) {
    auto& recent = FRecent[address];
    std::erase_if(recent, [&](const auto& at) { return now - at >= RegistrationWindow; });
    return recent.size() < static_cast<size_t>(MaxRegistrationsPerAddress);
}

void TWebPages::Prune(TTime now) {
    if (now - FLastPrune < std::chrono::minutes(1))
        return;
    FLastPrune = now;
    for (auto& [address, recent] : FRecent)
        std::erase_if(recent, [&](const auto& at) { return now - at >= RegistrationWindow; });
    std::erase_if(FRecent, [](const auto& entry) { return entry.second.empty(); });
    std::erase_if(FDone, [&](const auto& entry) { return entry.second.Expires <= now; });
}

uint32_t TWebPages::RandomFreeNumber() {
    for (int i = 0; i < kNumberDraws; ++i) {
        const uint32_t number = FirstNumber + randombytes_uniform(LastNumber - FirstNumber + 1);
        if (!FDb.FindAccount(number))
            return number;
    }
    return 0;
}

THttpResponse TWebPages::Welcome(const std::string& nonce) {
    uint32_t number = 0;
    {
        std::lock_guard lock(FLock);
        const auto it = FDone.find(nonce);
        if (it != FDone.end() && it->second.Expires > FClock())
            number = it->second.Number;
    }
    if (number == 0)
        return Html("Register",
                    RegistrationForm("This page has expired. If you registered, log in with the number "
                                     "that was shown to you then.",
                                     "", FormToken()),
                    404);
    return Html("Welcome to Colvane",
                "<p>Your account is ready. Your Colvane number is</p><p class=\"number\" id=\"number\">" +
                    std::to_string(number) +
                    "</p><p>Log in with this number and the password you chose. Keep the number: your "
                    "buddies find you by it.</p>");
}

THttpResponse TWebPages::Register(const THttpRequest& request) {
    if (request.Method != "POST") {
        const std::string welcome = Field(request, "welcome");
        return welcome.empty() ? Html("Register", RegistrationForm("", "", FormToken())) : Welcome(welcome);
    }
    std::string nickname = Trim(Field(request, "nickname"));
    const std::string nonce = CheckToken(Field(request, "token"));
    if (nonce.empty()) {
        ServiceLog("web", "registration form without a valid token from " + request.PeerAddress);
        return Html("Register",
                    RegistrationForm("This form has expired or did not come from this site; please fill it "
                                     "in again.",
                                     "", FormToken()),
                    403);
    }
    const THttpResponse seeWelcome{303, "text/plain", "", {{"Location", "/register.php?welcome=" + nonce}}};
    {
        // The same form sent again leads to the account it made.
        std::lock_guard lock(FLock);
        if (FDone.count(nonce))
            return seeWelcome;
    }
    const TFormText nick = ReadFormText(nickname);
    const TFormText password = ReadFormText(Field(request, "password"));
    std::string error = TextProblem(nick, "nickname");
    if (!nick.ValidUtf8 || nick.Control)
        nickname.clear(); // shown again only when it is text
    if (error.empty() && (nick.Characters == 0 || nick.Characters > MaxNicknameLength))
        error = "Please choose a nickname of 1 to 40 characters.";
    if (error.empty())
        error = TextProblem(password, "password");
    if (error.empty() && (password.Characters < MinPasswordLength || password.Characters > MaxPasswordLength))
        error = "Please choose a password of 6 to 64 characters.";
    if (error.empty() && Field(request, "password") != Field(request, "password2"))
        error = "The two passwords differ.";
    if (error.empty() && password.Ansi.find('|') != std::string::npos)
        error = "A password cannot contain the character |.";
    if (!error.empty())
        return Html("Register", RegistrationForm(error, nickname, FormToken()), 400);

    TAccountRecord account;
    account.Nickname = nick.Ansi;
    account.Verified = true;
    std::string dbError = "no free number found";
    bool added = false;
    {
        // Two registrations at once must not pick the same number, nor both take the last slot.
        std::lock_guard lock(FLock);
        const TTime now = FClock();
        Prune(now);
        if (FDone.count(nonce))
            return seeWelcome;
        if (!RegistrationSlotFree(request.PeerAddress, now)) {
            ServiceLog("web", "registration refused for " + request.PeerAddress + ": too many");
            return Html("Register",
                        RegistrationForm("Too many accounts were created from your address; please try "
                                         "again in an hour.",
                                         nickname, FormToken()),
                        429);
        }
        account.Number = RandomFreeNumber();
        added = account.Number != 0 && FDb.AddAccount(account, password.Ansi, dbError);
        if (added) {
            // Only an account made takes one of the address's slots.
            FRecent[request.PeerAddress].push_back(now);
            FDone[nonce] = {account.Number, now + FormLifetime};
        }
    }
    if (!added) {
        ServiceLog("web", "registration failed: " + dbError);
        return Html(
            "Register",
            RegistrationForm("The account could not be created; please try again.", nickname, FormToken()),
            500);
    }
    ServiceLog("web", "registered #" + std::to_string(account.Number) + " from " + request.PeerAddress);
    return seeWelcome;
}

void TWebPages::Install(TWebServer& web) {
    web.Route("/register.php", [this](const THttpRequest& r) { return Register(r); });
    web.Route("/help/index.php", [](const THttpRequest&) {
        return Html("Help",
                    "<h2>Logging in</h2><p>Enter your Colvane number and your password and press "
                    "<b>Login</b>. With <b>Automatic login</b> the messenger logs in by itself at start and "
                    "after a lost connection.</p><h2>Buddies</h2><p>Add buddies by their number; they "
                    "appear in your buddy list with their status. Double-click a buddy to chat.</p>"
                    "<h2>Status</h2><p>The buttons at the bottom set your status and your away message; "
                    "the tray icon shows it.</p><h2>Languages and skins</h2><p>The Main menu switches the "
                    "language file and the skin.</p>");
    });
    SimplePage(web, "/forum/", "Forum", "This local Colvane service has no forum.");
    SimplePage(web, "/skinbuilder/", "Skin builder",
               "Skins are text files with the extension .skn; the format is described in "
               "docs/SkinFiles.md of the Colvane sources. Load one with Main, Skins, Skin Browser.");
    // The game pages themselves are the game sign-in's (see GameSignIn).
    SimplePage(web, "/games/index.html", "Game lobby",
               "Game lobby is not offered by this local Colvane service.");
    web.Route("/", [](const THttpRequest&) {
        return Html("Colvane", "<ul><li><a href=\"/register.php\">Register a new account</a></li>"
                               "<li><a href=\"/help/index.php\">Help</a></li>"
                               "<li><a href=\"/forum/\">Forum</a></li>"
                               "<li><a href=\"/skinbuilder/\">Skin builder</a></li>"
                               "<li><a href=\"/games/index.html\">Games</a></li></ul>");
    });
}
