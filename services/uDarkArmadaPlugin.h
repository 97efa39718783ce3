#pragma once
// The game plug-in as the main window holds it: the handler of the client's game events, the one
// event window and the one account dialog, and the menu's three commands. An event is shown only
// when it names a stored game account with a matching fingerprint; every other one is dropped.
// What it needs of the program (the account, the browser, sounds, notices) comes through
// TDarkArmadaHost, so the plug-in does not depend on the main window.
#include "platform/DateTime.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class TAccount;
class TfrmDAAccounts;
class TfrmDA_Event;
struct TFormInfo;

struct TDarkArmadaHost {
    std::function<TAccount*()> Account;
    // True while the client is connected to the server.
    std::function<bool()> Online;
    std::function<void()> SaveSettings;
    std::function<void(const std::string& fileName)> PlaySound;
    std::function<bool(const QString& address)> OpenAddress;
    // The message window with an information.
    std::function<void(const QString& text)> ShowInformation;
    // The event window's stored position and size.
    std::function<TFormInfo*()> EventFormBounds;
    // The game's web site.
    std::function<QString()> WebSite;
    // The clock of event times and countdowns; tests set their own.
    std::function<TDateTime()> Clock = [] { return Now(); };
};

class TDarkArmadaPlugin {
public:
    explicit TDarkArmadaPlugin(TDarkArmadaHost host);
    ~TDarkArmadaPlugin();
    TDarkArmadaPlugin(const TDarkArmadaPlugin&) = delete;
    TDarkArmadaPlugin& operator=(const TDarkArmadaPlugin&) = delete;

    // The client's OnDarkArmadaEvent (a time of 0: now).
    void DarkArmadaEvent(int32_t kind, std::vector<std::string> data, TDateTime time);
    // "Accountmanagement", "Event display", "What is dark armada".
    void ShowAccounts(QWidget* parent);
    void ShowEvents();
    void ShowHelp();
    // Stores the event window's bounds and closes both windows.
    void CloseAll();

    TfrmDA_Event* EventWindow() const;
    TfrmDAAccounts* AccountsWindow() const;

private:
    TfrmDA_Event* Events();

    TDarkArmadaHost FHost;
    QPointer<TfrmDA_Event> FEvents;
    QPointer<TfrmDAAccounts> FAccounts;
};
