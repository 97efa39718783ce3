#pragma once
// The own window of one chat, and the screen-edge rule it shares with the tabbed window: while the
// window is moved or sized its bottom edge stays on the screen it is on.
#include <QWidget>

class TfraChatWindow;

// A new top that keeps a window of that height on its screen (available area).
int KeepBottomOnScreen(int top, int height, int screenTop, int screenHeight);

class TfrmChatWindow : public QWidget {
    Q_OBJECT
public:
    // showNewMsgOnTop off: the window starts minimised and does not take the focus.
    explicit TfrmChatWindow(bool showNewMsgOnTop);
    ~TfrmChatWindow() override;
    // The same for a window made ahead: minimised, without taking the focus when shown.
    void StartInBackground();

    QWidget* pan_Frame;
    QWidget* pan_WerbeBanner; // the banner strip, empty until banners are shown
    TfraChatWindow* Frame() const { return FFrame; }
    void SetFrame(TfraChatWindow* frame) { FFrame = frame; }
    // Suspends the screen-edge rule (while the program places the window itself).
    void SetKeepOnScreen(bool value) { FKeepOnScreen = value; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TfraChatWindow* FFrame = nullptr;
    bool FKeepOnScreen = true;
};

// Applies the screen-edge rule to a top-level window.
void KeepWindowOnScreen(QWidget* window);
