#pragma once
// The main window's login and reconnect flow: the login command and the login panel, the
// automatic login at start and after a lost connection (driven by TReconnector), and what the
// client's login, failed login, log-off and status events change in the window, the buddy list and
// the settings. It connects those client events and the reconnector's; the window keeps its commands
// under their names and hands them here.
#include "net/CvClient.h"

class QObject;
class TAccount;
class TfrmMain;
class TReconnector;

class TLoginFlow {
public:
    TLoginFlow(TfrmMain& main, TReconnector& reconnector);
    TLoginFlow(const TLoginFlow&) = delete;
    TLoginFlow& operator=(const TLoginFlow&) = delete;

    // Sets the client's login, failed-login and log-off events and the reconnector's.
    void Connect();

    // The login command: logs off when connected, otherwise logs in (automatically when sender
    // is set and the settings allow it) or shows the login panel.
    void LoginAndLogoff(QObject* sender);
    void Con2Svr(QObject* sender);
    // The login panel's button.
    void LoginClicked();
    // The own status from its menu: set, and a login when not connected (the status follows).
    void SetOwnStatus(TCvContactStatus status, bool withMessage);
    // The offline command: no reconnecting, a pending login cancelled, the session ended.
    void GoOffline();

private:
    void UseAccountForLogin(TAccount* account);
    void LoggedIn(TCvClient& sender);
    void LoginFailed(TClientError errorCode, const WideString& errorMsg);
    void LoggedOff(TConnectionThreadError error);
    void ReconnectProgress(int secondsLeft);
    void ReconnectAttempt();
    void StatusChanged();

    TfrmMain& FMain;
    TReconnector& FReconnector;
};
