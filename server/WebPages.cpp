#include "server/WebPages.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"
#include "server/WebServer.h"

namespace {

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"windows-1252\"><title>" + title +
           " - Colvane</title><style>body{font-family:sans-serif;max-width:36em;margin:2em auto;"
           "padding:0 1em;color:#222}h1{color:#3d7bd9}label{display:block;margin-top:.8em}"
           "input{width:100%;padding:.3em}.error{color:#b00000;font-weight:bold}"
           ".number{font-size:2em;font-weight:bold}</style></head><body><h1>" +
           title + "</h1>" + body + "</body></html>";
}

THttpResponse Html(const std::string& title, const std::string& body, int status = 200) {
    return {status, "text/html; charset=windows-1252", Page(title, body)};
}

std::string Field(const THttpRequest& r, const char* name) {
    const auto it = r.Fields.find(name);
    return it == r.Fields.end() ? std::string() : it->second;
}

std::string RegistrationForm(const std::string& error, const std::string& nickname) {
    std::string body;
    if (!error.empty())
        body += "<p class=\"error\">" + TWebPages::HtmlEscape(error) + "</p>";
    body += "<p>Choose a nickname and a password. The service gives you your Colvane number; you log in "
            "with that number and your password.</p>"
            "<form method=\"post\" action=\"/register.php\">"
            "<label>Nickname<input name=\"nickname\" maxlength=\"40\" value=\"" +
            TWebPages::HtmlEscape(nickname) +
            "\"></label>"
            "<label>Password<input type=\"password\" name=\"password\" maxlength=\"64\"></label>"
            "<label>Password again<input type=\"password\" name=\"password2\" maxlength=\"64\"></label>"
            "<p><input type=\"submit\" value=\"Create my account\"></p></form>";
    return body;
}

// A page for a menu entry this service offers no more than a few words for.
void SimplePage(TWebServer& web, const std::string& path, const std::string& title, const std::string& text) {
    web.Route(path, [title, text](const THttpRequest&) {
        return Html(title, "<p>" + text + "</p><p><a href=\"/\">All pages of this service</a></p>");
    });
}

} // namespace

TWebPages::TWebPages(TServiceDb& db) : FDb(db), FClock([] { return std::chrono::steady_clock::now(); }) {}

std::string TWebPages::HtmlEscape(const std::string& text) {
    return ::HtmlEscape(text, heQuote | heApostrophe);
}

bool TWebPages::TakeRegistrationSlot(const std::string& address) {
    std::lock_guard lock(FLock);
    const auto now = FClock();
    auto& recent = FRecent[address];
    std::erase_if(recent, [&](const auto& at) { return now - at >= RegistrationWindow; });
    if (recent.size() >= static_cast<size_t>(MaxRegistrationsPerAddress))
        return false;
    recent.push_back(now);
    return true;
}

uint32_t TWebPages::NextFreeNumber() {
    uint32_t highest = FirstNumber - 1;
    for (const TAccountRecord& account : FDb.ListAccounts())
        highest = std::max(highest, account.Number);
    return highest + 1;
}

THttpResponse TWebPages::Register(const THttpRequest& request) {
    if (request.Method != "POST")
        return Html("Register", RegistrationForm("", ""));
    const std::string nickname = Trim(Field(request, "nickname"));
    const std::string password = Field(request, "password");
    std::string error;
    if (nickname.empty() || nickname.size() > MaxNicknameLength)
        error = "Please choose a nickname of 1 to 40 characters.";
    else if (password.size() < MinPasswordLength || password.size() > MaxPasswordLength)
        error = "Please choose a password of 6 to 64 characters.";
    else if (password != Field(request, "password2"))
        error = "The two passwords differ.";
    else if (password.find('|') != std::string::npos)
        error = "A password cannot contain the character |.";
    if (!error.empty())
        return Html("Register", RegistrationForm(error, nickname), 400);
    if (!TakeRegistrationSlot(request.PeerAddress)) {
        ServiceLog("web", "registration refused for " + request.PeerAddress + ": too many");
        return Html("Register",
                    RegistrationForm("Too many accounts were created from your address; please try again "
                                     "in an hour.",
                                     nickname),
                    429);
    }
    TAccountRecord account;
    account.Nickname = nickname;
    account.Verified = true;
    std::string dbError;
    bool added = false;
    {
        // Two registrations at once must not pick the same number.
        std::lock_guard lock(FLock);
        account.Number = NextFreeNumber();
        added = FDb.AddAccount(account, password, dbError);
    }
    if (!added) {
        ServiceLog("web", "registration failed: " + dbError);
        return Html("Register",
                    RegistrationForm("The account could not be created; please try again.", nickname), 500);
    }
    ServiceLog("web", "registered #" + std::to_string(account.Number) + " from " + request.PeerAddress);
    return Html("Welcome to Colvane",
                "<p>Your account is ready. Your Colvane number is</p><p class=\"number\" id=\"number\">" +
                    std::to_string(account.Number) +
                    "</p><p>Log in with this number and the password you chose. Keep the number: your "
                    "buddies find you by it.</p>");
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
    for (const auto& [path, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/games/chess.php", "Chess"},
             {"/games/checkers.php", "Checkers"},
             {"/games/backgammon.php", "Backgammon"},
             {"/games/mahjong.php", "Mahjong"},
             {"/games/sudoku.php", "Sudoku"},
             {"/games/solitaire.php", "Solitaire"},
             {"/games/fourinarow.php", "Four in a row"},
             {"/games/index.html", "Game lobby"}})
        SimplePage(web, path, name, std::string(name) + " is not offered by this local Colvane service.");
    web.Route("/", [](const THttpRequest&) {
        return Html("Colvane", "<ul><li><a href=\"/register.php\">Register a new account</a></li>"
                               "<li><a href=\"/help/index.php\">Help</a></li>"
                               "<li><a href=\"/forum/\">Forum</a></li>"
                               "<li><a href=\"/skinbuilder/\">Skin builder</a></li>"
                               "<li><a href=\"/games/index.html\">Games</a></li></ul>");
    });
}
