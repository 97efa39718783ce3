// Chats in the messenger against the local service, with colvane-cli session as the partner that
// stays online: incoming messages open one frame, Return sends, typing notices, offline messages,
// a partner who blacklisted us, the tabbed window, bursts, and a new login with chats still open.
#include "ServiceChatHost.h"
#include "chat/f_ChatWindow.h"
#include "chat/f_MultiChat.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatBrowser.h"
#include "chat/uChatEvents.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "settings/uAccounts.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"
#include "support/TempFolder.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Third account, added next to Alice and Bob in SetUp; it serves as the second partner in the
// tabbed-window test.
constexpr uint32_t kCarol = 100003;

// Host the chat code talks to: it records each message the chat code would show the user instead
// of displaying it, and points history files at a temporary folder that lives as long as the host.
class TTestHost : public TServiceChatHost {
public:
    std::vector<std::string> Notices;
    // Temp has to be declared before Folder, because Folder is initialised from Temp.Path() and
    // members are initialised in declaration order.
    TTempFolder Temp{"chat"};
    const std::string Folder = Temp.Path();

    // The int argument is ignored; the tests look only at the text, which is kept as UTF-8 in
    // Notices.
    void ShowMessage(int, const WideString& text) override { Notices.push_back(WideToUtf8(text)); }
    std::string HistoryFolder() override { return Folder; }
};

// Each test gets a fresh local service with three accounts, where Alice is the logged-in user and
// Bob and Carol are her mutual contacts, plus chat windows and chat events wired to Alice's
// client.
class ChatSessionTest : public ::testing::Test {
protected:
    TLocalService Service;
    TTestHost Host;
    std::unique_ptr<TChatWindows> Windows;
    std::unique_ptr<TChatEvents> Events;
    // The contact-list callback sets this; LoginAlice clears it before each login and waits until
    // it is set again.
    bool ListReceived = false;
    // Held through unique_ptr so that the references StartPartner returns stay valid when the
    // vector reallocates for a second partner.
    std::vector<std::unique_ptr<TCliProcess>> Partners;

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        // A failed ASSERT here returns only from SetUp, and gtest then skips the test body.
        for (auto [n, nick] :
             {std::pair{kAlice, "Alice"}, std::pair{kBob, "Bob"}, std::pair{kCarol, "Carol"}})
            ASSERT_TRUE(Service.AddAccount(n, kPassword, nick));
        // Contacts are added in both directions so that each side lists the other.
        for (uint32_t other : {kBob, kCarol}) {
            ASSERT_TRUE(Service.Admin({"contact", std::to_string(kAlice), std::to_string(other)}));
            ASSERT_TRUE(Service.Admin({"contact", std::to_string(other), std::to_string(kAlice)}));
        }
        // With this on, every chat gets a window of its own; TabbedWindowWithTwoPartners turns it
        // off before logging in, to get tabs instead.
        Host.Acc.UseSingleWindow = true;
        // The first test expects exactly this name in Host.Sounds after the first incoming
        // message.
        Host.Acc.ChatInSound = "chatin.wav";
        Host.Cv = MakeServiceClient(Service, kAlice, u"pw");
        Windows = std::make_unique<TChatWindows>(Host);
        // Events is built on the windows' own list, so the chats it opens are the entries Frame
        // looks up.
        Events = std::make_unique<TChatEvents>(Host, Windows->List());
        // Sends every chat an event wants opened to the windows; the offline-notice test replaces
        // this with a no-op.
        Events->OpenChat = [this](TExtContact& c, bool activate) { Windows->OpenChat(c, activate); };
        Connect();
    }

    // Windows are closed and Alice is logged off while Events and Windows still exist; Events is
    // then destroyed before Windows, since it was built on Windows' list.
    void TearDown() override {
        Windows->CloseAll();
        if (Host.Cv->LoggedIn())
            Host.Cv->Logoff();
        Events.reset();
        Windows.reset();
        Host.Store.Clear();
    }

    // The buddy list's part: every listed contact gets its merged contact.
    void Connect() {
        // The two contact callbacks are set after Events has connected to the client.
        Events->Connect(*Host.Cv);
        Host.Cv->OnReceiveContact = [this](TCvContact& c) {
            const std::string key = std::to_string(c.ID());
            // A contact is added only when it is missing, so a second login keeps one entry; the
            // key is the decimal ID, the same "100002" and 1 that the tests later pass to Find.
            if (!Host.Store.Contacts().Find(key, 1)) {
                auto x = std::make_unique<TExtContact>(1, key);
                x->DisplayName = c.Nickname();
                Host.Store.Contacts().Add(std::move(x));
            }
        };
        Host.Cv->OnReceiveContactList = [this](TCvClient& c) {
            ListReceived = true;
            // Offline messages are requested only after the list has arrived, so the contacts they
            // come from are already in the store.
            c.RequestOfflineMessages();
        };
    }

    // Needs the callbacks set by Connect; a failed login or a contact list that never arrives
    // stops the test here.
    void LoginAlice() {
        ListReceived = false;
        ASSERT_TRUE(Host.Cv->Login());
        Host.Cv->RequestContactList();
        ASSERT_TRUE(WaitForUi([&] { return ListReceived; }));
    }

    // Starts colvane-cli session as the given user, pointed at the service's directory port and a
    // free local port, then waits until its contact list arrives. EXPECT is used because the
    // function returns a reference.
    TCliProcess& StartPartner(uint32_t user) {
        Partners.push_back(std::make_unique<TCliProcess>());
        TCliProcess& p = *Partners.back();
        const std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      std::to_string(user),
            "--port",      std::to_string(TTcpListener::UnusedPort()),
            "session"};
        EXPECT_TRUE(p.Start(args, kPassword));
        // An empty result means no such line came within 20 seconds, and the partner's error
        // output is printed with the failure.
        EXPECT_FALSE(p.WaitForLine(R"({"event":"receiveContactList"})", 20000, TUiThread::Instance()).empty())
            << p.Err();
        return p;
    }

    // The partner's data as the chat window asks for it: online, and where.
    void WaitOnline(uint32_t id) {
        // Asks for the contact's data, then polls the client's contact table until the contact is
        // present and online.
        Host.Cv->RequestContactData(static_cast<int32_t>(id));
        ASSERT_TRUE(WaitForUi([&] {
            const TCvContact* c = Host.Cv->FindContactByID(static_cast<int32_t>(id));
            return c && c->IsOnline();
        }));
    }

    // Returns null while no chat entry exists for the number, so Doc(Frame(x)) can be polled
    // before the chat opens.
    TfraChatWindow* Frame(uint32_t id) {
        TChatWindowData* e = Windows->List().FindByNumber(static_cast<int32_t>(id));
        return e ? Windows->FrameOf(*e) : nullptr;
    }

    static std::string Doc(TfraChatWindow* f) { return f ? f->Writer().DocumentText() : std::string(); }

    // Every search restarts one character past the last hit, so overlapping matches count: "aa" in
    // "aaa" gives 2.
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // Each character goes through toLatin1 as a single key click, so only Latin-1 text can be
    // typed this way; the tests type plain ASCII.
    static void Type(QWidget* w, const QString& text) {
        for (const QChar ch : text)
            QTest::keyClick(w, ch.toLatin1());
    }

    // A file that cannot be opened gives an empty string, which then fails the history searches
    // that follow.
    std::string ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Bob sends twice; both messages land in one frame in its own minimised window with one incoming
// sound, and then Alice answers with Return.
TEST_F(ChatSessionTest, IncomingMessagesOpenOneQuietFrameAndReturnSends) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    WaitOnline(kBob);

    bob.Write("send 100001 hello Alice\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("hello Alice") != std::string::npos; }));
    TChatWindowData* entry = Windows->List().FindByNumber(kBob);
    ASSERT_TRUE(entry && entry->HasOwnWindow());
    // Not activated: ShowNewMsgOnTop is off, so the window waits minimised in the task bar.
    EXPECT_TRUE(entry->Form->isMinimized());
    // (The offscreen platform activates every window it shows; the window asks not to be.)
    EXPECT_TRUE(entry->Form->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(entry->Form->windowTitle(), QStringLiteral("Bob (100002)"));
    EXPECT_EQ(Host.Sounds, std::vector<std::string>{"chatin.wav"});

    bob.Write("send 100001 second one\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("second one") != std::string::npos; }));
    // One entry after the second message shows that the open frame was reused.
    EXPECT_EQ(Windows->List().Count(), 1);

    // Typing into the empty box tells Bob once; Return sends the text, which Bob receives.
    TfraChatWindow* f = Frame(kBob);
    Type(f->mem_Msg, QStringLiteral("hi Bob"));
    // Typing into the empty box enables Send.
    EXPECT_TRUE(f->cmd_Send->isEnabled());
    QTest::keyClick(f->mem_Msg, Qt::Key_Return);
    // Return sent the text and cleared the box.
    EXPECT_TRUE(f->mem_Msg->toPlainText().isEmpty());
    EXPECT_FALSE(
        bob.WaitForLine(R"({"event":"receiveMessage","contact":100001,"name":"Alice","text":"hi Bob")", 15000,
                        TUiThread::Instance())
            .empty())
        << bob.Out();
    const std::vector<std::string> lines = bob.Lines();
    // Six keystrokes still give exactly one typing notice with typing true.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with(
                                    R"({"event":"contactTyping","contact":100001,"typing":true)");
                            }),
              1);
    EXPECT_NE(Doc(f).find("hi Bob"), std::string::npos);
}

// A chat that opens in an own window takes the window built ahead while the loop was idle, with
// the settings of the moment it opens, and the next one is built behind it.
TEST_F(ChatSessionTest, AChatTakesTheWindowBuiltAheadWithTheSettingsOfNow) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    WaitOnline(kBob);
    bob.Write("send 100001 first\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("first") != std::string::npos; }));
    // The spare window is built only after the first chat has opened, and it stays hidden until a
    // chat takes it.
    ASSERT_TRUE(WaitForUi([&] { return Windows->SpareWindow() != nullptr; }));
    TfrmChatWindow* spare = Windows->SpareWindow();
    EXPECT_FALSE(spare->isVisible());
    // This setting changes after the spare was built; the window that gets reused must still show
    // the toolbar hidden.
    Host.Acc.ChatToolbarVisible = false;
    // Closing every chat makes the next message open a new one, which takes the spare.
    Windows->CloseAll();
    bob.Write("send 100001 second\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("second") != std::string::npos; }));
    TChatWindowData* entry = Windows->List().FindByNumber(kBob);
    ASSERT_TRUE(entry && entry->HasOwnWindow());
    EXPECT_EQ(entry->Form, spare);
    EXPECT_TRUE(entry->Form->isMinimized());
    EXPECT_TRUE(entry->Form->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(entry->Form->windowTitle(), QStringLiteral("Bob (100002)"));
    EXPECT_FALSE(Frame(kBob)->tb_Main->isVisibleTo(Frame(kBob)));
    ASSERT_TRUE(WaitForUi([&] { return Windows->SpareWindow() != nullptr; }));
    // A different spare is built behind the one that was taken.
    EXPECT_NE(Windows->SpareWindow(), spare);
}

TEST_F(ChatSessionTest, TypingNoticesBothWays) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    WaitOnline(kBob);
    bob.Write("send 100001 x\n");
    ASSERT_TRUE(WaitForUi([&] { return Frame(kBob) != nullptr; }));
    TfraChatWindow* f = Frame(kBob);

    bob.Write("typing 100001 on\n");
    // TypingIndex is zero or more only while the typing notice is in the document.
    ASSERT_TRUE(WaitForUi([&] { return f->Writer().TypingIndex() >= 0; }));
    EXPECT_NE(Doc(f).find("Bob is typing..."), std::string::npos);
    bob.Write("typing 100001 off\n");
    ASSERT_TRUE(WaitForUi([&] { return f->Writer().TypingIndex() < 0; }));

    // A digit into the empty box: no notice and Send stays off; a letter: one notice.
    QTest::keyClick(f->mem_Msg, '7');
    EXPECT_FALSE(f->cmd_Send->isEnabled());
    f->mem_Msg->clear();
    Type(f->mem_Msg, QStringLiteral("abcde"));
    EXPECT_TRUE(f->cmd_Send->isEnabled());
    // Deleting all five letters leaves the box empty again, so Send turns off and Bob gets the
    // notice with typing false.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(f->mem_Msg, Qt::Key_Backspace);
    EXPECT_FALSE(f->cmd_Send->isEnabled());
    EXPECT_FALSE(bob.WaitForLine(R"({"event":"contactTyping","contact":100001,"typing":true})", 15000,
                                 TUiThread::Instance())
                     .empty());
    EXPECT_FALSE(bob.WaitForLine(R"({"event":"contactTyping","contact":100001,"typing":false})", 15000,
                                 TUiThread::Instance())
                     .empty());
    // Bob quits and finishes before the count, so Lines() holds all of his output.
    bob.Write("quit\n");
    bob.Finish(10000);
    const std::vector<std::string> lines = bob.Lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find(R"("typing":true)") != std::string::npos; }),
        1);
}

// Bob sends while Alice is logged off, so the service keeps the message for her.
TEST_F(ChatSessionTest, OfflineMessageShowsWithItsLeadingBlankAndIsDeletedAfterwards) {
    TCliProcess& bob = StartPartner(kBob);
    bob.Write("send 100001 while you were away\n");
    ASSERT_FALSE(
        bob.WaitForLine(R"({"event":"answer","command":"send")", 15000, TUiThread::Instance()).empty());
    // Bob's log-off is answered only after the service has handled every line before it: once his
    // program has ended, the message is stored.
    bob.Write("quit\n");
    ASSERT_EQ(bob.Finish(10000), 0);
    LoginAlice();
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("while you were away") != std::string::npos; }));
    // The stored text starts with a blank, which shows as an &nbsp; span followed by the text
    // span.
    EXPECT_NE(Doc(Frame(kBob)).find("&nbsp;</span><span class=\"cvuser\"> while you were away"),
              std::string::npos)
        << Doc(Frame(kBob));
    // Shown, so deleted on the service: the next login brings nothing.
    Windows->CloseAll();
    Host.Cv->Logoff();
    LoginAlice();
    // The predicate is always false, so this only lets the event loop run for 1.5 seconds; no
    // frame for Bob may appear in that time.
    WaitForUi([] { return false; }, 1500);
    EXPECT_EQ(Frame(kBob), nullptr);
}

TEST_F(ChatSessionTest, OfflineMessageWithoutAChatIsShownInANotice) {
    TCliProcess& bob = StartPartner(kBob);
    bob.Write("send 100001 do not lose me\n");
    ASSERT_FALSE(
        bob.WaitForLine(R"({"event":"answer","command":"send")", 15000, TUiThread::Instance()).empty());
    // With no chat able to open, the offline message has to reach the user through ShowMessage.
    Events->OpenChat = [](TExtContact&, bool) {}; // no chat can be made
    LoginAlice();
    ASSERT_TRUE(WaitForUi([&] { return !Host.Notices.empty(); }));
    EXPECT_NE(Host.Notices[0].find("do not lose me"), std::string::npos);
}

TEST_F(ChatSessionTest, APartnerWhoBlacklistedUsGetsNothing) {
    TCliProcess& bob = StartPartner(kBob);
    bob.Write("ignore 100001\n");
    ASSERT_FALSE(
        bob.WaitForLine(R"({"event":"answer","command":"ignore","ok":true)", 15000, TUiThread::Instance())
            .empty());
    LoginAlice();
    // After login the client has learnt that Bob ignores Alice.
    ASSERT_TRUE(WaitForUi([&] { return Host.Cv->IsIgnoredBy(kBob); }));
    TExtContact* bobContact = Host.Store.Contacts().Find("100002", 1);
    ASSERT_NE(bobContact, nullptr);
    Windows->OpenChat(*bobContact, true);
    TfraChatWindow* f = Frame(kBob);
    ASSERT_NE(f, nullptr);
    f->mem_Msg->setPlainText(QStringLiteral("are you angry?"));
    // SendClick is called directly; it must refuse with one notice, keep the text in the box and
    // leave the document unchanged.
    f->SendClick();
    ASSERT_EQ(Host.Notices.size(), 1u);
    EXPECT_NE(Host.Notices[0].find("You are on the blacklist of Bob"), std::string::npos);
    EXPECT_EQ(f->mem_Msg->toPlainText(), QStringLiteral("are you angry?"));
    EXPECT_EQ(Doc(f).find("are you angry?"), std::string::npos);
    WaitForUi([] { return false; }, 1000);
    // After a second of idle loop, Bob has printed no received message within a further 200 ms.
    EXPECT_TRUE(bob.WaitForLine(R"({"event":"receiveMessage")", 200).empty());
}

TEST_F(ChatSessionTest, TabbedWindowWithTwoPartners) {
    Host.Acc.UseSingleWindow = false;
    TCliProcess& bob = StartPartner(kBob);
    TCliProcess& carol = StartPartner(kCarol);
    LoginAlice();
    bob.Write("send 100001 from Bob\n");
    ASSERT_TRUE(WaitForUi([&] { return Frame(kBob) != nullptr; }));
    carol.Write("send 100001 from Carol\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kCarol)).find("from Carol") != std::string::npos; }));
    TfrmMultiChat* multi = Windows->MultiChat();
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->pc_Frames->count(), 2);
    EXPECT_EQ(multi->pc_Frames->tabText(0), QStringLiteral("Bob (100002)"));
    EXPECT_EQ(multi->pc_Frames->tabText(1), QStringLiteral("Carol (100003)"));
    // Bob's tab stays active, although Carol's tab came later.
    EXPECT_EQ(multi->ActiveFrame(), Frame(kBob));
    EXPECT_TRUE(Windows->List().FindByNumber(kCarol)->IsTab());
    // A typing notice for the inactive tab shows nothing.
    carol.Write("typing 100001 on\n");
    WaitForUi([] { return false; }, 1000);
    // Carol's frame is not the active tab, so no typing notice was written into it.
    EXPECT_LT(Frame(kCarol)->Writer().TypingIndex(), 0);

    // Closing one tab activates the first remaining one; closing the last closes the window.
    multi->FreeFromMultiChat(Frame(kBob));
    EXPECT_EQ(multi->pc_Frames->count(), 1);
    EXPECT_EQ(Windows->List().Count(), 1);
    EXPECT_EQ(multi->ActiveFrame(), Frame(kCarol));
    // The QPointer turns null once the tabbed window is deleted, which can happen later from the
    // event loop, hence the wait below.
    QPointer<TfrmMultiChat> guard(multi);
    multi->FreeFromMultiChat(Frame(kCarol));
    EXPECT_EQ(Windows->List().Count(), 0);
    ASSERT_TRUE(WaitForUi([&] { return guard.isNull(); }));
    // The next chat opens a new tabbed window.
    bob.Write("send 100001 again\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("again") != std::string::npos; }));
    EXPECT_NE(Windows->MultiChat(), nullptr);
}

TEST_F(ChatSessionTest, ABurstLandsCompleteAndInOrder) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    WaitOnline(kBob);
    bob.Write("send 100001 first\n");
    ASSERT_TRUE(WaitForUi([&] { return Frame(kBob) != nullptr; }));
    TExtContact* b = Host.Store.Contacts().Find("100002", 1);
    // History is switched on both for the contact and for the open writer, so every message is
    // appended to history_100002.txt in the host folder.
    b->History = true;
    Frame(kBob)->Writer().SetHistory(true, "100002", 1);
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += "send 100001 burst " + std::to_string(i) + "\n";
    bob.Write(burst);
    // The trailing "<" matches only the end of the last message's text in the document.
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("burst 199<") != std::string::npos; }, 60000));
    const std::string history = ReadFile(Host.Folder + "history_100002.txt");
    size_t at = 0;
    for (int i = 0; i < 200; ++i) {
        // Each search starts at the previous hit, which checks the order; the "\r\n" keeps "burst
        // 1" from matching "burst 10".
        const size_t next = history.find("\t\tburst " + std::to_string(i) + "\r\n", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
    EXPECT_EQ(Occurrences(history, "\t\tburst "), 200);
}

TEST_F(ChatSessionTest, AFloodOfMessagesTypingAndLongLinesLosesNothingAndTheWindowStaysResponsive) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    WaitOnline(kBob);
    bob.Write("send 100001 first\n");
    ASSERT_TRUE(WaitForUi([&] { return Frame(kBob) != nullptr; }));
    Host.Store.Contacts().Find("100002", 1)->History = true;
    Frame(kBob)->Writer().SetHistory(true, "100002", 1);
    // The event loop's heartbeat: the longest pause between two ticks while the flood lands.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer beat;
    // Each tick records the longest gap since the previous tick; with a 20 ms timer, a larger gap
    // means the loop was blocked.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    beat.start(20);
    constexpr int kCount = 10000;
    std::string flood;
    for (int i = 0; i < kCount; ++i) {
        flood += "send 100001 flood " + std::to_string(i) + "\n";
        // Every tenth message (0, 10, 20, ...) is followed by an on/off typing pair, giving 1000
        // pairs; the last pair ends with off.
        if (i % 10 == 0)
            flood += "typing 100001 on\ntyping 100001 off\n";
    }
    // One 60000-character line, then "last" as the marker that everything has arrived.
    const std::string longText(60000, 'x');
    flood += "send 100001 " + longText + "\nsend 100001 last\n";
    // The partner writes as fast as it can while this thread reads its answers.
    std::thread writer([&] { bob.Write(flood); });
    const bool landed = WaitForUi(
        [&] {
            bob.Out();
            return Doc(Frame(kBob)).find(">last<") != std::string::npos;
        },
        110000);
    // The thread is joined before the assertion, because a std::thread that is still joinable
    // terminates the program when it is destroyed.
    writer.join();
    ASSERT_TRUE(landed);
    beat.stop();
    const std::string history = ReadFile(Host.Folder + "history_100002.txt");
    EXPECT_EQ(Occurrences(history, "\t\tflood "), kCount);
    EXPECT_NE(history.find(longText), std::string::npos);
    size_t at = 0;
    // Spot checks at 0, 997, ..., 9970, eleven in all, each found after the previous one.
    for (int i = 0; i < kCount; i += 997) {
        const size_t next = history.find("\t\tflood " + std::to_string(i) + "\r\n", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
    // The flood ended with typing off, so no typing notice is left showing.
    EXPECT_LT(Frame(kBob)->Writer().TypingIndex(), 0);
    // Generous for two busy cores: the window must never freeze for seconds.
    EXPECT_LT(longest, 2000) << "longest pause of the event loop in ms";
    std::printf("longest pause of the event loop during the flood: %lld ms\n",
                static_cast<long long>(longest));
}

// Alice logs off with Bob's chat still open and logs in again; the next message must land in the
// same single chat entry.
TEST_F(ChatSessionTest, LogoffWithOpenChatsThenANewLoginAndAMessage) {
    TCliProcess& bob = StartPartner(kBob);
    LoginAlice();
    bob.Write("send 100001 before\n");
    ASSERT_TRUE(WaitForUi([&] { return Frame(kBob) != nullptr; }));
    Host.Cv->Logoff();
    LoginAlice();
    WaitOnline(kBob);
    bob.Write("send 100001 after\n");
    ASSERT_TRUE(WaitForUi([&] { return Doc(Frame(kBob)).find("after") != std::string::npos; }));
    EXPECT_EQ(Windows->List().Count(), 1);
}

} // namespace
