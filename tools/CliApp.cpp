#include "tools/CliApp.h"

#include "net/CvClient.h"
#include "platform/TextCodec.h"
#include "platform/UiThread.h"
#include "tools/CliJson.h"
#include "tools/CliOptions.h"

#include <ostream>

#ifndef COLVANE_VERSION
#define COLVANE_VERSION "0.0.0.0"
#endif

namespace {
// One event vocabulary for every command: each name is the component's event without "On".
void Emit(std::ostream& out, const TJsonLine& line) {
    out << line.Text() << '\n' << std::flush;
}

int RunLogin(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    std::string password, error;
    if (!ReadCliPassword(options, password, error)) {
        err << "colvane-cli: " << error << '\n';
        return 2;
    }
    TCvClient client;
    if (!ApplyCliPorts(options, client, error)) {
        err << "colvane-cli: " << error << '\n';
        return 2;
    }
    ApplyCliDirectories(options, client);
    client.SetUserID(*options.UserID);
    client.SetPassword(Utf8ToWide(password));
    client.SetConnectTimeout(options.ConnectTimeout);
    client.SetAppVersion(COLVANE_VERSION);

    if (options.Log)
        client.OnLogEvent = [&out](TCvClient&, const WideString& group, const WideString& message) {
            Emit(out,
                 TJsonLine("logEvent").Add("group", WideToUtf8(group)).Add("message", WideToUtf8(message)));
        };
    client.OnLogin = [&out](TCvClient& sender) {
        Emit(out, TJsonLine("login")
                      .Add("user", static_cast<int64_t>(sender.UserID()))
                      .Add("externalIP", AnsiToUtf8(sender.ExternalIP()))
                      .Add("localIP", AnsiToUtf8(sender.LocalIP()))
                      .Add("cvPortOpen", sender.CvPortOpen()));
    };
    client.OnLoginFailed = [&out](TCvClient&, TClientError code, const WideString& text) {
        Emit(out,
             TJsonLine("loginFailed").Add("code", static_cast<int64_t>(code)).Add("text", WideToUtf8(text)));
    };
    client.OnLogoff = [&out](TConnectionThreadError error) {
        Emit(out, TJsonLine("logoff").Add("error", static_cast<int64_t>(error)));
    };

    if (!client.Login()) {
        if (TUiThread* ui = TUiThread::Instance())
            ui->ProcessPending();
        return 1;
    }
    client.Logoff();
    // Log lines the reading thread handed over at its end.
    if (TUiThread* ui = TUiThread::Instance())
        ui->ProcessPending();
    return 0;
}
} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        err << "colvane-cli: " << error << "\n\n" << CliUsage;
        return 2;
    }
    if (options.Help) {
        out << CliUsage;
        return 0;
    }
    return RunLogin(options, out, err);
}
