/*
 * Tests the port check end to end on loopback. TProbingPortCheckServer plays the port-check
 * server: it really connects or sends back to the requested port. TCvPortChecker or TCvClient
 * listens on that port and must echo the probe. The fixture wires a checker to that server and
 * collects its log lines under a mutex, because the checker may log from its listener's thread.
 * Further cases cover every answer other than "1", a refused server, a client with no port-check
 * server, and a check run on the user-interface thread whose log is delivered later.
 */
#include "net/CvPortCheck.h"

#include "FakeColvaneService.h"
#include "net/CvClient.h"
#include "net/CvStrTools.h"
#include "platform/UdpSocket.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>
#include <mutex>

namespace {

// A port-check server that really probes back: it connects (TCP) or sends a datagram (UDP)
// to the requested port on the caller's address and answers "1" when the probe comes back.
class TProbingPortCheckServer {
public:
    // Read on the listener thread while a request is handled, so a test changes it before calling
    // Check; the check passes only if exactly this text comes back.
    std::string Probe = "12345";
    TProbingPortCheckServer() {
        FListener.Start(
            0, [this](TTcpClient& c) { Handle(c); }, "127.0.0.1");
    }
    uint16_t Port() const { return FListener.Port(); }
    std::vector<std::string> Requests() {
        std::lock_guard lock(FMutex);
        return FRequests;
    }
    std::string Echo() {
        std::lock_guard lock(FMutex);
        return FEcho;
    }

private:
    // Expects one line of five "|"-separated fields, as RequestLine builds them, e.g.
    // "PORTCHECK|AUTO|8001|TCP|3500": field 2 is the port to probe, field 3 "TCP" or anything else
    // for UDP. A line not read within 5000 ms gets nothing; a line with another field count is
    // recorded but gets no answer.
    void Handle(TTcpClient& c) {
        std::string line;
        if (c.ReadLine(line, 5000, 256) != TReadResult::rrLine)
            return;
        {
            std::lock_guard lock(FMutex);
            FRequests.push_back(line);
        }
        const std::vector<std::string> parts = SplitText(line, "|");
        if (parts.size() != 5)
            return;
        // A non-numeric port field becomes 0.
        const auto port = static_cast<uint16_t>(StrToIntDef(parts[2], 0));
        std::string echo;
        // Probes back to the caller's own address, so the checker must listen where its request
        // came from; the echo is awaited with the server's own 2000 ms limits.
        if (parts[3] == "TCP") {
            TTcpClient back;
            if (back.Connect(c.PeerAddress(), port, 2000) && back.WriteLine(Probe))
                back.ReadLine(echo, 2000, 64);
        } else {
            // Binds an ephemeral loopback port first, so the checker's reply datagram has
            // somewhere to return to.
            TUdpSocket udp;
            udp.Bind(0, "127.0.0.1");
            if (udp.SendTo(c.PeerAddress(), port, Probe))
                udp.ReceiveFrom(echo, 2000);
        }
        {
            std::lock_guard lock(FMutex);
            FEcho = echo;
        }
        // The stored echo lets a test tell a missing echo from a wrong one; "1" is sent only for
        // an exact match.
        c.WriteLine(echo == Probe ? "1" : "0");
    }

    TTcpListener FListener;
    std::mutex FMutex;
    std::vector<std::string> FRequests;
    std::string FEcho;
};

class CvPortCheckTest : public ::testing::Test {
protected:
    std::mutex LogMutex;
    std::vector<std::string> Logs;

    // Points the checker at the probing server and binds its listener to loopback, where the
    // server probes back.
    void Attach(TCvPortChecker& checker, uint16_t serverPort) {
        checker.SetServerHost("127.0.0.1");
        checker.SetServerPort(serverPort);
        checker.SetListenAddress("127.0.0.1");
        checker.OnLog = [this](TCvPortChecker&, const std::string& text) {
            std::lock_guard lock(LogMutex);
            Logs.push_back(text);
        };
    }
    bool Logged(const std::string& text) {
        std::lock_guard lock(LogMutex);
        return std::find(Logs.begin(), Logs.end(), text) != Logs.end();
    }
};

TEST(CvPortChecker, RequestLineNamesPortKindAndTimeout) {
    // Field order is command, "AUTO", port, kind, timeout in ms; false selects UDP.
    EXPECT_EQ(TCvPortChecker::RequestLine(8004, false, 4500), "PORTCHECK|AUTO|8004|UDP|4500");
    EXPECT_EQ(TCvPortChecker::RequestLine(8001, true, 3500), "PORTCHECK|AUTO|8001|TCP|3500");
}

TEST_F(CvPortCheckTest, ListenerEchoesTheServersTcpProbe) {
    TProbingPortCheckServer server;
    TCvPortChecker checker;
    Attach(checker, server.Port());
    // The checker's own listening port, free at this moment, so the probe reaches the checker.
    const uint16_t port = TTcpListener::UnusedPort();
    EXPECT_TRUE(checker.Check(port, 1500, true));
    // Exactly one request, carrying the 1500 ms timeout the check was given.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{TCvPortChecker::RequestLine(port, true, 1500)});
    EXPECT_EQ(server.Echo(), "12345");
    EXPECT_TRUE(Logged("Receive 12345 on internal port-check server(TCP)"));
    EXPECT_TRUE(Logged("Internal port-check server(TCP); sending 12345 to requesting client/server"));
    EXPECT_TRUE(Logged("Port-check successfull for " + std::to_string(port) + "(TCP)"));
}

TEST_F(CvPortCheckTest, ListenerEchoesTheServersUdpProbe) {
    TProbingPortCheckServer server;
    server.Probe = "udp-probe";
    TCvPortChecker checker;
    Attach(checker, server.Port());
    const uint16_t port = TTcpListener::UnusedPort();
    EXPECT_TRUE(checker.Check(port, 1500, false));
    // The UDP log line quotes the received text, unlike the TCP one.
    EXPECT_TRUE(Logged("Receive \"udp-probe\" on internal port-check server(UDP)"));
    EXPECT_TRUE(Logged("Port-check successfull for " + std::to_string(port) + "(UDP)"));
}

TEST_F(CvPortCheckTest, AnythingButOneIsAFailedCheck) {
    struct Case {
        const char* answer;
    };
    // The fake service answers with the scripted text and never probes, so only the answer
    // decides: "0", an empty answer, "11" and "123456" must all count as closed.
    for (const Case& c : {Case{"0"}, Case{""}, Case{"11"}, Case{"123456"}}) {
        TFakeColvaneService service; // its port-check server answers without probing
        service.Script.PortCheckAnswer = c.answer;
        TCvClient client;
        client.SetServiceConfig(service.Config());
        // Reach the port-check server through the client's server list, as CheckPort does.
        client.ServerList().AddFromDirectoryAnswer(service.ServerListAnswer());
        EXPECT_FALSE(client.CheckPort(TTcpListener::UnusedPort(), 500, true)) << c.answer;
    }
    TCvPortChecker checker;
    // Nothing listens on this port, so the checker's connection to the port-check server fails
    // before any probe.
    const uint16_t refused = TTcpListener::UnusedPort();
    Attach(checker, refused);
    EXPECT_FALSE(checker.Check(8001, 300, true));
    EXPECT_TRUE(Logged("Connection to 127.0.0.1:" + std::to_string(refused) + " failed"));
    EXPECT_TRUE(Logged("Port-check failed for 8001(TCP)"));
}

TEST(CvClientPortCheck, NoPortCheckServerMeansClosedWithoutContactingAnyone) {
    TCvClient client;
    // Without a server list there is no port-check server to ask, so both checks report the port
    // closed.
    EXPECT_FALSE(client.CheckPort(8001, 3500, true));
    client.CheckAudioPort();
    EXPECT_FALSE(client.AudioPortOpen());
}

// The check blocks the user-interface thread while the listener answers on its own thread; the
// listener's log lines must not wait for the blocked thread, or the probe would time out.
TEST(CvClientPortCheck, CheckOnTheUiThreadSucceedsAndItsLogArrivesAfterwards) {
    TUiThread ui;
    TUiThread::Install(&ui);
    {
        TProbingPortCheckServer server;
        TCvClient client;
        std::vector<std::string> logs;
        client.OnLogEvent = [&](TCvClient&, const WideString& group, const WideString& msg) {
            EXPECT_EQ(WideToUtf8(group), "PORT-CHECK");
            logs.push_back(WideToUtf8(msg));
        };
        // A one-entry directory answer whose "p" entry is the probing server, in the form
        // AddFromDirectoryAnswer reads.
        client.ServerList().AddFromDirectoryAnswer(
            "<0>[CV-REQ]</0><1>0</1><2>0</2><Count>1</Count><ST_0>p</ST_0>"
            "<IP_0>127.0.0.1</IP_0><P_0>" +
            std::to_string(server.Port()) + "</P_0>");
        client.SetCvCamPort(TTcpListener::UnusedPort());
        // Blocks until the probe is answered; success shows the listener did not wait for the
        // blocked user-interface thread.
        client.CheckCamPort();
        EXPECT_TRUE(client.CamPortOpen());
        // Log events were queued for the user-interface thread and arrive only once it processes
        // them.
        ui.ProcessPending();
        EXPECT_NE(std::find(logs.begin(), logs.end(), "Receive 12345 on internal port-check server(TCP)"),
                  logs.end());
    }
    // Uninstalled only after the client and server in the block above are destroyed.
    TUiThread::Install(nullptr);
}

} // namespace
