#include "shell/uReconnector.h"

#include <QTimer>

TReconnector::TReconnector(QObject* parent, std::function<double()> random)
    : QObject(parent), FPolicy(std::move(random)), FWait(new QTimer(this)), FTick(new QTimer(this)) {
    setObjectName(QStringLiteral("Reconnector"));
    FWait->setSingleShot(true);
    FTick->setInterval(1000);
    connect(FTick, &QTimer::timeout, this, [this] { Report((FWait->remainingTime() + 999) / 1000); });
    connect(FWait, &QTimer::timeout, this, [this] {
        FTick->stop();
        Report(-1);
        if (OnAttempt)
            OnAttempt();
    });
}

bool TReconnector::Waiting() const {
    return FWait->isActive();
}

bool TReconnector::ConnectionLost(TConnectionThreadError error, bool autoLogin, bool saveUserData) {
    if (!TReconnectPolicy::ReconnectsAfter(error, autoLogin, saveUserData)) {
        Stop();
        return false;
    }
    if (!FPolicy.Active())
        FPolicy.Start();
    Schedule();
    return true;
}

bool TReconnector::AttemptFailed(TClientError error) {
    if (!FPolicy.Active())
        return false;
    if (TReconnectPolicy::StopsAfter(error)) {
        Stop();
        return false;
    }
    Schedule();
    return true;
}

void TReconnector::Stop() {
    const bool was = FPolicy.Active() || FWait->isActive();
    FPolicy.Stop();
    FWait->stop();
    FTick->stop();
    if (was)
        Report(-1);
}

void TReconnector::Schedule() {
    const int delay = FPolicy.NextDelayMs();
    FWait->start(delay);
    FTick->start();
    Report((delay + 999) / 1000);
}

void TReconnector::Report(int secondsLeft) {
    if (OnProgress)
        OnProgress(secondsLeft);
}
