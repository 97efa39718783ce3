/*
 * Connects the client's game events to one event window and one account dialog. Each window is
 * created on first use and held through a QPointer, so a window deleted elsewhere is created
 * again. DarkArmadaEvent drops events that match no stored account, strips the fingerprint, adds
 * the event and shows the window without taking focus. CloseAll stores the event window's bounds
 * before deleting both windows, and the destructor runs it too.
 */
#include "services/uDarkArmadaPlugin.h"

#include "chat/uChatTexts.h"
#include "services/f_DAAccounts.h"
#include "services/f_DarkArmada.h"
#include "services/uDarkArmada.h"
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

TDarkArmadaPlugin::TDarkArmadaPlugin(TDarkArmadaHost host) : FHost(std::move(host)) {}

TDarkArmadaPlugin::~TDarkArmadaPlugin() {
    CloseAll();
}

TfrmDA_Event* TDarkArmadaPlugin::EventWindow() const {
    return FEvents.data();
}

TfrmDAAccounts* TDarkArmadaPlugin::AccountsWindow() const {
    return FAccounts.data();
}

// Stored bounds are used only when left and top are above 0, the width above 450 and the height
// above 300; otherwise the window is centred on the primary screen's available area.
TfrmDA_Event* TDarkArmadaPlugin::Events() {
    if (FEvents)
        return FEvents;
    FEvents = new TfrmDA_Event();
    FEvents->Clock = FHost.Clock;
    FEvents->OnOpenAddress = [this](const QString& address) {
        return FHost.OpenAddress && FHost.OpenAddress(address);
    };
    const TFormInfo* bounds = FHost.EventFormBounds ? FHost.EventFormBounds() : nullptr;
    if (bounds && bounds->Left > 0 && bounds->Top > 0 && bounds->Width > 450 && bounds->Height > 300) {
        FEvents->setGeometry(bounds->Left, bounds->Top, bounds->Width, bounds->Height);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = FEvents->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        FEvents->move(frame.topLeft());
    }
    return FEvents;
}

void TDarkArmadaPlugin::DarkArmadaEvent(int32_t kind, std::vector<std::string> data, TDateTime time) {
    TAccount* account = FHost.Account ? FHost.Account() : nullptr;
    if (!account || !DarkArmada::MatchingAccount(account->DaAccounts, data))
        return;
    // Reached only when MatchingAccount found at least two fields, so index 1 exists; the event
    // window gets the data without it.
    data.erase(data.begin() + 1); // the fingerprint
    QWidget* focused = QApplication::focusWidget();
    TfrmDA_Event* window = Events();
    window->AddEvent(kind, data, time == 0 ? FHost.Clock() : time);
    // The window comes up without taking the keyboard from what the user is typing into.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    // The attribute is cleared again after showing, so ShowEvents can still bring the window
    // forward and activate it.
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (focused)
        focused->setFocus();
    // Kinds 1 to 3 each have their own sound file; a callback (kind 4) or any other kind plays
    // none.
    const std::string* sound = kind == 1   ? &account->DaHostileFleetSound
                               : kind == 2 ? &account->DaFriendlyFleetSound
                               : kind == 3 ? &account->DaPrivateMsgSound
                                           : nullptr;
    if (sound && FHost.PlaySound)
        FHost.PlaySound(*sound);
}

void TDarkArmadaPlugin::ShowAccounts(QWidget* parent) {
    TAccount* account = FHost.Account ? FHost.Account() : nullptr;
    if (!account)
        return;
    // Created once with the current account and the host's SaveSettings; a later call only shows
    // and raises the existing dialog.
    if (!FAccounts)
        FAccounts = new TfrmDAAccounts(*account, FHost.SaveSettings, parent);
    FAccounts->show();
    FAccounts->raise();
    FAccounts->activateWindow();
}

void TDarkArmadaPlugin::ShowEvents() {
    // Offline, or without an Online callback, only the notice is shown; [$CRLF] in its text
    // becomes a line break.
    if (!FHost.Online || !FHost.Online()) {
        if (FHost.ShowInformation)
            FHost.ShowInformation(
                ChatMessage("DA_COLVANE_MUST_BE_ONLINE_TO_MANAGE_ACCOUNTS",
                            "To manage your Dark-Armada accounts[$CRLF]you have to been online "
                            "with your Colvane account!")
                    .replace(QLatin1String("[$CRLF]"), QLatin1String("\n")));
        return;
    }
    TfrmDA_Event* window = Events();
    window->Translate();
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void TDarkArmadaPlugin::ShowHelp() {
    const QString site = FHost.WebSite ? FHost.WebSite() : QString::fromLatin1(DarkArmada::WebSite);
    if (FHost.OpenAddress)
        FHost.OpenAddress(site);
}

void TDarkArmadaPlugin::CloseAll() {
    if (FEvents) {
        if (TFormInfo* bounds = FHost.EventFormBounds ? FHost.EventFormBounds() : nullptr) {
            // A window the user closed keeps its place for the next start too.
            const QRect normal = FEvents->normalGeometry();
            if (normal.isValid())
                *bounds = TFormInfo{normal.x(), normal.y(), normal.height(), normal.width()};
        }
        delete FEvents.data();
    }
    if (FAccounts)
        delete FAccounts.data();
}
