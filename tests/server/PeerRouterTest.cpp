#include "server/ServiceFixture.h"

#include "net/CvComMsg.h"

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
        auto s = std::make_unique<TRawSession>();
        EXPECT_TRUE(s->Login(FService->CommPort(), number, password));
        EXPECT_TRUE(s->Announce());
        return s;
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
    dave->Send(8, {{"ID", "100004"}, {"IGNOREID", "100001"}});
    dave->Send(7, {{"ID", "100004"}});
    dave->ReadRequest(7);
    alice->Conn().WriteLine(ChatLine(100001, 100004, "still there?"));
    EXPECT_FALSE(dave->ReadMessage(msg, 300));
}

TEST_F(PeerRouterTest, ChatForAReceiverThatWentOfflineIsKept) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    alice->Conn().WriteLine(ChatLine(100001, 100004, "a <kept> note"));
    alice->Send(11, {{"ID", "100001"}}); // the reply shows the first line has been handled
    alice->ReadRequest(11);
    auto dave = Online(100004, "pw4");
    dave->Send(11, {{"ID", "100004"}});
    const TCvComRequest box = dave->ReadRequest(11);
    ASSERT_EQ(box.Stream().ReadInteger("COUNT", 0), 1);
    EXPECT_EQ(box.Stream().ReadInteger("FU_0", 0), 100001);
    EXPECT_EQ(box.Stream().ReadString("MT_0", ""), "a &ltkept&gt note");
}

TEST_F(PeerRouterTest, RelayTakesRecordsOnlyFromTheSendersAddress) {
    Add(100004, "pw4", "Dave");
    auto alice = Online(100001, "secret");
    auto dave = Online(100004, "pw4");
    TTcpClient relay;
    ASSERT_TRUE(relay.Connect("127.0.0.1", FService->RelayPort(), 2000));
    relay.WriteLine(ChatLine(100005, 100004, "from nobody")); // not logged in: dropped
    relay.WriteLine(ChatLine(100001, 100004, "through the relay"));
    TCVComMsg msg;
    ASSERT_TRUE(dave->ReadMessage(msg));
    EXPECT_EQ(msg.Text(), "through the relay");
    EXPECT_EQ(msg.Sender().ID, 100001);
}

TEST_F(PeerRouterTest, PayChatScriptTakesChatText) {
    const std::string form = "action=text&c_id=C77&sender_id=42&chat_text=hello+there%21";
    auto [status, body] = Http("POST /php/vavuve3.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                               "application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_EQ(body, "1");
    const std::string stored = FService->Db().WithDb([](sqlite3* db) {
        TStatement st(db, "SELECT text FROM paychat_texts WHERE sender = -42 AND customer = 'C77'");
        return st.Step() ? st.Text(0) : std::string();
    });
    EXPECT_EQ(stored, "hello there!");
    EXPECT_EQ(Http("GET /php/vavuve3.php?action=other HTTP/1.1\r\n\r\n").second, "0");
    EXPECT_EQ(Http("GET /nothing HTTP/1.1\r\n\r\n").first, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(Http("POST /php/vavuve3.php HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n").first,
              "HTTP/1.1 413 Payload Too Large");
}
