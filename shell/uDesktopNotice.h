#pragma once
// Desktop notifications: through the freedesktop notification service on the session bus where
// one runs, else as the tray icon's message, else not at all. A notification of a contact replaces
// that contact's previous one, and a click on it (the service's default action, or the tray
// message) runs the callback given with it.
//
// The texts are other people's (names, message text): plain text. The summary is plain by the
// service's rules; the body may be read as markup by some servers, so it is escaped.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>

class QSystemTrayIcon;

struct TDesktopNoticeData {
    std::string Key; // the contact it is about (its later notices replace it)
    QString Title;
    QString Body;
};

// Where notices go instead of the desktop while set (tests record them here); empty: the desktop.
void SetDesktopNoticeSink(std::function<void(const TDesktopNoticeData& notice)> sink);

class TDesktopNotice : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotice(QObject* parent = nullptr);
    // The fallback; nullptr: none.
    void SetTray(QSystemTrayIcon* tray);
    void Show(const TDesktopNoticeData& notice, std::function<void()> onClick);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    bool ShowOnBus(const TDesktopNoticeData& notice, const std::function<void()>& onClick);

    QPointer<QSystemTrayIcon> FTray;
    bool FBusConnected = false;
    std::map<std::string, uint> FIds;              // contact -> the service's id of its notice
    std::map<uint, std::function<void()>> FClicks; // the service's id -> what its click does
    std::function<void()> FTrayClick;
};
