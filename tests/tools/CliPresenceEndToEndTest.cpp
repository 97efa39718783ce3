// Presence, the contact list and offline messages between two accounts of the local service that
// list each other: one side is colvane-cli as a process, the other a client in this process.
#include "CliProcess.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"

#include "net/CvClient.h"
#include "platform/UiThread.h"
#include "support/Printers.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;
// The password contains non-ASCII bytes. The CLI receives it through the environment, while
// in-process clients get it after Utf8ToWide, so both paths must arrive at the same account
// password.
const char* const kPassword = "pw \xC3\xA4";

// Each test gets its own UI thread and local service, with Alice and Bob listing each other.
// BobEvents collects the event tags of Bob's in-process client.
class CliPresenceEndToEndTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TLocalService Service;
    std::vector<std::string> BobEvents;

    // The UI thread is installed in the constructor body and removed in the destructor body. The
    // destructor body runs before the members are destroyed, so the pointer is cleared while Ui
    // still exists.
    CliPresenceEndToEndTest() { TUiThread::Install(&Ui); }
    ~CliPresenceEndToEndTest() override { TUiThread::Install(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
    }

    // Points the CLI at the local directory port and gives it a fresh unused main port, so
    // consecutive runs do not collide. The command words come last.
    std::vector<std::string> CliArgs(uint32_t user, const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      std::to_string(user),
            "--port",      std::to_string(TTcpListener::UnusedPort())};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // The callbacks append short tags such as "list" or "online 100001" to events. events is
    // captured by reference, so it must outlive the returned client.
    std::unique_ptr<TCvClient> MakeClient(uint32_t user, std::vector<std::string>& events) {
        auto c = MakeServiceClient(Service, user, Utf8ToWide(kPassword));
        const auto id = [](const TCvContact& x) { return std::to_string(x.ID()); };
        c->OnReceiveContactList = [&events](TCvClient&) { events.push_back("list"); };
        c->OnContactOnline = [&events, id](TCvContact& x) { events.push_back("online " + id(x)); };
        c->OnContactOffline = [&events, id](TCvContact& x) { events.push_back("offline " + id(x)); };
        c->OnContactStatusChanged = [&events, id](TCvContact& x) { events.push_back("changed " + id(x)); };
        // An offline message is recorded with its sender and text; its time stamp is ignored.
        c->OnReceiveOfflineMessage = [&events](int32_t from, const std::string& text, TDateTime) {
            events.push_back("offline message " + std::to_string(from) + " " + text);
        };
        return c;
    }

    bool Has(const std::vector<std::string>& events, const std::string& e) {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

TEST_F(CliPresenceEndToEndTest, ContactsPrintsEveryGroupAndContact) {
    ASSERT_TRUE(Service.AddAccount(100003, kPassword, "Carol"));
    // Carol is added to Alice's list in a group named "Work", so two groups and two contacts must
    // be printed.
    ASSERT_TRUE(Service.Admin({"contact", std::to_string(kAlice), "100003", "Work"}));
    TCliProcess cli;
    ASSERT_TRUE(cli.Start(CliArgs(kAlice, {"contacts"}), kPassword));
    EXPECT_EQ(cli.Finish(20000), 0) << cli.Err();
    const std::vector<std::string> lines = cli.Lines();
    ASSERT_GE(lines.size(), 7u) << cli.Out();
    // lines[1] must already be a group line, so group lines come directly after the first line of
    // output.
    EXPECT_TRUE(lines[1].starts_with(R"({"event":"receiveContactGroup","group":)"));
    EXPECT_NE(cli.Out().find(R"("name":"Contacts","main":true})"), std::string::npos);
    EXPECT_NE(cli.Out().find(R"("name":"Work","main":false})"), std::string::npos);
    EXPECT_NE(cli.Out().find(R"({"event":"receiveContact","contact":100002,"type":1,"nickname":"Bob",)"),
              std::string::npos);
    EXPECT_NE(cli.Out().find(R"({"event":"receiveContact","contact":100003,"type":1,"nickname":"Carol",)"),
              std::string::npos);
    EXPECT_NE(cli.Out().find(R"({"event":"receiveContactList"})"), std::string::npos);
    // contacts ends on its own: the last line must be logoff with error 0.
    EXPECT_EQ(lines.back(), R"({"event":"logoff","error":0})");
}

TEST_F(CliPresenceEndToEndTest, ListenSeesLoginStatusChangeAndLogoffOfAContact) {
    std::unique_ptr<TCvClient> bob = MakeClient(kBob, BobEvents);
    // Bob logs in and fetches his list before Alice starts, so Alice's arrival reaches him as an
    // online event.
    ASSERT_TRUE(bob->Login());
    ASSERT_TRUE(bob->RequestContactList());
    ASSERT_TRUE(Ui.WaitUntil([&] { return Has(BobEvents, "list"); }, 5000));

    TCliProcess alice;
    ASSERT_TRUE(alice.Start(CliArgs(kAlice, {"listen"}), kPassword));
    // While an in-process client is alive, WaitForLine is given &Ui. The later waits in the
    // offline-message test, when no such client exists, leave it out.
    ASSERT_FALSE(alice.WaitForLine(R"({"event":"login")", 10000, &Ui).empty()) << alice.Err();
    // Bob sees Alice come online.
    EXPECT_TRUE(Ui.WaitUntil([&] { return Has(BobEvents, "online 100001"); }, 1000));
    // Alice's list shows Bob online; she then sees his status change and his log-off.
    const std::string listed = alice.WaitForLine(R"({"event":"receiveContact","contact":100002)", 5000, &Ui);
    // Bob logged in before Alice, so her list must already show him as online.
    EXPECT_NE(listed.find(R"("status":"online")"), std::string::npos) << listed;
    ASSERT_FALSE(alice.WaitForLine(R"({"event":"receiveContactList"})", 5000, &Ui).empty());

    // The away status with message "lunch" must reach Alice as status "away" together with its
    // awayMessage.
    bob->SetStatus(TCvContactStatus::csOnAway, "lunch");
    const std::string changed =
        alice.WaitForLine(R"({"event":"contactStatusChanged","contact":100002)", 1000, &Ui);
    EXPECT_NE(changed.find(R"("status":"away","awayMessage":"lunch")"), std::string::npos) << alice.Out();

    bob->Logoff();
    EXPECT_FALSE(alice.WaitForLine(R"({"event":"contactOffline","contact":100002)", 1000, &Ui).empty())
        << alice.Out();

    ASSERT_TRUE(bob->Login());
    bob->RequestContactList();
    EXPECT_FALSE(alice.WaitForLine(R"({"event":"contactOnline","contact":100002)", 1000, &Ui).empty())
        << alice.Out();
    // Bob's client must have logged at least three events before the list is cleared, so the
    // "offline 100001" check below sees only what follows.
    ASSERT_TRUE(Ui.WaitUntil([&] { return BobEvents.size() >= 3; }, 3000));

    // The input closes: Alice logs off, and Bob sees it.
    BobEvents.clear();
    // Closing the CLI's standard input ends listen. It logs off and must exit with 0 within 10 s.
    alice.CloseInput();
    EXPECT_EQ(alice.Finish(10000), 0);
    EXPECT_TRUE(Ui.WaitUntil([&] { return Has(BobEvents, "offline 100001"); }, 1000));
    bob->Logoff();
}

TEST_F(CliPresenceEndToEndTest, OfflineMessagesAreDeliveredOnceAndDeletedOnlyAfterDelivery) {
    std::vector<std::string> aliceEvents;
    std::unique_ptr<TCvClient> alice = MakeClient(kAlice, aliceEvents);
    ASSERT_TRUE(alice->Login());
    alice->RequestContactList();
    ASSERT_TRUE(Ui.WaitUntil([&] { return Has(aliceEvents, "list"); }, 5000));
    ASSERT_TRUE(alice->SendChatMessage(kBob, "while you were out"));
    ASSERT_TRUE(alice->SendChatMessage(kBob, "and one more <3"));
    // A queued count of 0 means Alice's client has handed both messages on, so logging off cannot
    // lose them.
    ASSERT_TRUE(Ui.WaitUntil([&] { return alice->QueuedMessageCount() == 0; }, 5000));
    alice->Logoff();

    // Bob's first client takes no offline messages: nothing is shown, so nothing is deleted.
    std::vector<std::string> first;
    std::unique_ptr<TCvClient> bob = MakeClient(kBob, first);
    // Without this callback, this client of Bob takes no offline messages, which is the state the
    // test needs to show that nothing is deleted before delivery.
    bob->OnReceiveOfflineMessage = nullptr;
    ASSERT_TRUE(bob->Login());
    bob->RequestContactList();
    ASSERT_TRUE(Ui.WaitUntil([&] { return Has(first, "list"); }, 5000));
    ASSERT_TRUE(bob->RequestOfflineMessages());
    // The service answers in order: once a list asked for after them is in, so are the messages.
    ASSERT_TRUE(bob->RequestContactList());
    // A count of two "list" events means the second list, which was requested after the offline
    // messages, has arrived.
    ASSERT_TRUE(Ui.WaitUntil([&] { return std::count(first.begin(), first.end(), "list") == 2; }, 5000));
    bob->Logoff();
    // The in-process Bob is logged off and destroyed before the CLI logs in as the same account.
    bob.reset();

    // At the next login through colvane-cli both arrive, once each.
    TCliProcess cli;
    // "--seconds 3" makes listen end by itself and print logoff. No &Ui is passed, since no
    // in-process client is left.
    ASSERT_TRUE(cli.Start(CliArgs(kBob, {"listen", "--seconds", "3"}), kPassword));
    EXPECT_FALSE(cli.WaitForLine(R"({"event":"logoff")", 20000).empty());
    EXPECT_EQ(cli.Finish(5000), 0) << cli.Err();
    const std::string out = cli.Out();
    const std::string one =
        R"({"event":"receiveOfflineMessage","contact":100001,"text":"while you were out",)";
    const std::string two = R"({"event":"receiveOfflineMessage","contact":100001,"text":"and one more <3",)";
    EXPECT_NE(out.find(one), std::string::npos) << out;
    // find equal to rfind means the first message text occurs exactly once.
    EXPECT_EQ(out.find(one), out.rfind(one));
    EXPECT_NE(out.find(two), std::string::npos) << out;

    // Shown, so deleted: the login after that brings nothing.
    TCliProcess again;
    ASSERT_TRUE(again.Start(CliArgs(kBob, {"listen", "--seconds", "2"}), kPassword));
    EXPECT_FALSE(again.WaitForLine(R"({"event":"logoff")", 20000).empty());
    EXPECT_EQ(again.Finish(5000), 0);
    // A second 2-second listen must print no offline message at all, because the first run's
    // delivery deleted them.
    EXPECT_EQ(again.Out().find("receiveOfflineMessage"), std::string::npos) << again.Out();
}

TEST_F(CliPresenceEndToEndTest, StatusAndSearch) {
    ASSERT_TRUE(
        Service.Admin({"profile", std::to_string(kBob), "--city", "Bern", "--birthday", "1980-02-03"}));
    TCliProcess search;
    ASSERT_TRUE(search.Start(CliArgs(kAlice, {"search", "--city", "Bern"}), kPassword));
    EXPECT_EQ(search.Finish(20000), 0) << search.Err();
    EXPECT_NE(search.Out().find(R"({"event":"searchContact","displayMax":1,"found":1})"), std::string::npos)
        << search.Out();
    EXPECT_NE(search.Out().find(R"("contact":100002,"nickname":"Bob",)"), std::string::npos);
    EXPECT_NE(search.Out().find(R"("city":"Bern","zip":"","country":"","birthday":"1980-02-03",)"),
              std::string::npos);
    // Bob is not logged in, so the result reports him as offline; lastMatch true marks the final
    // result line.
    EXPECT_NE(search.Out().find(R"("status":"offline","lastMatch":true})"), std::string::npos);

    TCliProcess status;
    // Setting dnd with a message must print the own statusChange and then a contactStatus line for
    // Bob.
    ASSERT_TRUE(status.Start(CliArgs(kAlice, {"status", "--set", "dnd", "--message", "busy"}), kPassword));
    EXPECT_EQ(status.Finish(20000), 0) << status.Err();
    EXPECT_NE(status.Out().find(R"({"event":"statusChange","status":"dnd"})"), std::string::npos)
        << status.Out();
    EXPECT_NE(status.Out().find(R"({"event":"contactStatus","contact":100002,"type":1,"nickname":"Bob",)"),
              std::string::npos);
}

} // namespace
