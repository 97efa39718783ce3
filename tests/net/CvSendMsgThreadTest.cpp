// The sending thread's routes against the scripted service: what reaches the server connection
// for an offline receiver and for one behind a firewall, and what a log-off does to a full queue.
#include "net/CvSendMsgThread.h"

#include "FakeColvaneService.h"
#include "net/CvClient.h"
#include "platform/SyncObjects.h"
#include "platform/UiThread.h"
#include "support/Printers.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace {

// The logged-in user's ID; sent messages must name it as sender and stored offline messages as
// FromID.
constexpr uint32_t kUser = 4711;

// The opening of every request line of that type.
std::string RequestHead(TRequestType type) {
    // A request holding only its type serializes to the text that fuller requests of that type
    // start with, which Lines matches with starts_with.
    TCvComRequest r;
    r.SetRequestType(type);
    return r.ToText();
}

std::string ListLine() {
    // Contact 5 offline, 6 online (its data follow), main group 1.
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactList);
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{{"GroupCount", "1"},
                                                                               {"GI_0", "1"},
                                                                               {"GR_0", "1"},
                                                                               {"ConCount", "2"},
                                                                               {"CI_0", "5"},
                                                                               {"CS_0", "0"},
                                                                               {"CI_1", "6"},
                                                                               {"CS_1", "1"}})
        r.Stream().WriteString(n, v);
    return r.ToText();
}

// Contact data for one contact: client address, relay server address and port, and the flag bFW
// that the tests set to "1" or "0".
std::string DataLine(int id, const std::string& firewall) {
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactData);
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{{"ID", std::to_string(id)},
                                                                               {"CIP", "127.0.0.1"},
                                                                               {"SIP", "relay.example"},
                                                                               {"SPO", "9111"},
                                                                               {"OS", "1"},
                                                                               {"bFW", firewall}})
        r.Stream().WriteString(n, v);
    return r.ToText();
}

class CvSendMsgThreadTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TFakeColvaneService Service;
    std::unique_ptr<TCvClient> Client;

    // The user-interface thread is installed before SetUp builds the client, and the destructor
    // drops the client before uninstalling it, so the client exists only while the thread is
    // installed.
    CvSendMsgThreadTest() { TUiThread::Install(&Ui); }
    ~CvSendMsgThreadTest() override {
        Client.reset();
        TUiThread::Install(nullptr);
    }

    // Logs in against the fake service, then feeds the contact list so contacts 5 and 6 are known
    // before any send.
    void SetUp() override {
        Client = std::make_unique<TCvClient>();
        Client->SetServiceConfig(Service.Config());
        Client->SetUserID(kUser);
        Client->SetPassword(u"pw");
        Client->SetConnectTimeout(2000);
        // A port free at this moment for the client's own main port.
        Client->SetCvPort(TTcpListener::UnusedPort());
        ASSERT_TRUE(Client->Login());
        Client->HandleServerRecord(ListLine());
    }

    // Polls the service's recorded communication lines until at least atLeast of them start with
    // prefix or ms passes; on timeout it returns what it found, so callers check the count
    // themselves.
    std::vector<std::string> Lines(const std::string& prefix, size_t atLeast, int ms = 5000) {
        std::vector<std::string> out;
        Ui.WaitUntil(
            [&] {
                // Rebuilt from a fresh copy on every poll, so no line is counted twice.
                out.clear();
                for (const std::string& l : Service.CommLines())
                    if (l.starts_with(prefix))
                        out.push_back(l);
                return out.size() >= atLeast;
            },
            ms);
        return out;
    }
};

TEST_F(CvSendMsgThreadTest, OfflineReceiverGetsAnOfflineMessage) {
    // Contact 5 is offline in the list, so the message is stored on the server rather than
    // delivered.
    EXPECT_TRUE(Client->SendChatMessage(5, "see you <soon>"));
    EXPECT_TRUE(Client->SendTyping(5, true));
    const std::vector<std::string> stored = Lines(RequestHead(TRequestType::StoreOfflineMessage), 1);
    ASSERT_EQ(stored.size(), 1u);
    TCvComRequest r;
    r.FromText(stored[0]);
    EXPECT_EQ(r.Stream().ReadString("FromID", ""), "4711");
    EXPECT_EQ(r.Stream().ReadString("ToID", ""), "5");
    // Angle brackets arrive as "&lt" and "&gt", without semicolons.
    EXPECT_EQ(r.Stream().ReadString("Txt", ""), "see you &ltsoon&gt");
    // A notice is nothing to store: it goes through the server, which hands it over only when the
    // receiver is online after all (hidden from this user).
    const std::vector<std::string> notices = Lines("<0>[CV-MSG]</0>", 1);
    ASSERT_EQ(notices.size(), 1u);
    TCVComMsg typing;
    typing.FromText(notices[0]);
    EXPECT_EQ(typing.Type(), TPeerMsg::TypingStarted);
    EXPECT_EQ(typing.Receiver().ID, 5);
    // Still one stored message after the notice went out: the typing notice was not stored.
    EXPECT_EQ(Lines(RequestHead(TRequestType::StoreOfflineMessage), 1).size(), 1u);
    // Not a contact: nothing is queued.
    EXPECT_FALSE(Client->SendChatMessage(77, "nobody"));
}

TEST_F(CvSendMsgThreadTest, ReceiverBehindAFirewallIsReachedOverTheServer) {
    // Contact 6 is online and flagged behind a firewall, so the message travels over its relay
    // server.
    Client->HandleServerRecord(DataLine(6, "1"));
    ASSERT_TRUE(Client->SendChatMessage(6, "via server"));
    const std::vector<std::string> sent = Lines("<0>[CV-MSG]</0>", 1);
    ASSERT_EQ(sent.size(), 1u);
    TCVComMsg m;
    m.FromText(sent[0]);
    EXPECT_EQ(m.Text(), "via server");
    EXPECT_EQ(m.Sender().ID, 4711);
    EXPECT_EQ(m.Receiver().ID, 6);
    // Receiver address and port come from the contact data's SIP and SPO fields, not from its
    // client address.
    EXPECT_EQ(m.Receiver().Address, "relay.example");
    EXPECT_EQ(m.Receiver().Port, 9111);
    EXPECT_TRUE(m.Receiver().BehindFirewall);
    // The own side: the port is open, so the sender names its internet address and main port.
    EXPECT_EQ(m.Sender().Address, "198.51.100.7");
    EXPECT_EQ(m.Sender().Port, Client->CvPort());
}

TEST_F(CvSendMsgThreadTest, FailedDirectSendFallsBackToTheServerInTheSameDelivery) {
    // Contact 6's main port is one nobody listens on.
    Client->HandleServerRecord(DataLine(6, "0"));
    {
        // The lock object holds the contact list while contact 6's port is changed and releases it
        // at the end of the block, before the send.
        auto lock = Client->Contacts().LockList();
        Client->Contacts().FindByID(6)->SetClientPort(Service.RefusedPort());
    }
    ASSERT_TRUE(Client->SendChatMessage(6, "fallback"));
    const std::vector<std::string> sent = Lines("<0>[CV-MSG]</0>", 1);
    ASSERT_EQ(sent.size(), 1u);
    // Field 13 carries the text; a single server line shows the failed direct attempt and the
    // fallback formed one delivery.
    EXPECT_NE(sent[0].find("<13>fallback</13>"), std::string::npos);
}

TEST_F(CvSendMsgThreadTest, EveryQueuedMessageLeavesBeforeTheLogoff) {
    // A burst: all of it goes at once, not three per queued message, and a log-off right after
    // it still lets the queue drain before the session ends.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(Client->SendChatMessage(5, "burst " + std::to_string(i)));
    // The lines are read right after Logoff without waiting, so Logoff must return only after the
    // queue has drained and the logoff request was sent.
    Client->Logoff();
    const std::vector<std::string> lines = Service.CommLines();
    std::vector<std::string> texts;
    size_t logoffAt = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        TCvComRequest r;
        r.FromText(lines[i]);
        // Every line is parsed, but only request lines are checked for their type.
        if (lines[i].starts_with("<0>[CV-REQ]") && r.Type() == TRequestType::StoreOfflineMessage)
            texts.push_back(r.Stream().ReadString("Txt", ""));
        if (lines[i].starts_with("<0>[CV-REQ]") && r.Type() == TRequestType::Logoff)
            logoffAt = i;
    }
    // All 50 stored, in the order they were queued.
    ASSERT_EQ(texts.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(texts[static_cast<size_t>(i)], "burst " + std::to_string(i));
    // With the login line at index 0 and 50 stored messages after it, a logoff sent after all of
    // them sits at index 51 or later; a missing logoff leaves 0 and fails.
    EXPECT_GT(logoffAt, 50u);
    EXPECT_FALSE(Client->SendChatMessage(5, "after")); // no sending thread any more
}

TEST(CvClientConnection, ReconnectsWhenTheReceiverClosedItsSide) {
    std::vector<std::string> got;
    std::mutex m;
    int connections = 0;
    TTcpListener listener;
    // Each accepted connection takes one line, answers "+OK" and returns, which closes the
    // receiver's side.
    ASSERT_TRUE(listener.Start(
        0,
        [&](TTcpClient& c) {
            {
                std::lock_guard lock(m);
                ++connections;
            }
            std::string line;
            // One line per connection, taken, then the receiver closes its side.
            if (c.ReadLine(line, 2000, 1000) == TReadResult::rrLine) {
                {
                    std::lock_guard lock(m);
                    got.push_back(line);
                }
                c.WriteLine("+OK");
            }
        },
        "127.0.0.1"));
    TCvClientConnection conn(5, "127.0.0.1", listener.Port());
    ASSERT_TRUE(conn.Send("one"));
    // Waits until the connection has noticed the close, so the next Send has to connect again.
    EXPECT_TRUE(WaitUntil([&] { return !conn.Connected(); }, 2000));
    ASSERT_TRUE(conn.Send("two"));
    const auto count = [&] {
        std::lock_guard lock(m);
        return got.size();
    };
    // The result is not asserted; the checks below report a short count.
    WaitUntil([&] { return count() >= 2; }, 2000);
    std::lock_guard lock(m);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    // Two connections: the second line went over a new one, not over the closed socket.
    EXPECT_EQ(connections, 2);
}

TEST(CvClientConnection, TheAnswerToTheFirstLineDecidesWhetherItWasTaken) {
    struct TCase {
        const char* Name;
        const char* Answer; // nullptr: none
        bool Close;         // after the answer (or instead of one)
        bool Taken;
    };
    // Four receivers: "+OK" staying open is taken; "-REFUSED" then closing, or closing silently,
    // is not taken; staying open without an answer counts as taken once the answer wait runs out.
    for (const TCase& c : {TCase{"taken", "+OK", false, true}, TCase{"refused", "-REFUSED", true, false},
                           TCase{"closed without an answer", nullptr, true, false},
                           TCase{"an older receiver that never answers", nullptr, false, true}}) {
        SCOPED_TRACE(c.Name);
        TEvent done;
        TTcpListener listener;
        ASSERT_TRUE(listener.Start(
            0,
            [&](TTcpClient& conn) {
                std::string line;
                if (conn.ReadLine(line, 5000, 1000) == TReadResult::rrLine && c.Answer)
                    conn.WriteLine(c.Answer);
                // Keeps the connection open until the client's Send has returned, at most 5000 ms.
                if (!c.Close)
                    done.WaitFor(5000);
            },
            "127.0.0.1"));
        TCvClientConnection conn(5, "127.0.0.1", listener.Port());
        // A 300 ms answer wait keeps the silent-receiver case short.
        conn.SetAnswerTimeout(300);
        EXPECT_EQ(conn.Send("line"), c.Taken);
        // Releases the handler still waiting, so the listener can finish before the next case.
        done.SetEvent();
    }
}

} // namespace
