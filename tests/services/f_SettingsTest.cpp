// The settings dialog in the main window against the local service, with colvane-cli as the
// other person: a changed command port is stored and used by the next login, the message-time
// box decides whether the next chat shows times, and the test pattern chosen here is what a
// contact's webcam request gets. Without the service: the dialog's test picture and "My webcam"
// never hold one camera at once, and the window's controls follow their click rules.
#include "services/f_Settings.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatTexts.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "media/uVideoDevice.h"
#include "mediaui/f_SelfVideo.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "settings/uSettings.h"
#include "shell/f_Main.h"
#include "shell/uChatShell.h"
#include "shell/uDesktop.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/TempFolder.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr uint32_t kAlice = 300111, kBob = 300122;
constexpr const char* kPassword = "settings-pass";
const std::regex kTime("[0-9]{2}:[0-9]{2}:[0-9]{2}");

class SettingsDialogTest : public ::testing::Test {
protected:
    TLocalService Service;
    TTempFolder Home;
    std::unique_ptr<TfrmMain> Window;
    TCliProcess Bob;
    std::vector<QString> Notices;

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
        setenv("XDG_DATA_HOME", Home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", Home.Path().c_str(), 1); // the autostart entry stays in the test
        SetAppDataFolder("");
        SetModalErrorHandler([](QWidget*, const QString&, const QString&) {});
        SetWebAddressOpener([](const QString&) { return true; });
        ForceDirectories(AppDataFolder());
        ASSERT_TRUE(WriteFileAtomic(AppDataFolder() + "service.conf", Service.ServiceConfText()));
        Window = std::make_unique<TfrmMain>();
        Window->show();
        ChatTexts().Information = [this](QWidget*, const QString& text) { Notices.push_back(text); };
    }

    void TearDown() override {
        if (TfrmSelfVideo* self = TfrmSelfVideo::Instance())
            self->close();
        if (Window) {
            Window->close();
            Window.reset();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetModalErrorHandler({});
        SetWebAddressOpener({});
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }

    void StartBobSession() {
        ASSERT_TRUE(Bob.Start(Service.CliArgs(kBob, {"session"}), kPassword));
        ASSERT_FALSE(
            Bob.WaitForLine(R"({"event":"receiveContactList"})", 20000, TUiThread::Instance()).empty());
    }

    void LoginAlice() {
        Window->ed_CvNr->setText(QString::number(kAlice));
        Window->ed_Pwd->setText(QString::fromLatin1(kPassword));
        QTest::mouseClick(Window->cmd_Login, Qt::LeftButton);
        ASSERT_TRUE(WaitForUi(
            [&] { return Window->CvClient().IsConnected() && !Window->ContactListLoading(); }, 30000))
            << Window->lab_ErrMsg->text().toStdString();
    }

    TfrmSettings* OpenSettings() {
        Window->findChild<QAction*>(QStringLiteral("Act_ShowSettings"))->trigger();
        TfrmSettings* dialog = TfrmSettings::Instance();
        if (dialog)
            (void)QTest::qWaitForWindowExposed(dialog);
        return dialog;
    }

    void Save(TfrmSettings* dialog) {
        QPointer<TfrmSettings> alive(dialog);
        QTest::mouseClick(dialog->cmd_Save, Qt::LeftButton);
        ASSERT_TRUE(WaitForUi([&] { return alive.isNull(); })) << "the dialog stays open";
    }

    TfraChatWindow* BobsChat() {
        TChatWindowData* e = Window->Chats().Windows().List().FindByNumber(kBob);
        return e ? Window->Chats().Windows().FrameOf(*e) : nullptr;
    }
    std::string BobsText() { return BobsChat() ? BobsChat()->Writer().DocumentText() : std::string(); }
    // The markup of the message line with that text, from the name span before it.
    std::string LineWith(const std::string& text) {
        const std::string doc = BobsText();
        const size_t at = doc.find(text);
        const size_t start = at == std::string::npos ? at : doc.rfind("cvuserstart", at);
        return start == std::string::npos ? std::string() : doc.substr(start, at - start);
    }
};

TEST_F(SettingsDialogTest, ACommandPortSavedHereIsStoredAndTheNextLoginUsesIt) {
    // Before any login: the profile pages wait for an account, the login panel names the service.
    EXPECT_NE(Window->lab_Service->text().toStdString().find("127.0.0.1:" +
                                                             std::to_string(Service.DirectoryPort())),
              std::string::npos);
    LoginAlice();
    // A first login starts with slide-ins and message times.
    ASSERT_NE(Window->CurrentAccount(), nullptr);
    EXPECT_TRUE(Window->CurrentAccount()->ShowMsgTime);
    EXPECT_TRUE(Window->CurrentAccount()->UseSlideIn && Window->CurrentAccount()->SlideInOnNewMsg &&
                Window->CurrentAccount()->UseSlide4Requests &&
                Window->CurrentAccount()->SlideIn4StatusChange);

    TfrmSettings* dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(571, 647));
    EXPECT_EQ(dialog->ed_ProxyUserPwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->ed_CmdPort->text(), QString::number(Window->Settings().Common().CmdPort));
    // A second command opens no second dialog.
    Window->findChild<QAction*>(QStringLiteral("Act_ShowSettings"))->trigger();
    EXPECT_EQ(Window->findChildren<TfrmSettings*>().size(), 1);

    const uint16_t port = TTcpListener::UnusedPort();
    dialog->ed_CmdPort->setText(QString::number(port));
    Save(dialog);

    TSettings stored;
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.Common().CmdPort, port);

    Window->CvClient().Logoff();
    LoginAlice();
    EXPECT_EQ(Window->CvClient().CvPort(), port);
    // The port check of this login reached the new port: something listens there.
    TTcpClient probe;
    EXPECT_TRUE(probe.Connect("127.0.0.1", port, 2000));
}

TEST_F(SettingsDialogTest, TheMessageTimeBoxDecidesWhetherTheNextChatShowsTimes) {
    StartBobSession();
    LoginAlice();
    TfrmSettings* dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    dialog->pc_Settings->setCurrentIndex(TfrmSettings::tsDisplay);
    ASSERT_TRUE(dialog->chk_ShowMsgTime->isChecked());
    dialog->chk_ShowMsgTime->click();
    Save(dialog);
    EXPECT_FALSE(Window->CurrentAccount()->ShowMsgTime);
    EXPECT_EQ(Window->CurrentAccount()->SettingsPageIndex, TfrmSettings::tsDisplay);

    Bob.Write("send " + std::to_string(kAlice) + " without a time\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("without a time") != std::string::npos; }));
    ASSERT_FALSE(LineWith("without a time").empty()) << BobsText();
    EXPECT_FALSE(std::regex_search(LineWith("without a time"), kTime)) << LineWith("without a time");

    // A log-off closes the chat; the next one is made with the box ticked.
    Window->CvClient().Logoff();
    LoginAlice();
    dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->pc_Settings->currentIndex(), TfrmSettings::tsDisplay); // the page of last time
    dialog->chk_ShowMsgTime->click();
    Save(dialog);
    Bob.Write("send " + std::to_string(kAlice) + " with a time\n");
    ASSERT_TRUE(WaitForUi([&] { return BobsText().find("with a time") != std::string::npos; }));
    EXPECT_TRUE(std::regex_search(LineWith("with a time"), kTime)) << LineWith("with a time");
}

TEST_F(SettingsDialogTest, TheTestPatternChosenHereIsWhatAContactsWebcamRequestGets) {
    LoginAlice();
    TfrmSettings* dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    const int row = static_cast<int>(dialog->Drivers().size()) - 1; // the test pattern is always last
    ASSERT_GE(row, 0);
    dialog->lb_VideoDriver->setCurrentRow(row);
    // The test picture runs in the dialog.
    ASSERT_TRUE(WaitForUi([&] { return dialog->Capture().LatestFrame() != nullptr; }));
    dialog->ed_VideoPort->setText(QString::number(TTcpListener::UnusedPort()));
    Save(dialog);
    EXPECT_EQ(Window->Settings().Common().VideoDriverIndex, TestPatternDriverIndex);

    Window->CvClient().Logoff(); // the webcam port is taken at the next login
    LoginAlice();
    ASSERT_TRUE(
        Bob.Start(Service.CliArgs(kBob, {"cam-view", std::to_string(kAlice), "--frames", "3"}), kPassword));
    ASSERT_TRUE(WaitForUi([&] { return BobsChat() && BobsChat()->Act_AllowCamRequest->isEnabled(); }, 30000))
        << Bob.Out() << Bob.Err();
    BobsChat()->Act_AllowCamRequest->trigger();
    const std::string viewed = Bob.WaitForLine(R"({"event":"camViewed")", 60000, TUiThread::Instance());
    ASSERT_FALSE(viewed.empty()) << Bob.Out() << Bob.Err();
    EXPECT_NE(viewed.find(R"("frames":3)"), std::string::npos) << viewed;
}

// The dialog on its own: its test picture and "My webcam" take turns with a camera.
TEST(SettingsDialog, TheTestPictureAndMyWebcamNeverHoldOneDeviceAtOnce) {
    TSettings settings;
    TCvClient client;
    std::vector<QString> notices;
    ChatTexts().Information = [&](QWidget*, const QString& text) { notices.push_back(text); };
    {
        auto* dialog = new TfrmSettings(settings, {});
        dialog->show();
        const int pattern = static_cast<int>(dialog->Drivers().size()) - 1;
        dialog->lb_VideoDriver->setCurrentRow(pattern);
        ASSERT_TRUE(dialog->Capture().DriverOpen()) << dialog->lab_CamErrMsg->text().toStdString();
        EXPECT_TRUE(dialog->lab_CamErrMsg->text().isEmpty());

        // "My webcam" opens the same device: the dialog's control lets go of it and says why.
        auto* self = new TfrmSelfVideo(client);
        self->SetSettings(TestPatternDriverIndex, 65, TTcpListener::UnusedPort());
        ASSERT_TRUE(self->StartTransmission());
        EXPECT_FALSE(dialog->Capture().DriverOpen());
        EXPECT_FALSE(dialog->lab_CamErrMsg->text().isEmpty());
        EXPECT_FALSE(dialog->cmd_VideoFormat->isEnabled());

        // Choosing the device again while "My webcam" holds it leaves it there.
        dialog->lb_VideoDriver->setCurrentRow(-1);
        dialog->lb_VideoDriver->setCurrentRow(pattern);
        EXPECT_FALSE(dialog->Capture().DriverOpen());
        EXPECT_TRUE(self->IsDriverOpen());
        dialog->close();
        self->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // With "My webcam" open when the dialog opens, the test picture stays closed.
    auto* self = new TfrmSelfVideo(client);
    self->SetSettings(TestPatternDriverIndex, 65, TTcpListener::UnusedPort());
    ASSERT_TRUE(self->StartTransmission());
    settings.Common().VideoDriverIndex = TestPatternDriverIndex;
    auto* dialog = new TfrmSettings(settings, {});
    dialog->show();
    EXPECT_FALSE(dialog->Capture().DriverOpen());
    EXPECT_TRUE(self->IsDriverOpen());
    dialog->close();
    self->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ChatTexts().Information = nullptr;
}

TEST(SettingsDialog, TheFormatDialogOffersTheDevicesSizesAndFrameRates) {
    TSettings settings;
    auto* dialog = new TfrmSettings(settings, {});
    dialog->show();
    dialog->lb_VideoDriver->setCurrentRow(static_cast<int>(dialog->Drivers().size()) - 1);
    ASSERT_TRUE(dialog->cmd_VideoFormat->isEnabled());
    QStringList sizes, rates;
    QTimer::singleShot(0, [&] {
        auto* format = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(format, nullptr);
        auto* size = format->findChild<QComboBox*>("cb_Size");
        auto* rate = format->findChild<QComboBox*>("cb_FrameRate");
        for (int i = 0; i < size->count(); ++i)
            sizes << size->itemText(i);
        size->setCurrentIndex(size->findText("640 x 480"));
        for (int i = 0; i < rate->count(); ++i)
            rates << rate->itemText(i);
        rate->setCurrentIndex(rate->findText("10 / s"));
        format->accept();
    });
    QTest::mouseClick(dialog->cmd_VideoFormat, Qt::LeftButton);
    EXPECT_EQ(sizes, QStringList({"160 x 120", "320 x 240", "640 x 480"}));
    EXPECT_EQ(rates, QStringList({"30 / s", "15 / s", "10 / s", "5 / s"}));
    EXPECT_EQ(dialog->Capture().CurrentFormat().Width, 640);
    EXPECT_EQ(dialog->Capture().FrameRate(), 10);
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SettingsDialog, ControlRulesOfTheProxyWindowModesSlideInsAndSounds) {
    TSettings settings;
    auto* account = settings.Accounts().Items(settings.Accounts().Add(std::make_unique<TAccount>()));
    account->AssignID(5);
    settings.SetCurrentAccount(account);
    std::vector<std::string> played;
    std::vector<QString> notices;
    ChatTexts().Information = [&](QWidget*, const QString& text) { notices.push_back(text); };
    TfrmSettings::THost host;
    host.PlaySound = [&](const std::string& file) { played.push_back(file); };
    auto* dialog = new TfrmSettings(settings, host);
    dialog->show();

    // The proxy: user and password only with both boxes ticked.
    EXPECT_FALSE(dialog->ed_ProxySvrName->isEnabled());
    dialog->chk_UseProxy->setChecked(true);
    EXPECT_TRUE(dialog->ed_ProxySvrName->isEnabled());
    EXPECT_FALSE(dialog->ed_ProxyUserPwd->isEnabled());
    dialog->chk_ProxyAuth->setChecked(true);
    EXPECT_TRUE(dialog->ed_ProxyUserPwd->isEnabled());
    dialog->chk_UseProxy->setChecked(false);
    EXPECT_FALSE(dialog->ed_ProxyUserPwd->isEnabled());
    // Port boxes take digits only.
    dialog->ed_CmdPort->clear();
    QTest::keyClicks(dialog->ed_CmdPort, "80a9");
    EXPECT_EQ(dialog->ed_CmdPort->text(), "809");

    // Window modes are opposite; status-change kinds exclude each other; without slide-ins their
    // kinds wait (and keep their ticks).
    dialog->chk_UseSingleWindow->setChecked(true);
    EXPECT_FALSE(dialog->chk_UseMultiChatWindow->isChecked());
    dialog->chk_UseMultiChatWindow->setChecked(true);
    EXPECT_FALSE(dialog->chk_UseSingleWindow->isChecked());
    dialog->chk_UseSlideIn->setChecked(true);
    dialog->chk_SlideIn4StatusChange->setChecked(true);
    dialog->chk_OnOffSlideIn->setChecked(true);
    EXPECT_FALSE(dialog->chk_SlideIn4StatusChange->isChecked());
    dialog->chk_UseSlideIn->setChecked(false);
    EXPECT_FALSE(dialog->chk_OnOffSlideIn->isEnabled());
    EXPECT_TRUE(dialog->chk_OnOffSlideIn->isChecked());
    EXPECT_TRUE(dialog->chk_UseMultiChatWindow->isChecked()); // slide-ins leave the window mode alone

    // Sounds: nothing selected asks for a row; a row without a file offers to choose one.
    dialog->PlaySound();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].toStdString(), "Please select an event!");
    dialog->lv_Sounds->setCurrentItem(dialog->lv_Sounds->topLevelItem(3));
    int asked = 0;
    dialog->AskQuestion = [&](const QString&) { return ++asked, QMessageBox::Yes; };
    dialog->AskSoundFile = [](const QString&) { return QStringLiteral("/snd/ring.wav"); };
    dialog->PlaySound();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog->lv_Sounds->topLevelItem(3)->text(1), "/snd/ring.wav");
    dialog->PlaySound();
    EXPECT_EQ(played, (std::vector<std::string>{"/snd/ring.wav"}));
    dialog->DeleteSound();
    EXPECT_TRUE(dialog->lv_Sounds->topLevelItem(3)->text(1).isEmpty());

    // A service that cannot be used keeps the dialog open and saves nothing.
    dialog->ed_ServiceWebBase->setText("ftp://example.org");
    EXPECT_FALSE(dialog->Save());
    EXPECT_EQ(dialog->pc_Settings->currentIndex(), TfrmSettings::tsNetwork);
    EXPECT_EQ(account->CallInSound, "");
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ChatTexts().Information = nullptr;
}

} // namespace
