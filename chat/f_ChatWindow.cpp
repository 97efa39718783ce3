#include "chat/f_ChatWindow.h"

#include "chat/fra_ChatWindow.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

int KeepBottomOnScreen(int top, int height, int screenTop, int screenHeight) {
    if (top + height > screenTop + screenHeight)
        return screenTop + screenHeight - height;
    return top;
}

void KeepWindowOnScreen(QWidget* window) {
    // The window's own screen: on a second monitor the first one's height means nothing.
    const QScreen* screen = window->screen();
    if (!screen || window->isMaximized() || window->isMinimized())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const int top = KeepBottomOnScreen(frame.top(), frame.height(), area.top(), area.height());
    if (top != frame.top() && frame.height() <= area.height())
        window->move(frame.left(), top);
}

TfrmChatWindow::TfrmChatWindow(bool showNewMsgOnTop) : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("frmChatWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(565, 421);
    setMinimumWidth(565);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pan_Frame = new QWidget(this);
    pan_Frame->setObjectName(QStringLiteral("pan_Frame"));
    auto* frameLayout = new QVBoxLayout(pan_Frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pan_Frame, 1);
    pan_WerbeBanner = new QWidget(this);
    pan_WerbeBanner->setObjectName(QStringLiteral("pan_WerbeBanner"));
    pan_WerbeBanner->setFixedHeight(0);
    layout->addWidget(pan_WerbeBanner);
    if (!showNewMsgOnTop)
        StartInBackground();
}

void TfrmChatWindow::StartInBackground() {
    // A chat the user did not ask for waits in the task bar instead of taking the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowState(Qt::WindowMinimized);
}

TfrmChatWindow::~TfrmChatWindow() {
    // The frame goes first, while the window it reports to still exists.
    delete FFrame;
    FFrame = nullptr;
}

void TfrmChatWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isActiveWindow() && !isMinimized() && FFrame &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized))
        FFrame->Activated(); // restored while active
    // Typing after the window came to the front goes into the message box. A minimised window
    // is not looked at, whatever the window system says.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized() && FFrame)
        FFrame->Activated();
}

void TfrmChatWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (FKeepOnScreen)
        KeepWindowOnScreen(this);
}
