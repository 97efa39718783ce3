#include "shell/uDesktopNotice.h"

#include "chat/uChatNotices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";

std::function<void(const TDesktopNoticeData&)>& Sink() {
    static std::function<void(const TDesktopNoticeData&)> sink;
    return sink;
}
} // namespace

void SetDesktopNoticeSink(std::function<void(const TDesktopNoticeData& notice)> sink) {
    Sink() = std::move(sink);
}

TDesktopNotice::TDesktopNotice(QObject* parent) : QObject(parent) {}

void TDesktopNotice::SetTray(QSystemTrayIcon* tray) {
    FTray = tray;
}

void TDesktopNotice::Show(const TDesktopNoticeData& notice, std::function<void()> onClick) {
    if (Sink()) {
        Sink()(notice);
        return;
    }
    if (ShowOnBus(notice, onClick))
        return;
    if (FTray && FTray->isVisible()) {
        if (!FTrayClick)
            connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
                if (FTrayClick)
                    FTrayClick();
            });
        FTrayClick = std::move(onClick);
        FTray->showMessage(notice.Title, notice.Body, QSystemTrayIcon::Information, 8000);
    }
}

bool TDesktopNotice::ShowOnBus(const TDesktopNoticeData& notice, const std::function<void()>& onClick) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kService)))
        return false;
    if (!FBusConnected)
        FBusConnected = bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                    QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                                    SLOT(ActionInvoked(uint, QString)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    const auto previous = FIds.find(notice.Key);
    const uint replaces = previous != FIds.end() ? previous->second : 0u;
    const QString body = QString::fromStdU16String(EscapeNotificationBody(notice.Body.toStdU16String()));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("colvane"));
    call << QStringLiteral("Colvane") << replaces << QStringLiteral("colvane") << notice.Title << body
         << QStringList{QStringLiteral("default"), tr("Open")} << hints << int(-1);
    // A short wait: the service answers at once, and without its id a click could not be routed.
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid())
        return false;
    if (replaces)
        FClicks.erase(replaces);
    FIds[notice.Key] = reply.value();
    FClicks[reply.value()] = onClick;
    return true;
}

void TDesktopNotice::ActionInvoked(uint id, const QString& action) {
    const auto it = FClicks.find(id);
    if (it == FClicks.end() || action != QLatin1String("default"))
        return;
    const std::function<void()> click = it->second;
    if (click)
        click();
}
