#include "chat/f_MultiChat.h"
#include "chat/uChatTexts.h"

#include "chat/f_ChatWindow.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatWindowData.h"
#include "chat/uChatWritter.h"
#include "settings/uCommonSettings.h"
#include "settings/uSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

TfrmMultiChat::TfrmMultiChat(TChatWindowList& chats, bool showNewMsgOnTop)
    : QWidget(nullptr, Qt::Window), FChats(chats), FShowNewMsgOnTop(showNewMsgOnTop) {
    setObjectName(QStringLiteral("frmMultiChat"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(565);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    pc_Frames = new QTabWidget(this);
    pc_Frames->setObjectName(QStringLiteral("pc_Frames"));
    pc_Frames->setTabsClosable(true);
    pc_Frames->setDocumentMode(true);
    layout->addWidget(pc_Frames, 1);
    pan_WerbeBanner = new QWidget(this);
    pan_WerbeBanner->setObjectName(QStringLiteral("pan_WerbeBanner"));
    pan_WerbeBanner->setFixedHeight(0);
    layout->addWidget(pan_WerbeBanner);
    ImgL_PageControl[0] = QApplication::windowIcon();
    ImgL_PageControl[1] = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    connect(pc_Frames, &QTabWidget::currentChanged, this, [this](int) {
        // The page that was active, not its old index: a closed tab to its left moves the
        // indexes, and the old index may now be another chat's, marked unread.
        TabChanging(pc_Frames->indexOf(FCurrentPage));
        FCurrentPage = pc_Frames->currentWidget();
        TabChanged();
    });
    connect(pc_Frames, &QTabWidget::tabCloseRequested, this, [this](int index) {
        if (TfraChatWindow* frame = FrameAt(index))
            FreeFromMultiChat(frame);
    });
    const TSettings* settings = CurrentSettings();
    const TFormInfo bounds = settings ? settings->Common().MultiChatForm : TFormInfo{};
    if ((bounds.Left > 0 || QGuiApplication::screens().size() > 1) && bounds.Width > 0 &&
        bounds.Height > 250) {
        setGeometry(bounds.Left, bounds.Top, std::max(bounds.Width, 565), bounds.Height);
    } else {
        resize(565, 391 + 60);
        if (const QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    if (!showNewMsgOnTop) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowState(Qt::WindowMinimized);
    }
    setWindowIcon(ImgL_PageControl[0]);
}

TfrmMultiChat::~TfrmMultiChat() {
    TearDownFrames();
}

void TfrmMultiChat::TearDownFrames() {
    if (FTornDown)
        return;
    FTornDown = true;
    if (TSettings* settings = CurrentSettings()) {
        const QRect g = geometry();
        settings->Common().MultiChatForm = {g.left(), g.top(), g.height(), g.width()};
        settings->Save();
    }
    // Every frame's teardown (its registry entry, its history file) runs while the window exists.
    FActiveFrame = nullptr;
    while (pc_Frames->count() > 0) {
        QWidget* page = pc_Frames->widget(0);
        pc_Frames->removeTab(0);
        delete page;
    }
}

void TfrmMultiChat::closeEvent(QCloseEvent* event) {
    TearDownFrames();
    QWidget::closeEvent(event);
}

void TfrmMultiChat::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    KeepWindowOnScreen(this);
}

void TfrmMultiChat::SetCaption(const QString& chatName) {
    FCaptionName = chatName;
    setWindowTitle(ChatControlText("frmMultiChat", "frmMultiChat", "Multi-Chat Window [[$NAME]]", "Caption")
                       .replace(QStringLiteral("[$NAME]"), chatName));
}

void TfrmMultiChat::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        setWindowIcon(ImgL_PageControl[0]);
    // A minimised window is not looked at, whatever the window system says.
    const bool restored = event->type() == QEvent::WindowStateChange &&
                          (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized);
    if ((event->type() == QEvent::ActivationChange || restored) && isActiveWindow() && !isMinimized() &&
        FActiveFrame)
        FActiveFrame->Activated();
    if (event->type() == QEvent::LanguageChange)
        SetCaption(FCaptionName);
}

TfraChatWindow* TfrmMultiChat::FrameAt(int index) const {
    QWidget* page = pc_Frames->widget(index);
    return page ? page->findChild<TfraChatWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

int TfrmMultiChat::TabIndexOf(const TfraChatWindow* frame) const {
    for (int i = 0; i < pc_Frames->count(); ++i)
        if (FrameAt(i) == frame)
            return i;
    return -1;
}

void TfrmMultiChat::SetTabImage(const TfraChatWindow* frame, const QIcon& icon) {
    if (const int i = TabIndexOf(frame); i >= 0)
        pc_Frames->setTabIcon(i, icon);
}

void TfrmMultiChat::FreeFromMultiChat(TfraChatWindow* frame) {
    TChatWindowData* entry = FChats.FindByFrame(frame);
    if (!entry || entry->Closing)
        return;
    entry->Closing = true;
    std::unique_ptr<TChatWindowData> detached = FChats.Detach(entry);
    FChats.Pack();
    if (pc_Frames->count() < 2) {
        detached.reset();
        close();
        return;
    }
    const int index = TabIndexOf(frame);
    if (FActiveFrame == frame)
        FActiveFrame = nullptr;
    QWidget* page = pc_Frames->widget(index);
    pc_Frames->removeTab(index);
    delete page; // with its frame
    detached.reset();
    ActivateFirstTab();
}

void TfrmMultiChat::ActivateFirstTab() {
    if (pc_Frames->count() == 0)
        return;
    FCurrentPage = pc_Frames->widget(0);
    pc_Frames->setCurrentIndex(0);
    TabChanged();
}

void TfrmMultiChat::BringToFront() {
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    if (property("Tag").toInt() == 1)
        showMaximized();
}

void TfrmMultiChat::TabChanging(int leaving) {
    if (leaving < 0 || leaving >= pc_Frames->count())
        return;
    TfraChatWindow* frame = FrameAt(leaving);
    if (frame && StatusIcon)
        pc_Frames->setTabIcon(leaving, StatusIcon(*frame));
}

void TfrmMultiChat::TabChanged() {
    setWindowIcon(ImgL_PageControl[0]);
    const int index = pc_Frames->currentIndex();
    if (index < 0)
        return;
    TfraChatWindow* frame = FrameAt(index);
    TChatWindowData* entry = FChats.FindByChatId(pc_Frames->widget(index)->property("Tag").toInt());
    if (!frame || !entry)
        return;
    FActiveFrame = frame;
    const QString name = frame->Partner() ? QString::fromStdU16String(frame->Partner()->DisplayName)
                                          : pc_Frames->tabText(index);
    SetCaption(name);
    frame->Writer().Refresh();
    frame->BecomeSmileyTarget();
    if (StatusIcon)
        pc_Frames->setTabIcon(index, StatusIcon(*frame));
    if (isActiveWindow() && !isMinimized())
        frame->Activated();
}

void TfrmMultiChat::MarkNewMessage(TfraChatWindow* frame) {
    if (FrameAt(pc_Frames->currentIndex()) != frame && ListImage)
        SetTabImage(frame, ListImage(NewMessageImage));
    if (!isActiveWindow()) {
        setWindowIcon(ImgL_PageControl[1]);
        QApplication::alert(this, 1000);
        if (FShowNewMsgOnTop)
            BringToFront();
    }
}
