/*
 * Exercises the running service end to end over real loopback connections: the directory's login
 * answers and server list, the address echo, port checks back to the caller over TCP and UDP, the
 * communication server's logins and request/answer session, its resilience to malformed or
 * vanishing clients, the replacement of an older login, and password hashing. Each fixture test
 * starts a fresh service holding Alice (100001), unverified Bob (100002) and Carol (100003), who
 * is locked for "spamming". The expected codes follow from those three accounts.
 */
#include "server/ServiceFixture.h"

#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UdpSocket.h"
#include "server/ColvaneService.h"
#include "server/PasswordHash.h"
#include "server/ServiceLog.h"
#include "support/Printers.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

TEST_F(ServiceTest, DirectoryAnswersEachLoginOutcome) {
    struct Case {
        const char* number;
        const char* password;
        const char* answer;
    };
    // A wrong password, an unknown number and a non-numeric number all give -4; Bob's correct
    // login gives -5 because he is unverified, and Carol's gives -6 because she is locked.
    for (const Case& c : {Case{"100001", "wrong", "-4"}, Case{"999", "secret", "-4"}, Case{"x", "", "-4"},
                          Case{"100002", "pw2", "-5"}, Case{"100003", "pw3", "-6"}}) {
        EXPECT_EQ(DirectoryAnswer(c.number, c.password), c.answer) << c.number;
    }
}

TEST_F(ServiceTest, DirectoryListsTheFourServerKinds) {
    TCvComRequest list;
    list.FromText(DirectoryAnswer("100001", "secret"));
    ASSERT_EQ(list.Stream().ReadInteger("Count", 0), 4);
    std::string kinds;
    // Each entry i carries ST_i, IP_i and P_i. The "X" default makes a missing kind show up in the
    // joined string instead of passing silently.
    for (int i = 0; i < 4; ++i) {
        kinds += list.Stream().ReadString("ST_" + std::to_string(i), "X");
        EXPECT_EQ(list.Stream().ReadString("IP_" + std::to_string(i), ""), "127.0.0.1");
    }
    // The kinds are joined in index order, so entry 0 is 'c' (its port is CommPort) and entry 2 is
    // 'p' (its port is PortCheckPort).
    EXPECT_EQ(kinds, "cipf");
    EXPECT_EQ(list.Stream().ReadInteger("P_0", 0), FService->CommPort());
    EXPECT_EQ(list.Stream().ReadInteger("P_2", 0), FService->PortCheckPort());

    // An account marked as behind a firewall is given the port check that never reaches it.
    FService->Db().SetFirewalled(100001, true);
    list.FromText(DirectoryAnswer("100001", "secret"));
    EXPECT_EQ(list.Stream().ReadInteger("P_2", 0), FService->ClosedPortCheckPort());
}

TEST_F(ServiceTest, AddressServerTellsTheCallersAddress) {
    EXPECT_EQ(Ask(FService->AddressPort(), "IPINFOCV"), "127.0.0.1");
    // An unknown request gets no line back, so Ask returns "". The 300 ms time-out keeps the wait
    // short.
    EXPECT_EQ(Ask(FService->AddressPort(), "HELLO", 300), "");
}

TEST_F(ServiceTest, PortCheckConnectsBackToTheCaller) {
    TTcpListener echo;
    // The listener binds port 0 so the system picks a free port. It echoes the probe line, which
    // is what lets the port check see its own probe return.
    ASSERT_TRUE(echo.Start(
        0,
        [](TTcpClient& c) {
            std::string probe;
            if (c.ReadLine(probe, 2000, 5) == TReadResult::rrLine)
                c.WriteLine(probe);
        },
        "127.0.0.1"));
    const std::string port = std::to_string(echo.Port());
    EXPECT_EQ(Ask(FService->PortCheckPort(), "PORTCHECK|AUTO|" + port + "|TCP|1000"), "1");
    // The closed port check answers 0 even while the echo listener is reachable.
    EXPECT_EQ(Ask(FService->ClosedPortCheckPort(), "PORTCHECK|AUTO|" + port + "|TCP|1000"), "0");
    echo.Stop();
    // Once the listener is stopped nothing accepts, so the check fails; 99999 lies outside the
    // 16-bit port range and also gives 0.
    EXPECT_EQ(Ask(FService->PortCheckPort(), "PORTCHECK|AUTO|" + port + "|TCP|500"), "0");
    EXPECT_EQ(Ask(FService->PortCheckPort(), "PORTCHECK|AUTO|99999|TCP|500"), "0");

    TUdpSocket udp;
    ASSERT_TRUE(udp.Bind(0, "127.0.0.1"));
    // The thread echoes one datagram back to its sender within 3000 ms. It is joined after Ask, so
    // it ends whether or not a datagram came.
    std::thread echoer([&] {
        std::string data, from;
        uint16_t fromPort = 0;
        if (udp.ReceiveFrom(data, 3000, &from, &fromPort))
            udp.SendTo(from, fromPort, data);
    });
    EXPECT_EQ(
        Ask(FService->PortCheckPort(), "PORTCHECK|AUTO|" + std::to_string(udp.LocalPort()) + "|UDP|1000"),
        "1");
    echoer.join();
}

TEST_F(ServiceTest, CommunicationServerLoginAnswers) {
    struct Case {
        std::string login;
        std::string answer;
    };
    // Carol's answer carries the lock reason set in SetUp, and a login line with an extra trailing
    // field is still accepted.
    for (const Case& c : {Case{"100001|wrong|host|user", "-4"}, Case{"100002|pw2|host|user", "-5"},
                          Case{"100003|pw3|host|user", "-6 spamming"}, Case{"100001|secret|host|user", "1"},
                          Case{"100001|secret|host|user|1", "1"}}) {
        EXPECT_EQ(Ask(FService->CommPort(), ScrambleText(c.login)), c.answer) << c.login;
    }
    EXPECT_EQ(Ask(FService->CommPort(), "100001|secret", 300), ""); // not scrambled: no answer
}

TEST_F(ServiceTest, SessionAnnouncesAnswersAndLogsOff) {
    TTcpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", FService->CommPort(), 2000));
    ASSERT_TRUE(c.WriteLine(ScrambleText("100001|secret|host|user")));
    std::string line;
    ASSERT_EQ(c.ReadLine(line, 3000, 1000), TReadResult::rrLine);
    ASSERT_EQ(line, "1");
    // The lambda reads exactly the next line and expects an answer of the same type.
    auto request = [&](TRequestType type, std::vector<std::pair<std::string, std::string>> values) {
        TCvComRequest r;
        r.SetRequestType(type);
        for (auto& [n, v] : values)
            r.Stream().WriteString(n, v);
        c.WriteLine(r.ToText());
        TCvComRequest reply;
        std::string answer;
        c.ReadLine(answer, 3000, 200000);
        reply.FromText(answer);
        EXPECT_EQ(reply.Type(), type) << answer;
        return reply;
    };
    // The request helper reads only one line, so the Announce check passes only if these two lines
    // produce no reply.
    c.WriteLine("garbage that is no record");
    c.WriteLine("NOOP");
    EXPECT_EQ(request(TRequestType::Announce, {{"ID", "100001"},
                                               {"LIP", "10.0.0.5"},
                                               {"BFW", "0"},
                                               {"CP", "8001"},
                                               {"OS", "3"},
                                               {"AM", "at lunch"}})
                  .Stream()
                  .ReadInteger("R", 0),
              1);
    auto session = FService->Comm().FindSession(100001);
    ASSERT_TRUE(session);
    // The announce's OS value becomes the status, AM becomes the away message, and BFW 0 means not
    // behind a firewall.
    EXPECT_EQ(session->Presence().Status, 3);
    EXPECT_EQ(session->Presence().AwayMessage, "at lunch");
    EXPECT_FALSE(session->Presence().BehindFirewall);

    TCvComRequest nick = request(TRequestType::OwnNickname, {{"ID", "100001"}});
    EXPECT_EQ(nick.Stream().ReadString("N", ""), "Alice");
    EXPECT_EQ(nick.Stream().ReadInteger("ID", 0), 100001);
    EXPECT_EQ(request(TRequestType::WebmasterID, {{"ID", "100001"}}).Stream().ReadInteger("WI", -1), 0);
    EXPECT_EQ(request(TRequestType::Logoff, {{"ID", "100001"}}).Stream().ReadInteger("R", 0), 1);
    // The session pointer is still held after logoff, so its presence can be checked and shows
    // status 0.
    EXPECT_EQ(session->Presence().Status, 0);
    c.WriteLine("QUIT");
    EXPECT_EQ(c.ReadLine(line, 3000, 100), TReadResult::rrClosed);
}

TEST_F(ServiceTest, BadClientsNeverTakeTheServiceDown) {
    {
        TTcpClient flood;
        ASSERT_TRUE(flood.Connect("127.0.0.1", FService->CommPort(), 2000));
        flood.WriteLine(ScrambleText("100001|secret|h|u"));
        std::string line;
        flood.ReadLine(line, 2000, 100);
        // The expectation accepts either a closed connection or a time-out, whichever happens; it
        // only rules out an answer line.
        flood.Write(std::string(300000, 'A').data(), 300000); // an oversized line: dropped
        EXPECT_NE(flood.ReadLine(line, 3000, 100), TReadResult::rrLine);
    }
    {
        TTcpClient vanish;
        ASSERT_TRUE(vanish.Connect("127.0.0.1", FService->DirectoryPort(), 2000));
        // The client is destroyed at the end of the block, closing the connection mid-line.
        vanish.Write("SVRLIST|~", 9); // and gone without a line end
    }
    // Both servers still answer normally after the two bad clients.
    EXPECT_EQ(Ask(FService->AddressPort(), "IPINFOCV"), "127.0.0.1");
    EXPECT_EQ(Ask(FService->CommPort(), ScrambleText("100001|secret|h|u")), "1");
}

TEST_F(ServiceTest, ANewLoginReplacesTheOlderConnection) {
    TTcpClient first, second;
    std::string line;
    ASSERT_TRUE(first.Connect("127.0.0.1", FService->CommPort(), 2000));
    first.WriteLine(ScrambleText("100001|secret|h|u"));
    ASSERT_EQ(first.ReadLine(line, 2000, 100), TReadResult::rrLine);
    ASSERT_TRUE(second.Connect("127.0.0.1", FService->CommPort(), 2000));
    second.WriteLine(ScrambleText("100001|secret|h|u|1"));
    ASSERT_EQ(second.ReadLine(line, 2000, 100), TReadResult::rrLine);
    // The older connection is told why it ends, then closed.
    ASSERT_EQ(first.ReadLine(line, 3000, 1000), TReadResult::rrLine);
    TCvComRequest notice;
    notice.FromText(line);
    EXPECT_EQ(notice.Type(), TRequestType::SessionReplaced);
    // The older connection gets exactly one notice and is then closed, while the newer one stays
    // open.
    EXPECT_EQ(first.ReadLine(line, 3000, 100), TReadResult::rrClosed);
    EXPECT_TRUE(second.Connected());
}

TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
    const std::string stored = HashPassword("s3cret");
    // The stored form never contains the plain password.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("s3cret", stored));
    // A single trailing space is enough to fail. A string that is not in the stored format fails,
    // and so does one shaped like the stored format but holding other field values.
    EXPECT_FALSE(VerifyPassword("s3cret ", stored));
    EXPECT_FALSE(VerifyPassword("s3cret", "plain"));
    EXPECT_FALSE(VerifyPassword("s3cret", "pbkdf2-sha256$0$aa$bb"));
    EXPECT_NE(HashPassword("s3cret"), stored); // salted
}
