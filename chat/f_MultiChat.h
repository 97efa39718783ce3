#pragma once
// The tabbed chat window: every chat a tab page, the page's tag its chat id. The active frame is
// the one on the active page. Closing the window tears every frame down before the window goes;
// closing the last tab closes the window.
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTabWidget;
class TChatWindowList;
class TfraChatWindow;

class TfrmMultiChat : public QWidget {
    Q_OBJECT
public:
    TfrmMultiChat(TChatWindowList& chats, bool showNewMsgOnTop);
    ~TfrmMultiChat() override;

    QTabWidget* pc_Frames;
    QWidget* pan_WerbeBanner;
    QIcon ImgL_PageControl[2]; // 0 the window icon, 1 the new-message icon

    TfraChatWindow* ActiveFrame() const { return FActiveFrame; }
    // True once the window has begun to close: no new tab goes onto it.
    bool Closing() const { return FTornDown; }
    void SetActiveFrame(TfraChatWindow* frame) { FActiveFrame = frame; }
    int TabIndexOf(const TfraChatWindow* frame) const;
    // The frame on a tab page; nullptr when none.
    TfraChatWindow* FrameAt(int index) const;
    // Removes the chat of a tab; the last one closes the window.
    void FreeFromMultiChat(TfraChatWindow* frame);
    void ActivateFirstTab();
    void BringToFront();
    // The tab-change handling: active frame, caption, redisplay, the tab's presence picture.
    void TabChanged();
    // A new message in a frame: the tab is marked unless active; the window is flagged when it is
    // not the active window.
    void MarkNewMessage(TfraChatWindow* frame);
    void SetTabImage(const TfraChatWindow* frame, const QIcon& icon);
    // The window's title names the chat on the active tab, in the language of the moment.
    void SetCaption(const QString& chatName);

    // The presence picture of a frame's partner, and a picture of the buddy list by index.
    std::function<QIcon(const TfraChatWindow&)> StatusIcon;
    std::function<QIcon(int index)> ListImage;
    static constexpr int NewMessageImage = 34;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override; // also sets the title again in a new language

private:
    void TearDownFrames();
    void TabChanging(int leaving);

    TChatWindowList& FChats;
    TfraChatWindow* FActiveFrame = nullptr;
    bool FShowNewMsgOnTop = false;
    QPointer<QWidget> FCurrentPage; // the page of the active tab
    QString FCaptionName;
    bool FTornDown = false;
};
