// Chats in the main window against the local service, with colvane-cli session as the partner:
// an incoming message opens its chat, a double-click on a contact opens one, and a log-off with
// chats open followed by a new login and a message.
#include "TempFolder.h"
#include "chat/f_CustomMessageDlg.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "shell/f_Main.h"
#include "shell/uBuddyTree.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uChatShell.h"
#include "shell/uDesktop.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr uint32_t kAlice = 300011, kBob = 300022;
constexpr const char* kPassword = "chat-pass";

class MainChatTest : public ::testing::Test {
protected:
    TLocalService Service;
    TTempFolder Home;
    std::unique_ptr<TfrmMain> Window;
    TCliProcess Bob;

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddAccount(kAlice, kPassword, "Alice"));
        ASSERT_TRUE(Service.AddAccount(kBob, kPassword, "Bob"));
        ASSERT_TRUE(Service.Admin({"contact", std::to_string(kAlice), std::to_string(kBob)}));
        ASSERT_TRUE(Service.Admin({"contact", std::to_string(kBob), std::to_string(kAlice)}));
        setenv("XDG_DATA_HOME", Home.Path().c_str(), 1);
        SetAppDataFolder("");
        SetModalErrorHandler([](QWidget*, const QString&, const QString&) {});
        SetWebAddressOpener([](const QString&) { return true; });
        ForceDirectories(AppDataFolder());
        ASSERT_TRUE(
            WriteFileAtomic(AppDataFolder() + "service.conf",
                            "directory.primary = 127.0.0.1:" + std::to_string(Service.DirectoryPort()) +
                                "\nweb.base = http://127.0.0.1:" + std::to_string(Service.WebPort()) + "\n"));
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
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<TfrmMessage*>(w))
                m->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetModalErrorHandler({});
        SetWebAddressOpener({});
        unsetenv("XDG_DATA_HOME");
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
};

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

} // namespace
