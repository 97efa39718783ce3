#include "chat/uChatWindows.h"

#include "chat/f_ChatWindow.h"
#include "chat/f_MultiChat.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatFrameIntf.h"
#include "chat/uChatWritter.h"
#include "net/CvStrTools.h"
#include "settings/uAccounts.h"

#include <QApplication>
#include <QLayout>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>

TChatWindows::TChatWindows(TChatHost& host) : FHost(host), FIdle(std::make_unique<QObject>()) {
    FList.OnCloseWindow = [](QWidget* window) {
        // At once, not posted: the frame's teardown must run while the store it points into lives.
        window->hide();
        delete window;
    };
    FList.OnAdded = [this](TChatWindowData& entry) {
        if (OnChatAdded)
            OnChatAdded(entry);
    };
    // The first window ahead once the program has started; the next ones as chats take them.
    QTimer::singleShot(3000, FIdle.get(), [this] { PrepareSpareWindow(); });
}

TChatWindows::~TChatWindows() {
    CloseAll();
    DropSpareWindow();
}

void TChatWindows::DropSpareWindow() {
    delete FSpare.data();
}

TfrmChatWindow* TChatWindows::SpareWindow() const {
    return FSpare.data();
}

void TChatWindows::ScheduleSpareWindow() {
    QTimer::singleShot(0, FIdle.get(), [this] { PrepareSpareWindow(); });
}

void TChatWindows::PrepareSpareWindow() {
    if (FSpare || !SingleWindows())
        return;
    auto* window = new TfrmChatWindow(true);
    auto* frame = new TfraChatWindow(FHost, window->pan_Frame);
    window->pan_Frame->layout()->addWidget(frame);
    window->SetFrame(frame);
    // What showing it would do first: the styles of every control, the layout and the window of
    // the windowing system.
    window->ensurePolished();
    window->layout()->activate();
    window->winId();
    FSpare = window;
}

TfrmChatWindow* TChatWindows::TakeSpareWindow(bool onTop) {
    TfrmChatWindow* window = FSpare.data();
    FSpare = nullptr;
    ScheduleSpareWindow();
    if (!window)
        return new TfrmChatWindow(onTop);
    if (!onTop)
        window->StartInBackground();
    return window;
}

TfrmMultiChat* TChatWindows::MultiChat() const {
    return FMultiChat && !FMultiChat->Closing() ? FMultiChat.data() : nullptr;
}

void TChatWindows::CloseAll() {
    FList.Clear();
    if (FMultiChat)
        delete FMultiChat.data();
}

bool TChatWindows::SingleWindows() const {
    // An own window per chat unless the account asks for the tabbed window.
    const TAccount* a = FHost.Account();
    return !a || a->UseSingleWindow;
}

bool TChatWindows::ShowNewMsgOnTop() const {
    const TAccount* a = FHost.Account();
    return a && a->ShowNewMsgOnTop;
}

QString TChatWindows::Caption(TExtContact& contact) {
    const QString name = QString::fromStdU16String(contact.DisplayName);
    if (contact.NetworkType == 1) {
        const int32_t number = StrToIntDef(contact.Key, 0);
        if (FHost.Client().FindContactByID(number)) {
            FHost.Client().RequestContactData(number);
            if (number > 0)
                return name + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')');
            return name + QStringLiteral(" (v") +
                   QString::number(std::llabs(static_cast<long long>(number))) + QLatin1Char(')');
        }
    }
    return name + QStringLiteral(" (") + QString::fromStdU16String(AnsiToWide(contact.Key)) +
           QLatin1Char(')');
}

TfraChatWindow* TChatWindows::FrameOf(TChatWindowData& entry) const {
    return dynamic_cast<TfraChatWindow*>(entry.Frame);
}

void TChatWindows::OpenChat(TExtContact& contact, bool activate) {
    const QString caption = Caption(contact);
    TChatWindowData* entry = FList.FindByContact(contact.Key, contact.NetworkType);
    if (SingleWindows()) {
        if (!entry) {
            const bool onTop = activate || ShowNewMsgOnTop();
            auto* window = TakeSpareWindow(onTop);
            onTop ? window->show() : window->showMinimized();
            if (!CreateChatFrame(contact, window, true, caption)) {
                delete window;
                return;
            }
            if (!activate && !ShowNewMsgOnTop())
                QApplication::alert(window, 0); // the task-bar entry asks for attention
        } else if (entry->HasOwnWindow()) {
            entry->Form->setWindowState(entry->Form->windowState() & ~Qt::WindowMinimized);
            if (activate) {
                entry->Form->raise();
                entry->Form->activateWindow();
            }
        } else if (entry->MultiChat) {
            entry->MultiChat->setWindowState(entry->MultiChat->windowState() & ~Qt::WindowMinimized);
        }
        return;
    }
    if (!entry) {
        bool created = false;
        if (!MultiChat()) {
            FMultiChat = new TfrmMultiChat(FList, activate || ShowNewMsgOnTop());
            FMultiChat->StatusIcon = [this](const TfraChatWindow& f) { return StatusIcon(f); };
            FMultiChat->ListImage = [this](int index) { return ListImage ? ListImage(index) : QIcon(); };
            FMultiChat->show();
            created = true;
        }
        if (!CreateChatFrame(contact, FMultiChat, activate, caption) && created)
            delete FMultiChat.data();
        else if (!activate && !ShowNewMsgOnTop() && FMultiChat)
            QApplication::alert(FMultiChat, 0);
        return;
    }
    if (entry->IsTab() && entry->MultiChat) {
        auto* multi = static_cast<TfrmMultiChat*>(entry->MultiChat);
        multi->setWindowState(multi->windowState() & ~Qt::WindowMinimized);
        multi->pc_Frames->setCurrentWidget(entry->TabSheet);
        multi->TabChanged();
    } else if (entry->HasOwnWindow()) {
        entry->Form->setWindowState(entry->Form->windowState() & ~Qt::WindowMinimized);
    }
}

void TChatWindows::PartnerRenamed(TExtContact& contact) {
    TChatWindowData* entry = FList.FindByContact(contact.Key, contact.NetworkType);
    TfraChatWindow* frame = entry ? FrameOf(*entry) : nullptr;
    if (!frame)
        return;
    frame->ApplyPartnerHints();
    QString caption = Caption(contact);
    auto* multi = qobject_cast<TfrmMultiChat*>(frame->window());
    if (!multi) {
        frame->window()->setWindowTitle(caption);
        return;
    }
    multi->pc_Frames->setTabText(multi->TabIndexOf(frame),
                                 caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (multi->ActiveFrame() == frame)
        multi->SetCaption(QString::fromStdU16String(contact.DisplayName));
}

void TChatWindows::SetTabImage(const TChatFrameIntf& frame, int imageIndex) {
    if (FMultiChat && ListImage)
        FMultiChat->SetTabImage(dynamic_cast<const TfraChatWindow*>(&frame), ListImage(imageIndex));
}

QIcon TChatWindows::StatusIcon(const TfraChatWindow& frame) {
    if (!ListImage || !frame.Partner())
        return QIcon();
    return ListImage(FHost.StatusImageIndex(*frame.Partner()));
}

void TChatWindows::Wire(TfraChatWindow& frame, QWidget* window, bool ownWindow) {
    TfraChatWindow* f = &frame;
    frame.OnTeardown = [this](TfraChatWindow& gone) {
        if (TChatWindowData* entry = FList.FindByFrame(&gone); entry && !entry->Closing)
            FList.Remove(entry);
    };
    if (ownWindow) {
        frame.IsShownActive = [] { return true; };
        frame.OnNewMessage = [window] {
            if (!window->isActiveWindow())
                QApplication::alert(window, 1000);
        };
        return;
    }
    auto* multi = static_cast<TfrmMultiChat*>(window);
    QPointer<TfrmMultiChat> guard(multi);
    frame.IsShownActive = [guard, f] { return guard && guard->ActiveFrame() == f; };
    frame.OnNewMessage = [guard, f] {
        if (guard)
            guard->MarkNewMessage(f);
    };
    frame.OnResetTabImage = [this, guard, f] {
        if (guard)
            guard->SetTabImage(f, StatusIcon(*f));
    };
}

bool TChatWindows::CreateChatFrame(TExtContact& contact, QWidget* host, bool activate,
                                   const QString& caption) {
    if (!host)
        return false;
    auto* multi = qobject_cast<TfrmMultiChat*>(host);
    auto* own = multi ? nullptr : qobject_cast<TfrmChatWindow*>(host);
    if (!multi && !own)
        return false;
    const int32_t id = FList.NextChatId();
    QWidget* parent = nullptr;
    QWidget* tab = nullptr;
    if (own) {
        parent = own->pan_Frame;
    } else {
        tab = new QWidget();
        tab->setObjectName(QStringLiteral("DynamicTS_") + QString::number(id));
        tab->setProperty("Tag", id);
        parent = tab;
    }
    // A window built ahead brings its frame: it takes the settings of now, as a new frame would.
    TfraChatWindow* frame = own ? own->Frame() : nullptr;
    if (frame) {
        if (const std::string folder = FHost.HistoryFolder(); !folder.empty())
            frame->Writer().SetHistoryFolder(folder);
        frame->Writer().ReadAccount();
        const TAccount* a = FHost.Account();
        frame->ShowChatSettings(a ? a->ChatSettingsVisible : false);
        frame->ShowToolbar(a ? a->ChatToolbarVisible : true);
    } else {
        frame = new TfraChatWindow(FHost, parent);
    }
    frame->setObjectName(QStringLiteral("fra_ChatWindow_") + QString::number(id));
    if (tab) {
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame);
    } else if (!own->Frame()) {
        parent->layout()->addWidget(frame);
    }
    frame->SetOwnWindow(own != nullptr);
    frame->SetPartner(&contact);
    frame->ApplyLanguage();
    frame->ApplyPartnerHints();
    frame->SetupForPartner();
    frame->ApplyAppearance();

    auto entry = std::make_unique<TChatWindowData>();
    entry->Frame = frame;
    entry->ChatId = id;
    entry->Partner = &contact;
    entry->Network = contact.NetworkType;
    entry->SetContactIdent(contact.Key);
    if (own) {
        entry->Form = own;
        own->SetFrame(frame);
    } else {
        entry->TabSheet = tab;
        entry->MultiChat = multi;
        QPointer<TfrmMultiChat> guard(multi);
        entry->OnBringToFront = [guard](TChatWindowData&) {
            if (guard)
                guard->BringToFront();
        };
    }
    TChatWindowData* registered = entry.get();
    if (!FList.Add(std::move(entry))) {
        frame->OnTeardown = nullptr;
        if (tab) {
            delete tab;
        } else {
            own->SetFrame(nullptr);
            delete frame;
        }
        return false;
    }
    (void)registered;
    Wire(*frame, host, own != nullptr);
    if (own) {
        own->setWindowTitle(caption);
        return true;
    }
    // The tab page carries the chat id in its tag; "&" in a name is no accelerator.
    QString text = caption;
    const int index = multi->pc_Frames->addTab(tab, text.replace(QLatin1Char('&'), QStringLiteral("&&")));
    multi->pc_Frames->setTabIcon(index, StatusIcon(*frame));
    if (activate || multi->pc_Frames->count() == 1) {
        multi->pc_Frames->setCurrentIndex(index);
        multi->SetActiveFrame(frame);
        frame->StartReload();
        // The caption names the chat on the active tab; a tab opened behind it leaves it alone.
        multi->SetCaption(caption);
    }
    return true;
}
