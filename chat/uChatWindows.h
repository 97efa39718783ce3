#pragma once
// Opening chats: the main window's operations that fill the registry (OpenChat, CreateChatFrame)
// and the windows that show the frames (an own window per chat by default; the one tabbed window
// when the account's UseSingleWindow is off). Owned by the main window, which passes its host.
#include "chat/uChatWindowData.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;
class TChatHost;
class TfraChatWindow;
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

private:
    bool SingleWindows() const;
    bool ShowNewMsgOnTop() const;
    void Wire(TfraChatWindow& frame, QWidget* window, bool ownWindow);
    QIcon StatusIcon(const TfraChatWindow& frame);

    TChatHost& FHost;
    TChatWindowList FList;
    QPointer<TfrmMultiChat> FMultiChat;
};
