#include "services/f_DAAccounts.h"
#include "services/f_DarkArmada.h"
#include "services/uDarkArmada.h"
#include "services/uDarkArmadaPlugin.h"

#include "chat/EditNew.h"
#include "chat/uChatTexts.h"
#include "net/CvDarkArmada.h"
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"
#include "shell/uDesktop.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace DarkArmada;

namespace {
const TDateTime kNoon = 46000.5;

class DarkArmadaPluginTest : public ::testing::Test {
protected:
    TAccount Account;
    TFormInfo Bounds;
    bool IsOnline = true;
    std::vector<std::string> Sounds;
    std::vector<QString> Opened, Notices;
    std::unique_ptr<TDarkArmadaPlugin> Plugin;

    void SetUp() override {
        Account.DaAccounts = {{105, "kirk", "enterprise"}};
        Account.DaHostileFleetSound = "hostile.wav";
        Account.DaFriendlyFleetSound = "friendly.wav";
        Account.DaPrivateMsgSound = "message.wav";
        SetWebAddressOpener([this](const QString& address) {
            Opened.push_back(address);
            return true;
        });
        ChatTexts().Information = [this](QWidget*, const QString& text) { Notices.push_back(text); };
        TDarkArmadaHost host;
        host.Account = [this] { return &Account; };
        host.Online = [this] { return IsOnline; };
        host.PlaySound = [this](const std::string& file) { Sounds.push_back(file); };
        // The program's own routine, as the shell passes it.
        host.OpenAddress = [](const QString& address) { return OpenWebAddress(address); };
        host.ShowInformation = [this](const QString& text) { Notices.push_back(text); };
        host.EventFormBounds = [this] { return &Bounds; };
        host.Clock = [] { return kNoon; };
        Plugin = std::make_unique<TDarkArmadaPlugin>(std::move(host));
    }
    void TearDown() override {
        Plugin.reset();
        SetWebAddressOpener({});
        ChatTexts() = TChatTexts();
    }

    std::string Fingerprint() const { return std::to_string(DarkArmadaFingerprint("enterprise", "kirk")); }
    std::vector<std::string> Fleet(const std::string& id, const std::string& seconds,
                                   const std::string& address, const std::string& fingerprint = "") const {
        return {"105",
                fingerprint.empty() ? Fingerprint() : fingerprint,
                id,
                "kirk",
                "Khan <b>x</b>",
                "Vulcan",
                "1:2:3",
                seconds,
                address};
    }
    QTreeWidget* Events() const { return Plugin->EventWindow()->lv_Events; }
};
} // namespace

TEST_F(DarkArmadaPluginTest, OnlyAnEventWithTheStoredAccountsFingerprintAddsARow) {
    Plugin->DarkArmadaEvent(1, Fleet("77", "3603", "https://g.example/77", "12345"), 0);
    EXPECT_EQ(Plugin->EventWindow(), nullptr); // dropped: no window, no sound
    EXPECT_TRUE(Sounds.empty());

    Plugin->DarkArmadaEvent(1, Fleet("77", "3603", "https://g.example/77"), 0);
    ASSERT_NE(Plugin->EventWindow(), nullptr);
    EXPECT_TRUE(Plugin->EventWindow()->isVisible());
    ASSERT_EQ(Events()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = Events()->topLevelItem(0);
    EXPECT_EQ(row->text(fcCountdown), QStringLiteral("01:00:00"));
    EXPECT_EQ(row->text(fcArrival), QStringLiteral("13:00:00"));
    EXPECT_EQ(row->text(fcUniverse), QStringLiteral("DA2 5"));
    EXPECT_EQ(row->text(fcOwner), QStringLiteral("Khan <b>x</b>")); // shown as typed
    EXPECT_EQ(row->background(fcOwner).color(), QColor(0xFF, 0xAA, 0xAA));
    EXPECT_EQ(Sounds, std::vector<std::string>{"hostile.wav"});
    EXPECT_TRUE(Plugin->EventWindow()->Tim_UpdateEvents->isActive());

    // Another account's fingerprint for the same universe is dropped too.
    Plugin->DarkArmadaEvent(1, Fleet("78", "60", "", std::to_string(DarkArmadaFingerprint("x", "kirk"))), 0);
    EXPECT_EQ(Events()->topLevelItemCount(), 1);

    // The fleet is called back: its row turns silver and stops counting.
    Plugin->DarkArmadaEvent(4, {"105", Fingerprint(), "77"}, 0);
    EXPECT_EQ(row->text(fcCountdown), QString::fromLatin1(NoCountdown));
    EXPECT_EQ(row->text(fcMission), QStringLiteral("Abgebrochen(unbekannt)"));
    EXPECT_EQ(row->background(fcOwner).color(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(Sounds.size(), 1u); // a callback plays none

    Plugin->DarkArmadaEvent(3, {"105", Fingerprint(), "kirk", "Khan", "Surrender", "https://g.example/m"}, 0);
    ASSERT_EQ(Plugin->EventWindow()->lv_msg->topLevelItemCount(), 1);
    EXPECT_EQ(Plugin->EventWindow()->lv_msg->topLevelItem(0)->text(mcTime), QStringLiteral("12:00:00"));
    EXPECT_EQ(Sounds.back(), "message.wav");
}

TEST_F(DarkArmadaPluginTest, OnlyWebAddressesAreOpened) {
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "JavaScript:x",
                                "data:text/html,x", "https://g.example/77?x=1", "http://g.example/"})
        Plugin->DarkArmadaEvent(1, Fleet("77", "600", address), 0);
    ASSERT_EQ(Events()->topLevelItemCount(), 7);
    for (int i = 0; i < Events()->topLevelItemCount(); ++i)
        emit Events()->itemDoubleClicked(Events()->topLevelItem(i), 0);
    EXPECT_EQ(Opened, (std::vector<QString>{QStringLiteral("https://g.example/77?x=1"),
                                            QStringLiteral("http://g.example/")}));
    // The game's own page ("What is dark armada") is a web address too.
    Opened.clear();
    Plugin->ShowHelp();
    EXPECT_EQ(Opened, std::vector<QString>{QString::fromLatin1(WebSite)});
}

TEST_F(DarkArmadaPluginTest, ColumnsSortBothWaysAndTheListsKeepTheirCap) {
    for (const auto& [id, seconds] : {std::pair{"1", "600"}, std::pair{"2", "60"}, std::pair{"3", "7203"}})
        Plugin->DarkArmadaEvent(1, Fleet(id, seconds, ""), 0);
    const auto order = [this] {
        QString ids;
        for (int i = 0; i < Events()->topLevelItemCount(); ++i)
            ids += Events()->topLevelItem(i)->text(fcFleetId);
        return ids;
    };
    emit Events()->header()->sectionClicked(fcCountdown);
    EXPECT_EQ(order(), QStringLiteral("213"));
    emit Events()->header()->sectionClicked(fcCountdown);
    EXPECT_EQ(order(), QStringLiteral("312"));
    // A new row takes its place in the chosen order.
    Plugin->DarkArmadaEvent(1, Fleet("4", "3603", ""), 0);
    EXPECT_EQ(order(), QStringLiteral("3412"));

    for (int i = 0; i < MaxRows; ++i)
        Plugin->DarkArmadaEvent(1, Fleet(std::to_string(100 + i), "60", ""), 0);
    EXPECT_EQ(Events()->topLevelItemCount(), MaxRows);
    EXPECT_TRUE(
        Events()->findItems(QStringLiteral("3"), Qt::MatchExactly, fcFleetId).isEmpty()); // the oldest went
}

TEST_F(DarkArmadaPluginTest, DeleteRemovesTheSelectedRowsAndKeepsThePlace) {
    for (const char* id : {"1", "2", "3", "4"})
        Plugin->DarkArmadaEvent(1, Fleet(id, "600", ""), 0);
    Events()->topLevelItem(1)->setSelected(true);
    QTest::keyClick(Events(), Qt::Key_Delete);
    ASSERT_EQ(Events()->topLevelItemCount(), 3);
    ASSERT_EQ(Events()->selectedItems().size(), 1);
    EXPECT_EQ(Events()->selectedItems()[0]->text(fcFleetId),
              QStringLiteral("3")); // the row at the same place
    Events()->selectAll();
    QTest::keyClick(Events(), Qt::Key_Delete);
    EXPECT_EQ(Events()->topLevelItemCount(), 0);
    EXPECT_FALSE(Plugin->EventWindow()->Tim_UpdateEvents->isActive()); // nothing left to count down

    // Closed and opened again, the window keeps its rows; its place is stored as the program ends.
    Plugin->DarkArmadaEvent(3, {"105", Fingerprint(), "kirk", "Khan", "Hi", ""}, 0);
    Plugin->EventWindow()->setGeometry(40, 50, 700, 320);
    Plugin->EventWindow()->close();
    Plugin->ShowEvents();
    EXPECT_EQ(Plugin->EventWindow()->lv_msg->topLevelItemCount(), 1);
    Plugin->CloseAll();
    EXPECT_EQ(Bounds, (TFormInfo{40, 50, 320, 700}));
}

TEST_F(DarkArmadaPluginTest, TheEventWindowNeedsAConnection) {
    IsOnline = false;
    Plugin->ShowEvents();
    EXPECT_EQ(Plugin->EventWindow(), nullptr);
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_TRUE(Notices[0].startsWith(QStringLiteral("To manage your Dark-Armada accounts\n")));
    IsOnline = true;
    Plugin->ShowEvents();
    ASSERT_NE(Plugin->EventWindow(), nullptr);
    EXPECT_TRUE(Plugin->EventWindow()->isVisible());
}

TEST_F(DarkArmadaPluginTest, TheAccountDialogStoresOneAccountPerUniverse) {
    Account.DaAccounts.clear();
    int saved = 0;
    auto* dialog = new TfrmDAAccounts(Account, [&saved] { ++saved; });
    const auto enter = [dialog](int game, const char* universe, const char* name, const char* pwd,
                                const char* pwd2) {
        dialog->New();
        dialog->cb_DAGame->setCurrentIndex(game);
        dialog->ed_Universum->setText(QString::fromLatin1(universe));
        dialog->ed_Account->setText(QString::fromLatin1(name));
        dialog->ed_Pwd->setText(QString::fromLatin1(pwd));
        dialog->ed_Pwd2->setText(QString::fromLatin1(pwd2));
        return dialog->Save();
    };
    EXPECT_FALSE(dialog->cmd_Edit->isEnabled());
    ASSERT_TRUE(enter(1, "5", "kirk", "enterprise", "enterprise"));
    EXPECT_EQ(Account.DaAccounts, (std::vector<TDAAccount>{{105, "kirk", "enterprise"}}));
    EXPECT_EQ(dialog->lv_Accounts->topLevelItem(0)->text(0), QStringLiteral("DA2 5"));
    EXPECT_EQ(dialog->lv_Accounts->columnCount(), 2); // the password is never a cell
    EXPECT_TRUE(dialog->cmd_Edit->isEnabled());
    EXPECT_EQ(saved, 1);

    EXPECT_FALSE(enter(1, "5", "spock", "vulcan", "vulcan"));
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_TRUE(Notices[0].startsWith(QStringLiteral("Es ist nur ein Dark-Armada Account pro Universum m")));
    dialog->Cancel();
    ASSERT_TRUE(enter(0, "5", "spock", "vulcan", "vulcan"));
    EXPECT_EQ(Account.DaAccounts.size(), 2u);

    // Editing keeps the key; deleting asks first.
    dialog->lv_Accounts->setCurrentItem(dialog->lv_Accounts->topLevelItem(0));
    dialog->Edit();
    EXPECT_TRUE(dialog->cmd_Save->isVisibleTo(dialog));
    EXPECT_EQ(dialog->ed_Universum->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog->cb_DAGame->currentIndex(), 1);
    dialog->ed_Account->setText(QStringLiteral("jim"));
    ASSERT_TRUE(dialog->Save());
    EXPECT_EQ(Account.DaAccounts[0], (TDAAccount{105, "jim", "enterprise"}));
    bool asked = false;
    dialog->OnConfirm = [&asked](QWidget*, const QString&) { return asked = true; };
    dialog->lv_Accounts->setCurrentItem(dialog->lv_Accounts->topLevelItem(0));
    dialog->Delete();
    EXPECT_TRUE(asked);
    EXPECT_EQ(Account.DaAccounts, (std::vector<TDAAccount>{{5, "spock", "vulcan"}}));
    delete dialog;
}
