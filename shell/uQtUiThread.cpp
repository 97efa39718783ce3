#include "shell/uQtUiThread.h"

#include "platform/AntiFreeze.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

TQtUiThread::TQtUiThread() = default;

TQtUiThread::~TQtUiThread() {
    // Workers that still try to hand something over get false at once from here on.
    Shutdown();
    std::lock_guard lock(FWakeLock);
    FClosed = true;
}

void TQtUiThread::Wake() {
    if (FWakePosted.exchange(true))
        return;
    std::lock_guard lock(FWakeLock);
    if (FClosed)
        return;
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
            // Cleared before processing: work queued from now on posts a new call.
            FWakePosted = false;
            ProcessPending();
            // What the slice left over runs after the events that waited meanwhile.
            if (HasPending())
                Wake();
        },
        Qt::QueuedConnection);
}

bool ProcessMessagesUntil(const std::function<bool()>& ready, int timeoutMs, int stepMs) {
    QElapsedTimer clock;
    clock.start();
    TUiThread* ui = TUiThread::Instance();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (ui && ui->IsUiThread())
            ui->ProcessPending();
        if (ready())
            return true;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        if (ui && ui->IsUiThread())
            ui->WaitAndProcess(static_cast<int>(std::min<qint64>(left, stepMs)));
        else
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, stepMs)));
    }
}

void InstallWindowAntiFreeze() {
    TAntiFreeze::Install([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }, 15);
}

void UninstallWindowAntiFreeze() {
    TAntiFreeze::Uninstall();
}
