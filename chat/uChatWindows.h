#pragma once
// Opening chats: the main window's operations that fill the registry (OpenChat, CreateChatFrame)
// and the windows that show the frames (an own window per chat by default; the one tabbed window
// when the account's UseSingleWindow is off). Owned by the main window, which passes its host.
//
// A chat that opens in an own window takes a window with its frame built ahead, while the event
// loop had nothing else to do (building the controls is most of what a first message costs): the
// first a few seconds after the registry starts, the next when the loop is idle after a chat took
// one. The frame is bound to its partner and the
// account's current settings as a new one would be.
#include "chat/uChatWindowData.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWidget;
class TChatHost;
class TfraChatWindow;
class TfrmChatWindow;
class TfrmMultiChat;

class TChatWindows {
public:
    explicit TChatWindows(TChatHost& host);
    ~TChatWindows();
    TChatWindows(const TChatWindows&) = delete;
    TChatWindows& operator=(const TChatWindows&) = delete;

    TChatWindowList& List() { return FList; }
    TfrmMultiChat* MultiChat() const;

    // The caption of a chat: display name and " (" + identifier + ")", "(v" + number + ")" for a
    // pay-chat partner (number 0 or below).
    QString Caption(TExtContact& contact);
    // The contact's chat, if one is open, shows the contact's new name: window or tab caption,
    // hints and menus.
    void PartnerRenamed(TExtContact& contact);
    void OpenChat(TExtContact& contact, bool activate);
    bool CreateChatFrame(TExtContact& contact, QWidget* host, bool activate, const QString& caption);
    TfraChatWindow* FrameOf(TChatWindowData& entry) const;
    // Closes every chat (frames first) before the registry and the store go.
    void CloseAll();
    // The tab of a chat in the tabbed window shows the buddy-list picture of that index.
    void SetTabImage(const TChatFrameIntf& frame, int imageIndex);

    // A chat was registered: the avatar loader is told of the partner here.
    std::function<void(TChatWindowData& entry)> OnChatAdded;
    // A picture of the buddy list by index (tab pictures).
    std::function<QIcon(int index)> ListImage;
    // The window built ahead for the next chat (nullptr while none is ready).
    TfrmChatWindow* SpareWindow() const;
    // Deletes the window built ahead (before the host's parts that a frame's teardown reaches go).
    void DropSpareWindow();

private:
    bool SingleWindows() const;
    bool ShowNewMsgOnTop() const;
    void Wire(TfraChatWindow& frame, QWidget* window, bool ownWindow);
    QIcon StatusIcon(const TfraChatWindow& frame);
    TfrmChatWindow* TakeSpareWindow(bool onTop);
    void ScheduleSpareWindow();
    void PrepareSpareWindow();

    TChatHost& FHost;
    TChatWindowList FList;
    QPointer<TfrmMultiChat> FMultiChat;
    QPointer<TfrmChatWindow> FSpare;
    std::unique_ptr<QObject> FIdle; // the idle-time calls go with the registry
};
