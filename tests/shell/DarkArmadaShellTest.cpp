// The game plug-in in the messenger against the local service: the service's stand-in for the
// game's server delivers events to the logged-in user, and only those of a stored game account
// with its fingerprint reach the event window.
#include "shell/f_Main.h"

#include "MessengerHome.h"
#include "net/CvDarkArmada.h"
#include "services/f_DarkArmada.h"
#include "services/uDarkArmada.h"
#include "settings/uAccounts.h"
#include "support/qt/UiWait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {
constexpr uint32_t kAlice = 300031;
constexpr const char* kPassword = "game-pass";

TfrmDA_Event* EventWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<TfrmDA_Event*>(w))
            return e;
    return nullptr;
}
} // namespace

TEST(DarkArmadaShell, TheServiceDeliversEventsAndOnlyAStoredAccountsReachTheWindow) {
    TLocalService service;
    ASSERT_TRUE(service.Running());
    ASSERT_TRUE(service.AddAccount(kAlice, kPassword, "Alice"));
    TMessengerHome home(service);
    std::vector<QString> opened;
    SetWebAddressOpener([&opened](const QString& address) {
        opened.push_back(address);
        return true;
    });
    {
        auto window = std::make_unique<TfrmMain>();
        window->show();
        window->ed_CvNr->setText(QString::number(kAlice));
        window->ed_Pwd->setText(QString::fromLatin1(kPassword));
        QTest::mouseClick(window->cmd_Login, Qt::LeftButton);
        ASSERT_TRUE(
            WaitForUi([&] { return window->CvClient().IsConnected() && !window->ContactListLoading(); }));
        window->CurrentAccount()->DaAccounts = {{105, "kirk", "enterprise"}};

        const std::string right = std::to_string(DarkArmadaFingerprint("enterprise", "kirk"));
        const std::string wrong = std::to_string(DarkArmadaFingerprint("guess", "kirk"));
        const std::string alice = std::to_string(kAlice);
        // The wrong one goes first: once the right one is shown, the wrong one has been handled.
        ASSERT_TRUE(
            service.Admin({"game-event", alice, "1|105|" + wrong + "|1|kirk|Khan|V|1:1:1|600|https://g/1"}));
        ASSERT_TRUE(service.Admin(
            {"game-event", alice, "1|105|" + right + "|2|kirk|Khan|Vulcan|1:2:3|86403|javascript:alert(1)"}));
        ASSERT_TRUE(
            WaitForUi([] { return EventWindow() && EventWindow()->lv_Events->topLevelItemCount() > 0; }));
        QTreeWidget* list = EventWindow()->lv_Events;
        EXPECT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(DarkArmada::fcFleetId), QStringLiteral("2"));
        // A day ahead, less the second or two the delivery took.
        EXPECT_TRUE(
            list->topLevelItem(0)->text(DarkArmada::fcCountdown).startsWith(QStringLiteral("23:59:5")) ||
            list->topLevelItem(0)->text(DarkArmada::fcCountdown) == QStringLiteral("1 T 00:00:00"))
            << list->topLevelItem(0)->text(DarkArmada::fcCountdown).toStdString();
        emit list->itemDoubleClicked(list->topLevelItem(0), 0);
        EXPECT_TRUE(opened.empty()); // not a web address
        window->close();
    }
}
