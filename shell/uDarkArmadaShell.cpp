#include "shell/uDarkArmadaShell.h"

#include "net/CvServiceConfig.h"
#include "platform/TextCodec.h"
#include "services/uDarkArmada.h"
#include "services/uDarkArmadaPlugin.h"
#include "settings/uSettings.h"
#include "shell/f_Main.h"
#include "shell/uDesktop.h"

#include <QAction>

std::unique_ptr<TDarkArmadaPlugin> ConnectDarkArmada(TfrmMain& main) {
    TDarkArmadaHost host;
    host.Account = [&main] { return main.CurrentAccount(); };
    host.Online = [&main] { return main.CvClient().IsConnected(); };
    host.SaveSettings = [&main] { main.Settings().Save(); };
    host.PlaySound = [&main](const std::string& file) { main.PlaySoundFile(file); };
    host.OpenAddress = [](const QString& address) { return OpenWebAddress(address); };
    host.ShowInformation = [&main](const QString& text) { main.ShowMessage(0, text); };
    host.EventFormBounds = [&main] { return &main.Settings().Common().DarkArmadaEventForm; };
    host.WebSite = [&main] {
        return QString::fromStdString(
            AnsiToUtf8(main.CvClient().ServiceConfig().Value("page.darkarmada", DarkArmada::WebSite)));
    };
    auto plugin = std::make_unique<TDarkArmadaPlugin>(std::move(host));
    TDarkArmadaPlugin* p = plugin.get();
    main.CvClient().OnDarkArmadaEvent = [p](int32_t kind, const std::vector<std::string>& data,
                                            TDateTime time) { p->DarkArmadaEvent(kind, data, time); };
    const auto command = [&main](const char* name, auto run) {
        if (auto* action = main.findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly)) {
            action->setEnabled(true);
            QObject::connect(action, &QAction::triggered, &main, run);
        }
    };
    command("Act_DA_ShowAccounts", [p, &main] { p->ShowAccounts(&main); });
    command("Act_DA_ShowEvents", [p] { p->ShowEvents(); });
    command("Act_DA_ShowHelp", [p] { p->ShowHelp(); });
    return plugin;
}
