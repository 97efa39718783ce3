#pragma once
// One running messenger per data folder. The first start holds a lock file in the data folder and
// listens on a local socket named after the folder; a second start on the same folder finds the
// lock taken, asks the first one through the socket to bring its window to the front and ends.
// The lock of a crashed run belongs to a process that no longer exists and is taken over.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class TSingleInstance : public QObject {
public:
    enum class TResult { First, OtherRunning, NoLock };

    explicit TSingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // First: this process holds the folder and listens. OtherRunning: another process holds it and
    // was asked to show itself. NoLock: the lock file could not be made (an unwritable folder);
    // the caller goes on and reports the folder itself.
    TResult Acquire();
    // Runs on the event loop when a later start asked this one to show its window.
    std::function<void()> OnActivate;

    // The name of the local socket of a data folder.
    static QString ServerName(const QString& dataFolder);

private:
    QString FFolder;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer* FServer = nullptr;
};
