#include "shell/uSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace {
constexpr int kAnswerTimeoutMs = 3000;
const char kShowRequest[] = "show\n";
} // namespace

TSingleInstance::TSingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), FFolder(QDir::cleanPath(dataFolder)) {}

TSingleInstance::~TSingleInstance() {
    if (FServer)
        FServer->close();
}

QString TSingleInstance::ServerName(const QString& dataFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("colvane-") + QString::fromLatin1(hash.left(16));
}

TSingleInstance::TResult TSingleInstance::Acquire() {
    if (!QDir().mkpath(FFolder))
        return TResult::NoLock;
    FLock = std::make_unique<QLockFile>(FFolder + QStringLiteral("/colvane.lock"));
    // Only a lock whose process is gone counts as stale, however old it is.
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(0)) {
        const QLockFile::LockError error = FLock->error();
        FLock.reset();
        if (error != QLockFile::LockFailedError)
            return TResult::NoLock;
        QLocalSocket socket;
        socket.connectToServer(ServerName(FFolder));
        if (socket.waitForConnected(kAnswerTimeoutMs)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(kAnswerTimeoutMs);
            socket.waitForReadyRead(kAnswerTimeoutMs);
        }
        return TResult::OtherRunning;
    }
    const QString name = ServerName(FFolder);
    // A socket left by a crashed run would make listen fail.
    QLocalServer::removeServer(name);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    FServer->listen(name);
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine().trimmed();
                if (line == QByteArrayLiteral("show") && OnActivate)
                    OnActivate();
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
    return TResult::First;
}
