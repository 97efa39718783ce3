#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C in a terminal, a closed
// terminal) into an ordinary call on the Qt event loop, so the program shuts down in its normal
// order instead of dying where it stands. The signal handler only writes a byte to a pipe.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TSignalShutdown : public QObject {
public:
    // onSignal runs on the thread of the event loop, once per signal received.
    explicit TSignalShutdown(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TSignalShutdown() override;
    TSignalShutdown(const TSignalShutdown&) = delete;
    TSignalShutdown& operator=(const TSignalShutdown&) = delete;

    bool Installed() const { return FNotifier != nullptr; }

private:
    std::function<void(int)> FOnSignal;
    QSocketNotifier* FNotifier = nullptr;
};
