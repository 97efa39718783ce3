// colvane-cli's sending and editing commands against the local service, with the other side a
// client in this process.
#include "CliProcess.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"

#include "net/CvClient.h"
#include "platform/UiThread.h"
#include "support/Printers.h"
#include "tools/CliOptions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;
const char* const kPassword = "pw";

TEST(CliSessionLine, CommandsAndFreeText) {
    struct Case {
        const char* Line;
        const char* Command;
        std::vector<std::string> Args;
        std::map<std::string, std::string> Options;
    };
    for (const Case& c : {
             Case{"send 100002 hello  \"you\" there\r", "send", {"100002", "hello  \"you\" there"}, {}},
             Case{"  send 5   x", "send", {"5", "x"}, {}},
             Case{"status away gone fishing", "status", {"away", "gone fishing"}, {}},
             Case{"status online", "status", {"online"}, {}},
             Case{"peer 7 20", "peer", {"7", "20"}, {}},
             Case{"peer 7 40 a b|c", "peer", {"7", "40", "a b|c"}, {}},
             Case{"typing 7 off", "typing", {"7", "off"}, {}},
             Case{"add-contact 9 --nick \"Anna B\" --group 3",
                  "add-contact",
                  {"9"},
                  {{"nick", "Anna B"}, {"group", "3"}}},
             Case{"add-group \"Best friends\" --main", "add-group", {"Best friends"}, {{"main", "1"}}},
             Case{"quit", "quit", {}, {}},
         }) {
        TCliOptions o;
        std::string error;
        ASSERT_TRUE(ParseSessionLine(c.Line, o, error)) << c.Line << ": " << error;
        EXPECT_EQ(o.Command, c.Command) << c.Line;
        EXPECT_EQ(o.Args, c.Args) << c.Line;
        EXPECT_EQ(o.CommandOptions, c.Options) << c.Line;
    }
    for (const char* bad : {"", "send 5", "send", "typing 5", "listen", "login", "bogus 1", "quit now",
                            "ignore 1 2", "add-contact 1 --colour red", "add-contact 1 --nick"}) {
        TCliOptions o;
        std::string error;
        EXPECT_FALSE(ParseSessionLine(bad, o, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

class CliMessagingEndToEndTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TLocalService Service;
    std::unique_ptr<TCvClient> Bob;
    std::vector<std::string> BobEvents;
    bool BobList = false;

    CliMessagingEndToEndTest() { TUiThread::Install(&Ui); }
    ~CliMessagingEndToEndTest() override {
        Bob.reset();
        TUiThread::Install(nullptr);
    }

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddAccount(kAlice, kPassword, "Alice"));
        ASSERT_TRUE(Service.AddAccount(kBob, kPassword, "Bob"));
        ASSERT_TRUE(Service.AddAccount(100003, kPassword, "Carol"));
        ASSERT_TRUE(Service.Admin({"contact", std::to_string(kAlice), std::to_string(kBob)}));
        ASSERT_TRUE(Service.Admin({"contact", std::to_string(kBob), std::to_string(kAlice)}));
        Bob = MakeServiceClient(Service, kBob, u"pw");
        Bob->OnReceiveContactList = [this](TCvClient&) { BobList = true; };
        Bob->OnReceiveMessage = [this](int32_t from, const std::string&, const std::string& text,
                                       const std::string&, int32_t) {
            BobEvents.push_back("message " + std::to_string(from) + " " + text);
        };
        Bob->OnContactTyping = [this](int32_t from, bool on) {
            BobEvents.push_back("typing " + std::to_string(from) + (on ? " on" : " off"));
        };
        Bob->OnCallRequest = [this](int32_t from) { BobEvents.push_back("call " + std::to_string(from)); };
        Bob->OnContactStatusChanged = [this](TCvContact& c) {
            BobEvents.push_back("status " + std::to_string(c.ID()) + " " +
                                std::to_string(static_cast<int>(c.Status())) + " " +
                                WideToUtf8(c.AwayMessage()));
        };
        ASSERT_TRUE(Bob->Login());
        Bob->RequestContactList();
        ASSERT_TRUE(Ui.WaitUntil([&] { return BobList; }, 5000));
    }

    std::vector<std::string> Args(const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      std::to_string(kAlice),
            "--port",      std::to_string(TTcpListener::UnusedPort())};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // Runs a command to its end while this process keeps handling Bob's events.
    TCliProcess& Run(TCliProcess& cli, const std::vector<std::string>& command) {
        EXPECT_TRUE(cli.Start(Args(command), kPassword));
        EXPECT_FALSE(cli.WaitForLine(R"({"event":"logoff")", 20000, &Ui).empty()) << cli.Out() << cli.Err();
        return cli;
    }

    bool BobGot(const std::string& event) {
        return Ui.WaitUntil(
            [&] { return std::find(BobEvents.begin(), BobEvents.end(), event) != BobEvents.end(); }, 10000);
    }

    // A session of Alice that has its contact list.
    bool StartSession(TCliProcess& cli, const char* command = "session") {
        return cli.Start(Args({command}), kPassword) &&
               !cli.WaitForLine(R"({"event":"receiveContactList"})", 20000, &Ui).empty();
    }

    static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.starts_with(prefix); }));
    }
};

TEST_F(CliMessagingEndToEndTest, SendTypingAndAnyPeerMessage) {
    TCliProcess send;
    Run(send, {"send", "100002", "hallo Bob \xC3\xA4 \xF0\x9F\x98\x80"});
    EXPECT_EQ(send.Finish(5000), 0) << send.Err();
    EXPECT_NE(send.Out().find(R"({"event":"messageSent","contact":100002})"), std::string::npos);
    // Windows-1252 on the wire; the emoji outside it as a numeric reference, not "?".
    EXPECT_TRUE(BobGot("message 100001 hallo Bob \xE4 &#128512;"));

    TCliProcess typing;
    Run(typing, {"typing", "100002", "on"});
    EXPECT_EQ(typing.Finish(5000), 0);
    EXPECT_TRUE(BobGot("typing 100001 on"));

    TCliProcess call;
    Run(call, {"peer", "100002", std::to_string(static_cast<int>(TPeerMsg::CallRequest))});
    EXPECT_EQ(call.Finish(5000), 0);
    EXPECT_TRUE(BobGot("call 100001"));

    TCliProcess stranger;
    Run(stranger, {"send", "100003", "not listed"});
    EXPECT_EQ(stranger.Finish(5000), 1);
}

TEST_F(CliMessagingEndToEndTest, ListenShowsEveryReceivedPeerMessage) {
    TCliProcess listen;
    ASSERT_TRUE(listen.Start(Args({"listen"}), kPassword));
    ASSERT_FALSE(listen.WaitForLine(R"({"event":"receiveContactList"})", 10000, &Ui).empty());
    Ui.WaitUntil(
        [&] {
            auto lock = Bob->Contacts().LockList();
            const TCvContact* a = Bob->Contacts().FindByID(kAlice);
            return a && a->IsOnline() && !a->HasFlag(CvContactFlag::BehindFirewall);
        },
        5000);
    ASSERT_TRUE(Bob->SendChatMessage(kAlice, "are you there?"));
    ASSERT_TRUE(Bob->SendTyping(kAlice, true));
    ASSERT_TRUE(Bob->RequestCam(kAlice));
    EXPECT_FALSE(
        listen
            .WaitForLine(R"({"event":"receiveMessage","contact":100002,"name":"Bob","text":"are you there?")",
                         5000, &Ui)
            .empty())
        << listen.Out();
    EXPECT_FALSE(
        listen.WaitForLine(R"({"event":"contactTyping","contact":100002,"typing":true})", 5000, &Ui).empty());
    EXPECT_FALSE(listen.WaitForLine(R"({"event":"camRequest","contact":100002})", 5000, &Ui).empty());
    EXPECT_EQ(listen.Finish(10000), 0);
}

TEST_F(CliMessagingEndToEndTest, EditingTheBuddyList) {
    TCliProcess group, add, contacts, remove, after, ignore;
    Run(group, {"add-group", "Friends"});
    EXPECT_EQ(group.Finish(5000), 0) << group.Err();
    EXPECT_NE(group.Out().find(R"("name":"Friends","main":false})"), std::string::npos) << group.Out();
    Run(add, {"add-contact", "100003", "--nick", "Caro"});
    EXPECT_EQ(add.Finish(5000), 0) << add.Err();
    Run(contacts, {"contacts"});
    EXPECT_EQ(contacts.Finish(5000), 0);
    EXPECT_NE(
        contacts.Out().find(R"({"event":"receiveContact","contact":100003,"type":1,"nickname":"Caro",)"),
        std::string::npos)
        << contacts.Out();
    EXPECT_NE(contacts.Out().find(R"("name":"Friends")"), std::string::npos);
    Run(remove, {"delete-contact", "100003"});
    EXPECT_EQ(remove.Finish(5000), 0);
    Run(after, {"contacts"});
    EXPECT_EQ(after.Finish(5000), 0);
    EXPECT_EQ(after.Out().find(R"("contact":100003)"), std::string::npos) << after.Out();

    // Ignoring tells the other side, and the service keeps the other's text away.
    Run(ignore, {"ignore", "100002"});
    EXPECT_EQ(ignore.Finish(5000), 0);
    EXPECT_TRUE(Ui.WaitUntil([&] { return Bob->IsIgnoredBy(kAlice); }, 5000));
}

TEST_F(CliMessagingEndToEndTest, CommandsAreAnsweredAndReachThePartner) {
    TCliProcess alice;
    ASSERT_TRUE(StartSession(alice)) << alice.Err();
    const std::string ok = R"({"event":"answer","command":)";

    alice.Write("send 100002 hello  \"Bob\" \xC3\xA4\n");
    EXPECT_EQ(alice.WaitForLine(ok, 10000, &Ui), ok + R"("send","ok":true})");
    EXPECT_TRUE(BobGot("message 100001 hello  \"Bob\" \xE4"));

    alice.Write("typing 100002 on\npeer 100002 20\n");
    EXPECT_TRUE(BobGot("typing 100001 on"));
    EXPECT_TRUE(BobGot("call 100001"));

    // The status holds while the session runs, with its message.
    alice.Write("status away gone fishing\n");
    alice.WaitForLine(ok, 10000, &Ui);
    alice.WaitForLine(ok, 10000, &Ui);
    EXPECT_EQ(alice.WaitForLine(ok, 10000, &Ui), ok + R"("status","ok":true})");
    EXPECT_TRUE(BobGot("status 100001 5 gone fishing")) << ::testing::PrintToString(BobEvents);

    // Refusals answer with the reason and the session goes on.
    alice.Write("bogus\nsend 100077 to nobody\nstatus sleepy\n");
    EXPECT_NE(alice.WaitForLine(ok, 10000, &Ui).find(R"("ok":false,"error":"unknown command bogus")"),
              std::string::npos);
    EXPECT_NE(alice.WaitForLine(ok, 10000, &Ui).find(R"("ok":false,"error":"100077 is no contact")"),
              std::string::npos);
    EXPECT_NE(alice.WaitForLine(ok, 10000, &Ui).find(R"("ok":false)"), std::string::npos);

    // Events keep arriving between commands.
    ASSERT_TRUE(Bob->SendChatMessage(kAlice, "still there?"));
    EXPECT_FALSE(
        alice
            .WaitForLine(R"({"event":"receiveMessage","contact":100002,"name":"Bob","text":"still there?")",
                         10000, &Ui)
            .empty())
        << alice.Out();

    alice.Write("quit\n");
    EXPECT_EQ(alice.WaitForLine(ok, 10000, &Ui), ok + R"("quit","ok":true})");
    EXPECT_EQ(alice.Finish(10000), 0) << alice.Err();
    EXPECT_EQ(Count(alice.Lines(), R"({"event":"logoff")"), 1);
}

TEST_F(CliMessagingEndToEndTest, ALostConnectionEndsTheSessionWithOneLogoffAndAnError) {
    TCliProcess alice;
    ASSERT_TRUE(StartSession(alice)) << alice.Err();
    Bob.reset();
    Service.Kill();
    EXPECT_FALSE(alice.WaitForLine(R"({"event":"logoff")", 20000, &Ui).empty()) << alice.Out();
    const int code = alice.Finish(10000);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_EQ(Count(alice.Lines(), R"({"event":"logoff")"), 1) << alice.Out();
}

TEST_F(CliMessagingEndToEndTest, ListenAlsoFailsAfterALostConnection) {
    TCliProcess alice;
    const std::vector<std::string> args = {
        "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
        "--user",      std::to_string(kAlice),
        "--port",      std::to_string(TTcpListener::UnusedPort()),
        "listen"};
    ASSERT_TRUE(alice.Start(args, kPassword));
    ASSERT_FALSE(alice.WaitForLine(R"({"event":"receiveContactList"})", 20000, &Ui).empty());
    Bob.reset();
    Service.Kill();
    EXPECT_FALSE(alice.WaitForLine(R"({"event":"logoff")", 20000, &Ui).empty()) << alice.Out();
    EXPECT_EQ(alice.Finish(20000), 3);
    EXPECT_EQ(Count(alice.Lines(), R"({"event":"logoff")"), 1) << alice.Out();
}

} // namespace
