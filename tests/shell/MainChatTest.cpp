// Chats in the main window against the local service, with colvane-cli session as the partner:
// an incoming message opens its chat, a double-click on a contact opens one, and a log-off with
// chats open followed by a new login and a message; a status change of a listed contact raises a
// slide-in with the contact's avatar, a click on it opens the chat, and the chat's history button
// opens the viewer on the partner's history file.
#include "LanguageEntries.h"
#include "MessengerHome.h"
#include "chat/f_CustomMessageDlg.h"
#include "chat/f_FileSend.h"
#include "chat/f_MultiChat.h"
#include "chat/f_SelectChatBG.h"
#include "chat/f_SlideIn.h"
#include "chat/f_ViewHistory.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatEvents.h"
#include "chat/uChatTexts.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "chat/uSlideInManager.h"
#include "mediaui/f_SelfVideo.h"
#include "mediaui/f_ShowUserCam.h"
#include "mediaui/f_SpeakValue.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"
#include "shell/f_AddBuddy.h"
#include "shell/f_AddGroup.h"
#include "shell/f_Main.h"
#include "shell/uBuddyCommands.h"
#include "shell/uBuddyTree.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uChatShell.h"
#include "shell/uDesktop.h"
#include "shell/uDesktopNotice.h"
#include "shell/uImageList.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/TempFolder.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

constexpr uint32_t kAlice = 300011, kBob = 300022;
constexpr const char* kPassword = "chat-pass";

class MainChatTest : public ::testing::Test {
protected:
    TLocalService Service;
    std::unique_ptr<TMessengerHome> Home;
    std::unique_ptr<TfrmMain> Window;
    TCliProcess Bob;
    std::vector<QString> Notices; // information boxes the chats asked for

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
        Home = std::make_unique<TMessengerHome>(Service);
        ASSERT_TRUE(
            Bob.Start({"--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()), "--user",
                       std::to_string(kBob), "--port", std::to_string(TTcpListener::UnusedPort()), "session"},
                      kPassword));
        ASSERT_FALSE(
            Bob.WaitForLine(R"({"event":"receiveContactList"})", 20000, TUiThread::Instance()).empty());
    }

    void TearDown() override {
        if (Window) {
            Window->close();
            Window.reset();
        }
        Home.reset();
    }

    void LoginAlice() {
        if (!Window) {
            Window = std::make_unique<TfrmMain>();
            Window->show();
        }
        Window->ed_CvNr->setText(QString::number(kAlice));
        Window->ed_Pwd->setText(QString::fromLatin1(kPassword));
        QTest::mouseClick(Window->cmd_Login, Qt::LeftButton);
        ASSERT_TRUE(
            WaitForUi([&] { return Window->CvClient().IsConnected() && !Window->ContactListLoading(); }));
    }

    TfraChatWindow* BobsChat() {
        TChatWindowData* e = Window->Chats().Windows().List().FindByNumber(kBob);
        return e ? Window->Chats().Windows().FrameOf(*e) : nullptr;
    }
    std::string BobsText() { return BobsChat() ? BobsChat()->Writer().DocumentText() : std::string(); }

    TfrmSlideIn* NoticeOf(int kind) {
        for (TfrmSlideIn* s : Window->SlideInManager().SlideIns())
            if (s->Kind() == kind && s->ContactKey == std::to_string(kBob) && s->ContactNetwork == 1)
                return s;
        return nullptr;
    }
};

// A message from Bob while Alice looks at the main window: the chat waits behind, the new-chat
// slide-in shows his words, his contact carries the new-message picture and the tray blinks. A click
// on the notice brings the chat to the front with the keyboard in its message box, and the marks
// end. The next message into the open chat, again unseen, raises the desktop notice.
TEST_F(MainChatTest, AMessageNobodySeesIsMarkedAndNoticedUntilItsChatIsActivated) {
    std::vector<TDesktopNoticeData> desktop;
    SetDesktopNoticeSink([&](const TDesktopNoticeData& n) { desktop.push_back(n); });
    LoginAlice();
    TAccount* account = Window->CurrentAccount();
    ASSERT_NE(account, nullptr);
    account->UseSlideIn = account->SlideInOnNewMsg = true;
    account->ShowNewMsgOnTop = false;
    account->UseSingleWindow = true;
    Window->activateWindow();
    ASSERT_TRUE(WaitForUi([&] { return Window->isActiveWindow(); }));
    Bob.Write("send 300011 see you at 5 &amp; bring cake\n");
    QPointer<TfrmSlideIn> notice;
    ASSERT_TRUE(WaitForUi([&] { return (notice = NoticeOf(SlideInMessage)); }));
    EXPECT_EQ(notice->lab_Text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->lab_Text->text().contains(QStringLiteral("see you at 5")))
        << notice->lab_Text->text().toStdString();
    TBuddyNode* node = Window->BuddyTree().ContactNode(std::to_string(kBob), 1);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Data.Unread);
    EXPECT_EQ(node->icon(0).pixmap(16).toImage(), TvImage(NewMessageImage).pixmap(16).toImage());
    EXPECT_TRUE(Window->Chats().TrayBlinking());
    EXPECT_TRUE(desktop.empty()); // the slide-in was this message's notice
    ASSERT_NE(BobsChat(), nullptr);
    QWidget* chat = BobsChat()->window();
    EXPECT_FALSE(chat->isActiveWindow());

    while (notice->TimScroll->isActive())
        notice->ScrollStep();
    QTest::mouseClick(notice->lab_Text, Qt::LeftButton);
    ASSERT_TRUE(WaitForUi([&] { return chat->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), BobsChat()->mem_Msg);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ok"));
    EXPECT_EQ(BobsChat()->mem_Msg->toPlainText(), QStringLiteral("ok"));
    EXPECT_FALSE(node->Data.Unread);
    EXPECT_NE(node->icon(0).pixmap(16).toImage(), TvImage(NewMessageImage).pixmap(16).toImage());
    EXPECT_FALSE(Window->Chats().TrayBlinking());

    // Read while looking: no mark. Then unseen again: the desktop notice, once.
    Bob.Write("send 300011 while you look\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("while you look") != std::string::npos; }));
    EXPECT_FALSE(node->Data.Unread);
    Window->activateWindow();
    ASSERT_TRUE(WaitForUi([&] { return Window->isActiveWindow(); }));
    Bob.Write("send 300011 second\n");
    Bob.Write("send 300011 third\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("third") != std::string::npos; }));
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(desktop[0].Title, QStringLiteral("Bob"));
    EXPECT_EQ(desktop[0].Body, QStringLiteral("second"));
    EXPECT_TRUE(node->Data.Unread);
    EXPECT_TRUE(Window->Chats().TrayBlinking());
    SetDesktopNoticeSink({});
}

// The chats' trace lines stay out of the terminal unless a logging rule asks for them.
TEST_F(MainChatTest, ChatTraceLinesAreOffUnlessALoggingRuleTurnsThemOn) {
    Window = std::make_unique<TfrmMain>();
    static std::vector<std::string> traced;
    traced.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (context.category && std::string(context.category) == "colvane.chat")
                traced.push_back(text.toStdString());
        });
    const auto trace = [&] {
        Window->Chats().Windows().List().OnDebug("ChatWindowList Size before pack: 1");
        Window->Chats().Events().OnDebug("CvClient_OnFileSendRequest busy");
    };
    trace();
    EXPECT_TRUE(traced.empty());
    QLoggingCategory::setFilterRules(QStringLiteral("colvane.chat.debug=true"));
    trace();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    EXPECT_EQ(traced, (std::vector<std::string>{"ChatWindowList Size before pack: 1",
                                                "CvClient_OnFileSendRequest busy"}));
}

TEST_F(MainChatTest, MessagesDoubleClickAndANewLoginWithChatsOpen) {
    LoginAlice();
    Bob.Write("send 300011 hello from Bob\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("hello from Bob") != std::string::npos; }));

    // The chat closes with the log-off (its contact leaves the store) and reopens by double-click.
    Window->CvClient().Logoff();
    EXPECT_EQ(Window->Chats().Windows().List().Count(), 0);
    LoginAlice();
    TBuddyNode* node = nullptr;
    ASSERT_TRUE(WaitForUi([&] { return (node = Window->BuddyTree().ContactNode(std::to_string(kBob), 1)); }));
    Window->vdt_friends->setCurrentItem(node);
    emit Window->vdt_friends->itemDoubleClicked(node, 0);
    ASSERT_NE(BobsChat(), nullptr);
    Bob.Write("send 300011 after the new login\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("after the new login") != std::string::npos; }));
    EXPECT_EQ(Window->Chats().Windows().List().Count(), 1);
}

TEST_F(MainChatTest, StatusNoticeOpensTheChatAndTheHistoryButtonOpensTheViewer) {
    Window = std::make_unique<TfrmMain>();
    Window->show();
    // Notices that would block are recorded (the main window's destructor unlinks the texts).
    ChatTexts().Information = [this](QWidget*, const QString& text) { Notices.push_back(text); };
    // Bob's profile picture is in the cache already: the buddy list shows it as his avatar.
    QImage avatar(8, 8, QImage::Format_RGB32);
    avatar.fill(QColor(0xC0, 0x10, 0x20));
    ASSERT_TRUE(avatar.save(
        QString::fromStdString(Window->CacheFolder() + "cv_avatar_" + std::to_string(kBob) + ".png")));
    LoginAlice();
    TAccount* account = Window->CurrentAccount();
    ASSERT_NE(account, nullptr);
    account->UseSlideIn = true;
    account->SlideIn4StatusChange = true;

    // Bob goes away: a status notice with his name, and no chat opens by itself.
    ASSERT_EQ(BobsChat(), nullptr);
    ASSERT_TRUE(WaitForUi([&] {
        const TBuddyNode* node = Window->BuddyTree().ContactNode(std::to_string(kBob), 1);
        return node && !node->Data.AvatarFile.empty();
    }));
    Bob.Write("status away\n");
    QPointer<TfrmSlideIn> notice;
    ASSERT_TRUE(WaitForUi([&] { return (notice = NoticeOf(SlideInStatus)); }));
    EXPECT_EQ(notice->DisplayName, QStringLiteral("Bob"));
    EXPECT_EQ(notice->ChangeKind, 1);
    EXPECT_TRUE(notice->lab_Text->text().contains(QStringLiteral("Away")))
        << notice->lab_Text->text().toStdString();
    EXPECT_EQ(BobsChat(), nullptr);
    // The notice shows Bob's avatar instead of the built-in picture.
    EXPECT_EQ(QColor(notice->imgPic->pixmap().toImage().pixel(2, 2)), QColor(0xC0, 0x10, 0x20));

    // A click on the notice opens Bob's chat and frees the notice.
    while (notice->TimScroll->isActive())
        notice->ScrollStep();
    if (const char* folder = std::getenv("COLVANE_SCREENSHOTS")) {
        QTest::qWait(300);
        QScreen* screen = QGuiApplication::primaryScreen();
        EXPECT_TRUE(
            screen->grabWindow(0).save(QString::fromLocal8Bit(folder) + QStringLiteral("/slide-in.png")));
    }
    QTest::mouseClick(notice->lab_Text, Qt::LeftButton);
    ASSERT_NE(BobsChat(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());

    // The chat's tab shows Bob's status and follows it (pictures of the buddy list: 6 away, 4 online).
    TfrmMultiChat* multi = Window->Chats().Windows().MultiChat();
    ASSERT_NE(multi, nullptr);
    const auto tabShows = [&](int image) {
        const TChatWindowData* entry = Window->Chats().Windows().List().FindByNumber(kBob);
        const int tab = entry ? multi->pc_Frames->indexOf(entry->TabSheet) : -1;
        return tab >= 0 &&
               multi->pc_Frames->tabIcon(tab).pixmap(16).toImage() == TvImage(image).pixmap(16).toImage();
    };
    EXPECT_TRUE(tabShows(6));
    Bob.Write("status online\n");
    EXPECT_TRUE(WaitForUi([&] { return tabShows(4); }));

    // Bob is new to the store, so his chat is kept from the start: the switch beside the button
    // shows it, and the button opens the viewer on his file, owned by the main window.
    TfraChatWindow* chat = BobsChat();
    EXPECT_TRUE(chat->chk_History->isChecked());
    EXPECT_TRUE(chat->chk_History->isVisibleTo(chat));
    Bob.Write("send 300011 kept in the history\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("kept in the history") != std::string::npos; }));
    QTest::mouseClick(chat->sb_ShowHistory, Qt::LeftButton);
    TfrmViewHistory* viewer = TfrmViewHistory::Find(1, std::to_string(kBob));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->parentWidget(), Window.get());
    EXPECT_EQ(viewer->FileName(), chat->Writer().HistoryFileName());
    EXPECT_EQ(viewer->ContactIdent(), std::to_string(kBob));
    ASSERT_GE(viewer->History().RowCount(), 1u);
    const std::string_view last = viewer->History().Text(viewer->History().RowCount() - 1);
    EXPECT_NE(last.find("kept in the history"), std::string_view::npos) << last;
    EXPECT_TRUE(Notices.empty());
}

TEST_F(MainChatTest, AFileOfferShowsItsNameInTheChatAndTheNoticeWhoseNoRefusesIt) {
    LoginAlice();
    TAccount* account = Window->CurrentAccount();
    ASSERT_NE(account, nullptr);
    account->UseSlideIn = true;
    account->UseSlide4Requests = true;
    // The offer as the reply handler raises it for Bob's record.
    Window->CvClient().OnFileSendRequest(kBob, "<i>song<i>.mp3", 4096, 9779, "");
    ASSERT_NE(BobsChat(), nullptr);
    EXPECT_NE(BobsText().find("&lt;i&gt;song&lt;i&gt;.mp3"), std::string::npos) << BobsText();
    EXPECT_TRUE(BobsChat()->Act_AcceptFileSend->isEnabled());
    QPointer<TfrmSlideIn> notice;
    ASSERT_TRUE(WaitForUi([&] { return (notice = NoticeOf(SlideInFile)); }));
    EXPECT_EQ(notice->lab_Text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->lab_Text->text().contains(QStringLiteral("<i>song<i>.mp3")))
        << notice->lab_Text->text().toStdString();
    QTest::mouseClick(notice->cmdNo, Qt::LeftButton);
    EXPECT_FALSE(BobsChat()->Act_AcceptFileSend->isEnabled());
    EXPECT_FALSE(Bob.WaitForLine(R"({"event":"fileSendEvent","contact":300011,"fileEvent":0)", 20000,
                                 TUiThread::Instance())
                     .empty())
        << Bob.Out();
    // A second offer refused in the chat: its slide-in goes with the answer.
    Window->CvClient().OnFileSendRequest(kBob, "notes.txt", 10, 9779, "");
    QPointer<TfrmSlideIn> second;
    ASSERT_TRUE(WaitForUi([&] { return (second = NoticeOf(SlideInFile)) && second != notice; }));
    BobsChat()->Act_DenyFileSend->trigger();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull() || !second->isVisible());
}

} // namespace

namespace {

// What a switch of the language shows at once: the menu bar, the chat's tool bar and its labels.
std::vector<std::string> ShownTexts(TfrmMain& window, TfraChatWindow& chat) {
    return {window.findChild<QMenu*>(QStringLiteral("mnuMainView"))->title().toStdString(),
            chat.Act_SendFile->text().toStdString(), chat.Lab_TextMsg->text().toStdString(),
            chat.window()->windowTitle().section(QLatin1Char('['), 0, 0).toStdString()};
}

} // namespace

// Switching the language translates every open window at once, there and back, and every window
// finds its texts in both shipped language files: opening them all in both languages adds no
// entry to either file.
TEST_F(MainChatTest, SwitchingTheLanguageTranslatesEveryOpenWindowFromTheShippedFiles) {
    LoginAlice();
    ChatTexts().Information = [this](QWidget*, const QString& text) { Notices.push_back(text); };
    Bob.Write("send 300011 hello from Bob\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("hello from Bob") != std::string::npos; }));
    TfrmMain& w = *Window;
    TfraChatWindow& chat = *BobsChat();

    // Every window the program has, open at once.
    auto addBuddy = std::make_unique<TfrmAddBuddy>(w, w.BuddyTree(), &w);
    auto addGroup = std::make_unique<TfrmAddGroup>(w, w.BuddyTree(), &w);
    w.BuddyCommands().Actions().Act_SearchUser->trigger();
    w.BuddyCommands().Actions().Act_ShowBlacklist->trigger();
    w.Act_EditLanguageFileExecute();
    std::vector<std::unique_ptr<QWidget>> windows;
    TCommonSettings common;
    windows.push_back(std::make_unique<TfrmSpeakValue>(common));
    windows.push_back(std::make_unique<TfrmShowUserCam>(&w.CvClient(), static_cast<int32_t>(kBob)));
    windows.push_back(std::make_unique<TfrmSelfVideo>(w.CvClient()));
    // The chat translates the media windows as it opens them; the others translate themselves.
    for (const std::unique_ptr<QWidget>& window : windows)
        TranslateChatWindow(window.get());
    windows.push_back(
        std::make_unique<TfrmFileSend>(w.CvClient(), static_cast<int32_t>(kBob), QStringLiteral("Bob")));
    windows.push_back(std::make_unique<TfrmViewHistory>());
    for (int kind :
         {SlideInStatus, SlideInMessage, SlideInCamInvite, SlideInCamRequest, SlideInCall, SlideInFile}) {
        auto slideIn = std::make_unique<TfrmSlideIn>(w.SlideInManager());
        slideIn->DisplayName = QStringLiteral("Bob");
        for (int change : {1, 2, 3}) {
            slideIn->ChangeKind = change;
            slideIn->SetKind(kind);
        }
        windows.push_back(std::move(slideIn));
    }
    chat.AskBackground = [](TfrmSelectChatBG&, const TChatBackground&) { return false; };
    chat.sb_SelectBG->click();

    const std::vector<std::string> english{"&View", "Send file", "Message :", "Multi-Chat Window "};
    const std::vector<std::string> german{"&Ansicht", "Datei senden", "Nachricht :", "Chat-Fenster "};
    EXPECT_EQ(ShownTexts(w, chat), english);
    ASSERT_TRUE(w.SwitchLanguage(QStringLiteral("deutsch.xml")));
    EXPECT_EQ(ShownTexts(w, chat), german);
    EXPECT_EQ(addBuddy->cmd_Cancel->text().toStdString(), "&Abbrechen");
    ASSERT_TRUE(w.SwitchLanguage(QStringLiteral("english.xml")));
    EXPECT_EQ(ShownTexts(w, chat), english);
    EXPECT_EQ(addBuddy->cmd_Cancel->text().toStdString(), "&Cancel");
    // The menu lists the languages by their own names.
    QStringList listed;
    for (QAction* item : w.mnuMainLanguage->actions())
        if (item->objectName().startsWith(QLatin1String("mnuLangSelect_")))
            listed << item->text();
    EXPECT_EQ(listed.join(QLatin1Char(',')).toStdString(), "Deutsch,English");

    windows.clear();
    addBuddy.reset();
    addGroup.reset();
    const std::string installed = w.LanguageFolder();
    Window->close();
    Window.reset();
    for (const char* file : {"english.xml", "deutsch.xml"}) {
        const std::set<std::string> shipped =
            LanguageEntries(COLVANE_SOURCE_DIR "/data/languages/" + std::string(file));
        std::vector<std::string> added;
        for (const std::string& entry : LanguageEntries(installed + file))
            if (!shipped.count(entry))
                added.push_back(entry);
        std::string list;
        for (const std::string& entry : added)
            list += "\n  " + entry;
        EXPECT_TRUE(added.empty()) << file << " lacks " << added.size() << " entries:" << list;
    }
}

// A buddy renamed in the list keeps the new name in the open chat: its window, hints and menus;
// and a listed buddy cannot be added to the list again from the chat.
TEST_F(MainChatTest, ARenamedBuddyIsRenamedInItsOpenChatWhichCannotAddAListedBuddy) {
    LoginAlice();
    Bob.Write("send 300011 hello from Bob\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("hello from Bob") != std::string::npos; }));
    TfraChatWindow& chat = *BobsChat();
    EXPECT_FALSE(chat.Act_AddUser2ContactList->isEnabled());

    TBuddyNode* node = Window->BuddyTree().ContactNode(std::to_string(kBob), 1);
    ASSERT_NE(node, nullptr);
    Window->vdt_friends->setCurrentItem(node);
    SetInputHandler([](QWidget*, const QString&, const QString&, QString& value) {
        value = QStringLiteral("Robert");
        return true;
    });
    Window->BuddyCommands().Actions().Act_EditBuddy->trigger();
    SetInputHandler({});
    EXPECT_EQ(chat.window()->windowTitle().toStdString(), "Multi-Chat Window [Robert]");
    auto* tabs = qobject_cast<TfrmMultiChat*>(chat.window());
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(tabs->pc_Frames->tabText(tabs->TabIndexOf(&chat)).startsWith(QStringLiteral("Robert (")));
    EXPECT_EQ(chat.Act_SendFile->toolTip(), QStringLiteral("Send file to \"Robert\""));
    EXPECT_EQ(chat.mnuPopHistoryOn->text(), QStringLiteral("Enable history for \"Robert\""));
    EXPECT_EQ(Window->BuddyCommands().Actions().Act_EditBuddy->text(),
              QStringLiteral("Edit data of \"Robert\""));
}
