#pragma once
// Drives reconnecting on the event loop: waits as TReconnectPolicy says, asks the window to log in
// again, and reports the seconds left every second so the status bar can show them.
#include "shell/uReconnectPolicy.h"

#include <QObject>
#include <functional>

class QTimer;

class TReconnector : public QObject {
public:
    explicit TReconnector(QObject* parent = nullptr, std::function<double()> random = {});

    TReconnectPolicy& Policy() { return FPolicy; }
    // Reconnecting runs (waiting, or an attempt under way).
    bool Active() const { return FPolicy.Active(); }
    bool Waiting() const;

    // After a log-off: starts waiting when this reason and these settings call for it.
    bool ConnectionLost(TConnectionThreadError error, bool autoLogin, bool saveUserData);
    // After a failed attempt: waits longer for the next one, or stops for a refused account.
    bool AttemptFailed(TClientError error);
    void Succeeded() { Stop(); }
    void Stop();

    // Time for the next attempt.
    std::function<void()> OnAttempt;
    // Seconds until the next attempt, every second while waiting; -1 when an attempt starts or
    // reconnecting ends.
    std::function<void(int secondsLeft)> OnProgress;

private:
    void Schedule();
    void Report(int secondsLeft);

    TReconnectPolicy FPolicy;
    QTimer* FWait;
    QTimer* FTick;
};
