#pragma once
// The service in-process on free loopback ports, and a raw protocol session against it.
#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The service in-process on free loopback ports, with three accounts.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetServiceLogEnabled(false);
        FService = std::make_unique<TColvaneService>(TServiceOptions::OnFreePorts(FDir));
        std::string error;
        ASSERT_TRUE(FService->Start(error)) << error;
        Add(100001, "secret", "Alice");
        Add(100002, "pw2", "Bob", /*verified=*/false);
        Add(100003, "pw3", "Carol");
        FService->Db().SetLocked(100003, true, "spamming");
    }
    void TearDown() override { FService.reset(); }
    void Add(uint32_t number, const std::string& password, const std::string& nick, bool verified = true) {
        TAccountRecord a;
        a.Number = number;
        a.Nickname = nick;
        a.Verified = verified;
        std::string error;
        ASSERT_TRUE(FService->Db().AddAccount(a, password, error)) << error;
    }
    // Sends one line to a port and returns the one answer line ("" when none).
    static std::string Ask(uint16_t port, const std::string& line, int timeoutMs = 3000) {
        TTcpClient c;
        std::string answer;
        if (c.Connect("127.0.0.1", port, 2000) && c.WriteLine(line))
            c.ReadLine(answer, timeoutMs, 200000);
        return answer;
    }
    std::string DirectoryAnswer(const std::string& number, const std::string& password) {
        return Ask(FService->DirectoryPort(), "SVRLIST|" + ScrambleText(number + "|" + password));
    }

    TTempFolder FFolder{"svc"};
    const std::string FDir = FFolder.Dir();
    std::unique_ptr<TColvaneService> FService;
};

// A client connection spoken line by line, as a test drives the protocol.
class TRawSession {
public:
    bool Login(uint16_t port, uint32_t number, const std::string& password) {
        std::string answer;
        return FConn.Connect("127.0.0.1", port, 2000) &&
               FConn.WriteLine(ScrambleText(std::to_string(number) + "|" + password + "|host|user")) &&
               FConn.ReadLine(answer, 3000, 1000) == TReadResult::rrLine && answer == "1";
    }
    void Send(TRequestType type, const std::vector<std::pair<std::string, std::string>>& values) {
        TCvComRequest r;
        r.SetRequestType(type);
        for (const auto& [name, value] : values)
            r.Stream().WriteString(name, value);
        FConn.WriteLine(r.ToText());
    }
    // Announces the client online (status 1) or with another wire status, and reads the answer.
    bool Announce(int status = 1, TRequestType type = TRequestType::Announce) {
        Send(type, {{"LIP", "10.1.1.1"}, {"BFW", "0"}, {"CP", "8001"}, {"OS", std::to_string(status)}});
        return ReadRequest(type).Stream().ReadInteger("R", 0) == 1;
    }
    // Reads lines until a request of the given type arrives (others are kept in Seen).
    TCvComRequest ReadRequest(TRequestType type, int timeoutMs = 3000) {
        TCvComRequest r;
        std::string line;
        while (FConn.ReadLine(line, timeoutMs, 400000) == TReadResult::rrLine) {
            if (line.rfind("<0>[CV-REQ]</0>", 0) == 0) {
                r.FromText(line);
                if (r.Type() == type)
                    return r;
            }
            Seen.push_back(line);
        }
        return TCvComRequest();
    }
    // Reads lines until a peer message arrives; false on time-out.
    bool ReadMessage(TCVComMsg& msg, int timeoutMs = 3000) {
        std::string line;
        while (FConn.ReadLine(line, timeoutMs, 400000) == TReadResult::rrLine) {
            if (line.rfind("<0>[CV-MSG]</0>", 0) == 0) {
                msg.FromText(line);
                return true;
            }
            Seen.push_back(line);
        }
        return false;
    }
    // The peer messages that reach the session before the answer to a request of its own: the
    // service answers a connection in order, so this is everything routed to it until now.
    std::vector<std::string> MessagesBeforeAnswer(uint32_t number) {
        const size_t from = Seen.size();
        Send(TRequestType::OwnNickname, {{"ID", std::to_string(number)}});
        EXPECT_EQ(ReadRequest(TRequestType::OwnNickname).Type(), TRequestType::OwnNickname);
        std::vector<std::string> messages;
        for (size_t i = from; i < Seen.size(); ++i)
            if (Seen[i].rfind("<0>[CV-MSG]</0>", 0) == 0)
                messages.push_back(Seen[i]);
        return messages;
    }
    TTcpClient& Conn() { return FConn; }
    std::vector<std::string> Seen;

private:
    TTcpClient FConn;
};

// A user logged in on the service's communication port and announced online.
inline std::unique_ptr<TRawSession> OnlineSession(TColvaneService& service, uint32_t number,
                                                  const std::string& password) {
    auto s = std::make_unique<TRawSession>();
    EXPECT_TRUE(s->Login(service.CommPort(), number, password));
    EXPECT_TRUE(s->Announce());
    return s;
}
