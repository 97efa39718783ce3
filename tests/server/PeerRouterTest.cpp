#include "server/ServiceFixture.h"

#include "net/CvComMsg.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {
std::string ChatLine(int32_t from, int32_t to, const std::string& text) {
    TCVComMsg msg;
    msg.Sender().ID = from;
    msg.Receiver().ID = to;
    msg.SetText(text);
    return msg.ToText();
}

class PeerRouterTest : public ServiceTest {
protected:
    std::unique_ptr<TRawSession> Online(uint32_t number, const std::string& password) {
        return OnlineSession(*FService, number, password);
    }
    // One HTTP exchange with the service's web port; returns status line and body.
    std::pair<std::string, std::string> Http(const std::string& request) {
        TTcpClient c;
        EXPECT_TRUE(c.Connect("127.0.0.1", FService->WebPort(), 2000));
        c.Write(request.data(), request.size());
        std::string status, line;
        c.ReadLine(status, 3000, 1000);
        size_t length = 0;
        while (c.ReadLine(line, 3000, 1000) == TReadResult::rrLine && !line.empty())
            if (line.rfind("Content-Length: ", 0) == 0)
                length = std::stoul(line.substr(16));
        std::string body(length, '\0');
        c.ReadExact(body.data(), length, 3000);
        return {status, body};
    }
};
} // namespace

TEST_F(PeerRouterTest, RoutedRecordsCarryTheAuthenticatedSender) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    alice->Conn().WriteLine(ChatLine(100003, 100004, "hi <b>Dave</b>")); // field 1 forged
    TCVComMsg msg;
    ASSERT_TRUE(dave->ReadMessage(msg));
    EXPECT_EQ(msg.Sender().ID, 100001);
    EXPECT_EQ(msg.Text(), "hi <b>Dave</b>");

    // Dave ignores Alice: nothing more reaches him from her.
    dave->Send(TRequestType::Ignore, {{"ID", "100004"}, {"IGNOREID", "100001"}});
    dave->Send(TRequestType::BlockLists, {{"ID", "100004"}});
    dave->ReadRequest(TRequestType::BlockLists);
    alice->Conn().WriteLine(ChatLine(100001, 100004, "still there?"));
    // Alice's lines are handled in order: once her next request is answered, her text was routed
    // or dropped, and anything routed to Dave reaches him before the answer to his own request.
    alice->MessagesBeforeAnswer(100001);
    EXPECT_EQ(dave->MessagesBeforeAnswer(100004), std::vector<std::string>{});
}

TEST_F(PeerRouterTest, ChatForAReceiverThatWentOfflineIsKept) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    alice->Conn().WriteLine(ChatLine(100001, 100004, "a <kept> note"));
    alice->Send(TRequestType::OfflineMessages,
                {{"ID", "100001"}}); // the reply shows the first line has been handled
    alice->ReadRequest(TRequestType::OfflineMessages);
    auto dave = Online(100004, "pw4");
    dave->Send(TRequestType::OfflineMessages, {{"ID", "100004"}});
    const TCvComRequest box = dave->ReadRequest(TRequestType::OfflineMessages);
    ASSERT_EQ(box.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(box.Stream().ReadInteger("FU_0", 0), 100001);
    EXPECT_EQ(box.Stream().ReadString("MT_0", ""), "a &ltkept&gt note");
}

TEST_F(PeerRouterTest, TheRelayIsOffAndWhenOnSpeaksOnlyForItsOwnLogin) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    // Off by default: no process on Alice's host can speak as her without her password.
    EXPECT_EQ(FService->RelayPort(), 0);

    SetServiceLogEnabled(false);
    const TTempFolder folder("relay");
    const std::string dir = folder.Dir();
    TServiceOptions options = TServiceOptions::OnFreePorts(dir);
    options.EnableRelay = true;
    TColvaneService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    for (auto [number, password] : {std::pair<uint32_t, const char*>{100001, "secret"}, {100004, "pw4"}}) {
        TAccountRecord a;
        a.Number = number;
        a.Nickname = number == 100001 ? "Alice" : "Dave";
        ASSERT_TRUE(service.Db().AddAccount(a, password, error));
    }
    TRawSession a2, d2;
    ASSERT_TRUE(a2.Login(service.CommPort(), 100001, "secret"));
    ASSERT_TRUE(a2.Announce());
    ASSERT_TRUE(d2.Login(service.CommPort(), 100004, "pw4"));
    ASSERT_TRUE(d2.Announce());

    std::string answer;
    TTcpClient spoof; // from Alice's address, without her login
    ASSERT_TRUE(spoof.Connect("127.0.0.1", service.RelayPort(), 2000));
    spoof.WriteLine(ChatLine(100001, 100004, "not really Alice"));
    spoof.ReadLine(answer, 3000, 100);
    EXPECT_NE(answer, "1");

    TTcpClient relay;
    ASSERT_TRUE(relay.Connect("127.0.0.1", service.RelayPort(), 2000));
    relay.WriteLine(ScrambleText("100001|secret|h|u"));
    ASSERT_EQ(relay.ReadLine(answer, 5000, 100), TReadResult::rrLine);
    ASSERT_EQ(answer, "1");
    relay.WriteLine(ChatLine(100005, 100004, "through the relay")); // field 1 forged: stamped
    TCVComMsg msg;
    ASSERT_TRUE(d2.ReadMessage(msg, 5000));
    EXPECT_EQ(msg.Text(), "through the relay");
    EXPECT_EQ(msg.Sender().ID, 100001);
    // Nothing from the spoofing connection, which was answered before the relay's login.
    EXPECT_EQ(d2.MessagesBeforeAnswer(100004), std::vector<std::string>{});
    service.Stop();
}

TEST_F(PeerRouterTest, TheServiceStampsTheSendersNameFromItsAccount) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    TCVComMsg forged;
    forged.Sender().ID = 100001;
    forged.Sender().Name = "Your Bank";
    forged.Receiver().ID = 100004;
    forged.SetText("please log in again");
    alice->Conn().WriteLine(forged.ToText());
    TCVComMsg msg;
    ASSERT_TRUE(dave->ReadMessage(msg));
    EXPECT_EQ(msg.Sender().Name, "Alice");
}

TEST_F(PeerRouterTest, PayChatScriptTakesChatTextOnlyFromALoggedInCustomer) {
    const auto post = [&](const std::string& form) {
        return Http("POST /php/vavuve3.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n\r\n" + form);
    };
    const std::string text = "&sender_id=1001&chat_text=hello+there%21";
    // Without a customer identifier the service gave out, nothing is stored.
    EXPECT_EQ(post("action=text&c_id=C77" + text).second, "0");
    EXPECT_EQ(post("action=text&c_id=0123456789abcdef0123456789abcdef" + text).second, "0");
    EXPECT_EQ(post("action=anmeldung&nick=100001&pwd=wrong").second, "-1");
    auto [status, customer] = post("action=anmeldung&nick=100001&pwd=secret");
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    ASSERT_EQ(customer.size(), 32u);
    EXPECT_EQ(post("action=text&c_id=" + customer + text).second, "1");
    EXPECT_EQ(post("action=text&c_id=" + customer + "&sender_id=42&chat_text=x").second,
              "0"); // no such sender
    EXPECT_EQ(
        post("action=text&c_id=" + customer + "&sender_id=1001&chat_text=" + std::string(5000, 'x')).second,
        "0");
    const int rows = FService->Db().WithDb([](TSqlConnection* db) {
        TStatement st(db, "SELECT COUNT(*) FROM paychat_texts");
        return st.Step() ? static_cast<int>(st.Int(0)) : -1;
    });
    EXPECT_EQ(rows, 1);
    const std::string stored = FService->Db().WithDb([&](TSqlConnection* db) {
        TStatement st(db, "SELECT text FROM paychat_texts WHERE sender = -1001 AND customer = ?");
        st.Bind(1, customer);
        return st.Step() ? st.Text(0) : std::string();
    });
    EXPECT_EQ(stored, "hello there!");
    EXPECT_EQ(Http("GET /php/vavuve3.php?action=other HTTP/1.1\r\n\r\n").second, "0");
    EXPECT_EQ(Http("GET /nothing HTTP/1.1\r\n\r\n").first, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(Http("POST /php/vavuve3.php HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n").first,
              "HTTP/1.1 413 Payload Too Large");
}
