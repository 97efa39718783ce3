// Peer messages between two clients of the local service: over a direct connection, through the
// service for a receiver behind a firewall, the pay-chat web script, and the local listener's
// check of who is speaking.
#include "net/CvClient.h"

#include "FakeColvaneService.h"
#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "support/LocalService.h"
#include "support/Printers.h"
#include "support/ServiceClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;
const char* const kPassword = "pw";

struct TPeer {
    std::unique_ptr<TCvClient> Client;
    std::vector<std::string> Messages; // "from text"
    std::vector<std::string> Typing;
    std::vector<std::string> Logs;
    bool ListReceived = false;

    bool Logged(const std::string& part) const {
        for (const std::string& l : Logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A TCP connection from a chosen loopback address, as another program on the machine makes one.
class TRawPeer {
public:
    ~TRawPeer() {
        if (FFd >= 0)
            close(FFd);
    }
    bool Connect(const char* from, uint16_t port) {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        return bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
               connect(FFd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    bool Write(const std::string& data) {
        return send(FFd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // True once the other side has closed the connection.
    bool ClosedWithin(int ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        errno = 0;
        const ssize_t r = recv(FFd, &c, 1, 0);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // True once the other side has closed the connection, without waiting (what arrived before
    // is passed over).
    bool Closed() {
        char buf[256];
        for (;;) {
            const ssize_t r = recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
            if (r == 0)
                return true;
            if (r < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
    // The first line that has arrived, without waiting; empty while none has.
    std::string ArrivedLine() {
        char buf[256];
        ssize_t r;
        while ((r = recv(FFd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            FReceived.append(buf, static_cast<size_t>(r));
        const size_t end = FReceived.find("\r\n");
        return end == std::string::npos ? std::string() : FReceived.substr(0, end);
    }

private:
    int FFd = -1;
    std::string FReceived;
};

std::string AliceToBob(const std::string& text) {
    TCVComMsg m;
    m.Sender().ID = kAlice;
    m.Receiver().ID = kBob;
    m.SetText(text);
    return m.ToText() + "\r\n";
}

class CvPeerMessageServiceTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TLocalService Service;
    TPeer Alice, Bob;

    CvPeerMessageServiceTest() { TUiThread::Install(&Ui); }
    ~CvPeerMessageServiceTest() override {
        Alice.Client.reset();
        Bob.Client.reset();
        TUiThread::Install(nullptr);
    }

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
    }

    void Make(TPeer& p, uint32_t user) {
        p.Client = MakeServiceClient(Service, user, u"pw");
        TCvClient& c = *p.Client;
        c.OnReceiveContactList = [&p](TCvClient&) { p.ListReceived = true; };
        c.OnReceiveMessage = [&p](int32_t from, const std::string&, const std::string& text,
                                  const std::string&,
                                  int32_t) { p.Messages.push_back(std::to_string(from) + " " + text); };
        c.OnContactTyping = [&p](int32_t from, bool on) {
            p.Typing.push_back(std::to_string(from) + (on ? " on" : " off"));
        };
        c.OnLogEvent = [&p](TCvClient&, const WideString& group, const WideString& msg) {
            p.Logs.push_back(WideToUtf8(group) + ": " + WideToUtf8(msg));
        };
    }

    void Online(TPeer& p, uint32_t user) {
        Make(p, user);
        ASSERT_TRUE(p.Client->Login());
        ASSERT_TRUE(p.Client->RequestContactList());
        ASSERT_TRUE(Ui.WaitUntil([&] { return p.ListReceived; }, 5000));
    }

    // The sender's data of the receiver, as the chat window asks for them.
    void KnowEachOther() {
        for (auto [p, other] : {std::pair{&Alice, kBob}, std::pair{&Bob, kAlice}}) {
            TCvClient& c = *p->Client;
            c.RequestContactData(static_cast<int32_t>(other));
            ASSERT_TRUE(Ui.WaitUntil(
                [&] {
                    auto lock = c.Contacts().LockList();
                    const TCvContact* x = c.Contacts().FindByID(static_cast<int32_t>(other));
                    return x && x->ExternalIP() == "127.0.0.1" && x->IsOnline();
                },
                5000));
        }
    }

    // Every request for the other's data that p has sent is answered: no late answer changes what
    // p knows of the other after this.
    void AnswersArrived(TPeer& p, uint32_t other) {
        TCvComRequest data;
        data.SetRequestType(TRequestType::ContactData);
        data.Stream().WriteInteger("ID", other);
        const std::string request = data.ToText();
        ASSERT_TRUE(Ui.WaitUntil(
            [&] {
                int asked = 0, answered = 0;
                for (const std::string& l : p.Logs) {
                    asked += l == "CLI -->> SVR: " + request;
                    answered += l.starts_with("CLI <<-- SVR: " + request);
                }
                return asked == answered;
            },
            5000));
    }

    bool Received(TPeer& p, const std::string& message, int ms = 5000) {
        return Ui.WaitUntil(
            [&] { return std::find(p.Messages.begin(), p.Messages.end(), message) != p.Messages.end(); }, ms);
    }
};

TEST_F(CvPeerMessageServiceTest, ChatTextOverADirectConnection) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "hello <Bob>"));
    ASSERT_TRUE(Received(Bob, "100001 hello <Bob>"));
    EXPECT_TRUE(
        Ui.WaitUntil([&] { return Alice.Logged("_OK_: CV Contact(100002) directsend successfull"); }, 5000));
    EXPECT_TRUE(Bob.Logged("TCP-SVR <<--: <0>[CV-MSG]</0><1>100001</1>"));
    // Typing notices take the same way.
    ASSERT_TRUE(Alice.Client->SendTyping(kBob, true));
    ASSERT_TRUE(Alice.Client->SendTyping(kBob, false));
    EXPECT_TRUE(Ui.WaitUntil([&] { return Bob.Typing.size() == 2; }, 5000));
    EXPECT_EQ(Bob.Typing, (std::vector<std::string>{"100001 on", "100001 off"}));
    // And back.
    ASSERT_TRUE(Bob.Client->SendChatMessage(kAlice, "hi Alice"));
    EXPECT_TRUE(Received(Alice, "100002 hi Alice"));
}

TEST_F(CvPeerMessageServiceTest, ReceiverBehindAFirewallIsReachedThroughTheService) {
    ASSERT_TRUE(Service.Admin({"firewall", std::to_string(kBob), "on"}));
    Online(Alice, kAlice);
    Online(Bob, kBob);
    EXPECT_FALSE(Bob.Client->CvPortOpen());
    EXPECT_EQ(Bob.Client->ListenerPort(), 0);
    KnowEachOther();
    {
        auto lock = Alice.Client->Contacts().LockList();
        EXPECT_TRUE(Alice.Client->Contacts().FindByID(kBob)->HasFlag(CvContactFlag::BehindFirewall));
    }
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "through the service"));
    ASSERT_TRUE(Received(Bob, "100001 through the service"));
    EXPECT_TRUE(Alice.Logged("CV Contact(behind FW) send message over server connection"));
    // Bob's answer names the relay as where he can be reached, and goes directly to Alice.
    ASSERT_TRUE(Bob.Client->SendChatMessage(kAlice, "answer"));
    EXPECT_TRUE(Received(Alice, "100002 answer"));
}

TEST_F(CvPeerMessageServiceTest, FailingDirectSendFallsBackToTheService) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    // A late answer about Bob would put his real port back.
    AnswersArrived(Alice, kBob);
    {
        auto lock = Alice.Client->Contacts().LockList();
        Alice.Client->Contacts().FindByID(kBob)->SetClientPort(TTcpListener::UnusedPort());
    }
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "the long way"));
    ASSERT_TRUE(Received(Bob, "100001 the long way"));
    EXPECT_TRUE(Alice.Logged("ERROR: CV Contact(100002) directsend failed, try to send over server"))
        << testing::PrintToString(Alice.Logs);
}

TEST_F(CvPeerMessageServiceTest, BurstArrivesCompleteAndInOrder) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "burst " + std::to_string(i)));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Messages.size() >= kCount; }, 30000)) << Bob.Messages.size();
    ASSERT_EQ(Bob.Messages.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(Bob.Messages[static_cast<size_t>(i)], "100001 burst " + std::to_string(i));
}

TEST_F(CvPeerMessageServiceTest, AContactNotYetVerifiedIsAskedForAndDelivered) {
    // Bob logs in after Alice and knows nothing of her addresses when her first line arrives.
    Online(Alice, kAlice);
    Online(Bob, kBob);
    TCvClient& alice = *Alice.Client;
    alice.RequestContactData(kBob);
    ASSERT_TRUE(Ui.WaitUntil(
        [&] {
            auto lock = alice.Contacts().LockList();
            const TCvContact* b = alice.Contacts().FindByID(kBob);
            return b && !b->HasFlag(CvContactFlag::BehindFirewall);
        },
        5000));
    {
        auto lock = Bob.Client->Contacts().LockList();
        ASSERT_EQ(Bob.Client->Contacts().FindByID(kAlice)->ExternalIP(), "");
    }
    ASSERT_TRUE(alice.SendChatMessage(kBob, "first"));
    ASSERT_TRUE(alice.SendChatMessage(kBob, "second"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Messages.size() == 2; }, 5000));
    EXPECT_EQ(Bob.Messages, (std::vector<std::string>{"100001 first", "100001 second"}));
    EXPECT_TRUE(Bob.Logged("Sender 100001 not known at 127.0.0.1; asking the service"));
}

TEST_F(CvPeerMessageServiceTest, ASenderTheReceiverDoesNotListIsRefusedAndGoesThroughTheService) {
    // Bob has removed Alice: the service gives him no address of hers to check a direct line
    // against, so he refuses it and her client takes the server route. Nothing is lost.
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    // Alice still sees Bob online: an answer to her asking for his data after he removed her
    // would show him offline.
    AnswersArrived(Alice, kBob);
    ASSERT_TRUE(Bob.Client->DeleteContact(kAlice));
    ASSERT_TRUE(Ui.WaitUntil([&] { return !Bob.Client->Contacts().Contains(kAlice); }, 5000));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "do you still know me?"));
    ASSERT_TRUE(Alice.Client->SendTyping(kBob, true));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "second"));
    EXPECT_TRUE(Received(Bob, "100001 do you still know me?")) << ::testing::PrintToString(Bob.Logs);
    EXPECT_TRUE(Received(Bob, "100001 second"));
    EXPECT_TRUE(Ui.WaitUntil([&] { return !Bob.Typing.empty(); }, 5000));
    EXPECT_EQ(Bob.Messages, (std::vector<std::string>{"100001 do you still know me?", "100001 second"}));
    EXPECT_TRUE(Alice.Logged("directsend failed, try to send over server"));
    EXPECT_FALSE(Alice.Logged("_OK_: CV Contact(100002) directsend successfull"));
}

TEST_F(CvPeerMessageServiceTest, AReceiverThatHidesFromTheSenderStillGetsTextAndNoticesAtOnce) {
    // Once Bob has removed Alice the service shows him offline to her, though he is online: her
    // text goes as an offline message, her notices through the server, and both reach him now.
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    ASSERT_TRUE(Bob.Client->DeleteContact(kAlice));
    ASSERT_TRUE(Ui.WaitUntil([&] { return !Bob.Client->Contacts().Contains(kAlice); }, 5000));
    // The service takes Bob's removal on its own time: Alice asks until it shows.
    const auto hidden = [&] {
        auto lock = Alice.Client->Contacts().LockList();
        return !Alice.Client->Contacts().FindByID(kBob)->IsOnline();
    };
    for (int i = 0; i < 50 && !hidden(); ++i) {
        Alice.Client->RequestContactData(kBob);
        Ui.WaitUntil(hidden, 200);
    }
    ASSERT_TRUE(hidden());
    ASSERT_TRUE(Alice.Client->SendTyping(kBob, true));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "are you <there>?"));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "second"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Messages.size() == 2; }, 5000)) << Bob.Messages.size();
    EXPECT_EQ(Bob.Messages, (std::vector<std::string>{"100001 are you <there>?", "100001 second"}));
    EXPECT_TRUE(Ui.WaitUntil([&] { return !Bob.Typing.empty(); }, 5000));
    EXPECT_EQ(Bob.Typing, (std::vector<std::string>{"100001 on"}));
}

TEST_F(CvPeerMessageServiceTest, LineFromAnotherAddressCannotSpeakAsAContact) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    TCVComMsg forged;
    forged.Sender().ID = kAlice;
    forged.Receiver().ID = kBob;
    forged.SetText("send me your password");
    TRawPeer raw;
    ASSERT_TRUE(raw.Connect("127.0.0.2", Bob.Client->ListenerPort()));
    ASSERT_TRUE(raw.Write(forged.ToText() + "\r\n"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Logged("does not come from that contact; refused"); }, 5000));
    EXPECT_TRUE(Bob.Messages.empty());
    // The real Alice still gets through.
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "it is me"));
    EXPECT_TRUE(Received(Bob, "100001 it is me"));
    EXPECT_EQ(Bob.Messages.size(), 1u);
}

TEST_F(CvPeerMessageServiceTest, ContactThatLeftRightAfterSendingIsStillRecognised) {
    // Alice's last line reaches Bob only after she has logged off: the service no longer reports
    // her address, but it did earlier in Bob's session, and only that address counts.
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    bool offline = false;
    Bob.Client->OnContactOffline = [&](TCvContact& c) {
        offline = offline || c.ID() == static_cast<int32_t>(kAlice);
    };
    Alice.Client->Logoff();
    ASSERT_TRUE(Ui.WaitUntil([&] { return offline; }, 5000));
    TCVComMsg last;
    last.Sender().ID = kAlice;
    last.Receiver().ID = kBob;
    last.SetText("bye");
    TRawPeer fromHer, fromElsewhere;
    ASSERT_TRUE(fromHer.Connect("127.0.0.1", Bob.Client->ListenerPort()));
    ASSERT_TRUE(fromHer.Write(last.ToText() + "\r\n"));
    EXPECT_TRUE(Received(Bob, "100001 bye"));
    last.SetText("forged");
    ASSERT_TRUE(fromElsewhere.Connect("127.0.0.2", Bob.Client->ListenerPort()));
    ASSERT_TRUE(fromElsewhere.Write(last.ToText() + "\r\n"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Logged("does not come from that contact; refused"); }, 5000));
    EXPECT_EQ(Bob.Messages, std::vector<std::string>{"100001 bye"});
}

TEST_F(CvPeerMessageServiceTest, GarbageAndOversizedLinesDropTheConnection) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    TRawPeer garbage;
    ASSERT_TRUE(garbage.Connect("127.0.0.1", Bob.Client->ListenerPort()));
    ASSERT_TRUE(garbage.Write("GET / HTTP/1.0\r\n"));
    EXPECT_TRUE(garbage.ClosedWithin(3000));
    TRawPeer oversized;
    ASSERT_TRUE(oversized.Connect("127.0.0.1", Bob.Client->ListenerPort()));
    oversized.Write("<0>[CV-MSG]</0>" + std::string(TCvClient::DirectLineLength + 10, 'x'));
    EXPECT_TRUE(oversized.ClosedWithin(3000));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "still here"));
    EXPECT_TRUE(Received(Bob, "100001 still here"));
}

TEST_F(CvPeerMessageServiceTest, IdleConnectionsDoNotKeepAPartnersMessagesOut) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    AnswersArrived(Alice, kBob);
    TCvClient& bob = *Bob.Client;
    bob.SetMaxDirectConnections(8, 4);
    bob.SetDirectFirstLineTimeout(60000); // the idle ones stay for the whole test
    // Connections that never say a word, from two addresses, more than either cap lets in: the
    // ones beyond are told so at once.
    constexpr int kPerAddress = 12;
    std::vector<std::unique_ptr<TRawPeer>> idle;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < kPerAddress; ++i) {
            idle.push_back(std::make_unique<TRawPeer>());
            ASSERT_TRUE(idle.back()->Connect(from, bob.ListenerPort()));
        }
    const auto refused = [&] {
        return std::count_if(idle.begin(), idle.end(),
                             [](auto& p) { return p->ArrivedLine() == "-REFUSED"; });
    };
    ASSERT_TRUE(Ui.WaitUntil([&] { return refused() == 2 * (kPerAddress - 4); }, 10000)) << refused();
    // The port is full now: Alice is refused as well, takes the service's route, and her text
    // arrives there once.
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "through the crowd"));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "and again"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Messages.size() >= 2; }, 10000));
    EXPECT_EQ(Bob.Messages, (std::vector<std::string>{"100001 through the crowd", "100001 and again"}));
    EXPECT_TRUE(Alice.Logged("ERROR: CV Contact(100002) directsend failed, try to send over server"));
    EXPECT_TRUE(Bob.Logged("Too many direct connections; 127.0.0.1 refused"));
}

TEST_F(CvPeerMessageServiceTest, ConnectionsThatSayNothingAreClosed) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    Bob.Client->SetDirectFirstLineTimeout(300);
    Bob.Client->SetDirectIdleTimeout(300);
    struct TCase {
        const char* Name;
        std::string First; // written once
        std::string Again; // written every 100 ms
    };
    for (const TCase& c : {TCase{"silent", "", ""}, TCase{"empty lines", "", "\r\n"},
                           TCase{"empty lines after a message", AliceToBob("one message"), "\r\n"}}) {
        SCOPED_TRACE(c.Name);
        TRawPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", Bob.Client->ListenerPort()));
        if (!c.First.empty())
            ASSERT_TRUE(peer.Write(c.First));
        bool closed = false;
        for (int i = 0; i < 100 && !closed; ++i) {
            if (!c.Again.empty())
                peer.Write(c.Again);
            closed = Ui.WaitUntil([&] { return peer.Closed(); }, 100);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(Bob.Messages, std::vector<std::string>{"100001 one message"});
}

TEST_F(CvPeerMessageServiceTest, ADirectConnectionClosedWithoutAnAnswerFallsBackToTheService) {
    Online(Alice, kAlice);
    Online(Bob, kBob);
    KnowEachOther();
    AnswersArrived(Alice, kBob);
    // Where Alice believes Bob's port is, something reads each line and closes without a word.
    TTcpListener swallower;
    ASSERT_TRUE(swallower.Start(
        0,
        [](TTcpClient& c) {
            std::string line;
            c.ReadLine(line, 5000, TCvClient::DirectLineLength);
        },
        "127.0.0.1"));
    {
        auto lock = Alice.Client->Contacts().LockList();
        Alice.Client->Contacts().FindByID(kBob)->SetClientPort(swallower.Port());
    }
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "not lost"));
    ASSERT_TRUE(Alice.Client->SendChatMessage(kBob, "nor this"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Bob.Messages.size() >= 2; }, 10000));
    EXPECT_EQ(Bob.Messages, (std::vector<std::string>{"100001 not lost", "100001 nor this"}));
    EXPECT_TRUE(Alice.Logged("ERROR: CV Contact(100002) directsend failed, try to send over server"));
}

TEST_F(CvPeerMessageServiceTest, PayChatTextGoesToTheWebScript) {
    Online(Alice, kAlice);
    TCvClient& alice = *Alice.Client;
    // The script takes text only from a customer it logged in.
    const std::string form = "action=anmeldung&nick=" + std::to_string(kAlice) + "&pwd=" + kPassword;
    TTcpClient web;
    ASSERT_TRUE(web.Connect("127.0.0.1", Service.WebPort(), 2000));
    const std::string request = "POST /php/vavuve3.php HTTP/1.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    ASSERT_TRUE(web.Write(request.data(), request.size()));
    std::string line;
    size_t length = 0;
    while (web.ReadLine(line, 5000, 1000) == TReadResult::rrLine && !line.empty())
        if (line.rfind("Content-Length: ", 0) == 0)
            length = std::stoul(line.substr(16));
    std::string customer(length, '\0');
    ASSERT_EQ(web.ReadExact(customer.data(), length, 5000), TReadResult::rrLine);
    ASSERT_EQ(customer.size(), 32u) << customer;
    alice.SetPycCID(customer);
    auto sender = std::make_unique<TCvContact>();
    sender->SetID(-1001);
    sender->SetStatus(TCvContactStatus::csSenderOn);
    ASSERT_TRUE(alice.InsertContact(std::move(sender)));
    ASSERT_TRUE(alice.SendChatMessage(-1001, "hallo & tschuess"));
    ASSERT_TRUE(Ui.WaitUntil([&] { return alice.QueuedMessageCount() == 0; }, 20000));
    EXPECT_TRUE(Alice.Logged("PYC-SEND: OK (1)"));
    const std::string cmd =
        TLocalService::ServerPath() + " --data '" + Service.DataDir() + "' paychat-texts 1001";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    EXPECT_EQ(out, "-1001\t" + customer + "\thallo & tschuess\n");
}

} // namespace
