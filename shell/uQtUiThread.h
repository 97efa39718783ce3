#pragma once
// The user-interface thread of the Qt program: work handed over by worker threads runs from the
// Qt event loop. Create it on the thread that runs QApplication, after QApplication exists, and
// install it with TUiThread::Install.
#include "platform/UiThread.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>

class TQtUiThread : public TUiThread {
public:
    TQtUiThread();
    ~TQtUiThread() override;

protected:
    // Any thread: posts one call of ProcessPending to the Qt event loop. Wakes that arrive while
    // a call is still queued are merged into it, so a busy worker cannot flood the loop.
    void Wake() override;

private:
    // Queued calls are addressed to this object and die with it.
    QObject FContext;
    std::mutex FWakeLock; // a Wake under way keeps the object alive
    bool FClosed = false;
    std::atomic<bool> FWakePosted{false};
};

// User-interface thread: keeps the window responsive while waiting for ready(): processes Qt
// events and handed-over work every stepMs until ready() is true or timeoutMs has passed.
// True when ready() became true.
bool ProcessMessagesUntil(const std::function<bool()>& ready, int timeoutMs, int stepMs = 50);

// Keeps the Qt windows of the calling thread painting and their timers running while that thread
// waits in a blocking network call (a log-off, a port check). User input stays queued until the
// call has returned, so no command can start in the middle of another.
void InstallWindowAntiFreeze();
void UninstallWindowAntiFreeze();
