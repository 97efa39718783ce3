/*
 * The constructor starts four listeners on free loopback ports; Config points a client at the
 * directory, whose default answer lists the other three. The handlers read Script without locking,
 * so a test sets it before the client connects. Recorded lines, the outgoing queue, the drop flag
 * and the counters sit behind FMutex and are read through copying accessors. A communication
 * session has three steps: the login line and its answer, then a second line and the announce
 * answer. Then a loop sends queued lines and records incoming ones until a drop, QUIT or a failed
 * read.
 */
#pragma once
// A scripted stand-in for the service's directory, address, port-check and communication
// servers on loopback: each answers exactly what a test sets, and the communication server
// records every line it gets and sends what the test queues, so a test can show the client
// split records, silence or a dropped connection.
#include "net/CvComRequest.h"
#include "net/CvServiceConfig.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TFakeColvaneService {
public:
    struct TScript {
        // Returns the directory's answer line to the request; "" closes without an answer.
        // Unset: the list of the servers below.
        std::function<std::string(const std::string& request)> DirectoryAnswer;
        // Whether the default server list names the address, port-check and communication servers.
        bool ListAddress = true;
        bool ListPortCheck = true;
        bool ListComm = true;
        bool CommReachable = true;                  // false: the list names a port nobody listens on
        std::string AddressAnswer = "198.51.100.7"; // "" closes without an answer
        std::string PortCheckAnswer = "1";
        std::string LoginAnswer = "1"; // "" closes without an answer
        // Sent after the session's second line; "" ends the session there.
        std::string AnnounceAnswer = "<0>[CV-REQ]</0><1>0</1><2>4</2><R>1</R>";
    };
    TScript Script;

    TFakeColvaneService() {
        FDirectory.Start(
            0, [this](TTcpClient& c) { HandleDirectory(c); }, "127.0.0.1");
        FAddress.Start(
            0, [this](TTcpClient& c) { HandleAddress(c); }, "127.0.0.1");
        FPortCheck.Start(
            0, [this](TTcpClient& c) { HandlePortCheck(c); }, "127.0.0.1");
        FComm.Start(
            0, [this](TTcpClient& c) { HandleComm(c); }, "127.0.0.1");
        // Taken at construction and never bound by this service, so connections to it are expected
        // to be refused.
        FRefusedPort = TTcpListener::UnusedPort();
    }
    // Setting FDrop first lets a running communication session leave its loop on its next pass;
    // the communication listener is stopped before the others.
    ~TFakeColvaneService() {
        {
            std::lock_guard lock(FMutex);
            FDrop = true;
        }
        FComm.Stop();
        FDirectory.Stop();
        FAddress.Stop();
        FPortCheck.Stop();
    }

    uint16_t DirectoryPort() const { return FDirectory.Port(); }
    uint16_t CommPort() const { return FComm.Port(); }
    uint16_t RefusedPort() const { return FRefusedPort; }

    // The primary directory is this service; there is no secondary.
    TCvServiceConfig Config() const {
        TCvServiceConfig config;
        config.SetPrimaryDirectory({"127.0.0.1", DirectoryPort()});
        config.SetSecondaryDirectory({});
        return config;
    }

    // The default directory answer: every listed server on loopback.
    std::string ServerListAnswer() const {
        // Entries go in the order c, i, p, indexed from 0: with all three listed, Count is 3 and
        // ST_0 is "c", ST_1 "i", ST_2 "p".
        std::vector<std::pair<char, uint16_t>> servers;
        if (Script.ListComm)
            servers.push_back({'c', Script.CommReachable ? FComm.Port() : FRefusedPort});
        if (Script.ListAddress)
            servers.push_back({'i', FAddress.Port()});
        if (Script.ListPortCheck)
            servers.push_back({'p', FPortCheck.Port()});
        TCvComRequest reply;
        reply.Stream().WriteInteger("Count", static_cast<int64_t>(servers.size()));
        for (size_t i = 0; i < servers.size(); ++i) {
            const std::string index = std::to_string(i);
            reply.Stream().WriteString("ST_" + index, std::string(1, servers[i].first));
            reply.Stream().WriteString("IP_" + index, "127.0.0.1");
            reply.Stream().WriteInteger("P_" + index, servers[i].second);
        }
        return reply.ToText();
    }

    // Queues a line for the current communication connection.
    void Send(const std::string& line) {
        std::lock_guard lock(FMutex);
        // Written by the session loop on its next pass; lines queued before a session's login are
        // discarded by that login.
        FOutgoing.push_back(line);
    }
    // Ends the current communication connection without a word, as a crashed server does.
    void DropConnection() {
        std::lock_guard lock(FMutex);
        // The session loop sees this on its next pass and returns; the next login clears it.
        FDrop = true;
    }

    std::vector<std::string> CommLines() {
        std::lock_guard lock(FMutex);
        return FCommLines;
    }
    std::vector<std::string> DirectoryLines() {
        std::lock_guard lock(FMutex);
        return FDirectoryLines;
    }
    bool HasCommLine(const std::function<bool(const std::string&)>& match) {
        std::lock_guard lock(FMutex);
        for (const std::string& line : FCommLines)
            if (match(line))
                return true;
        return false;
    }
    size_t CountCommLines(const std::function<bool(const std::string&)>& match) {
        std::lock_guard lock(FMutex);
        size_t n = 0;
        for (const std::string& line : FCommLines)
            n += match(line) ? 1 : 0;
        return n;
    }
    int AddressConnections() {
        std::lock_guard lock(FMutex);
        return FAddressConnections;
    }
    int CommLogins() {
        std::lock_guard lock(FMutex);
        return FCommLogins;
    }

private:
    // Takes FMutex itself, so it must not be called with the lock held.
    void Record(std::vector<std::string>& lines, const std::string& line) {
        std::lock_guard lock(FMutex);
        lines.push_back(line);
    }

    void HandleDirectory(TTcpClient& c) {
        std::string line;
        if (c.ReadLine(line, 5000, 4096) != TReadResult::rrLine)
            return;
        Record(FDirectoryLines, line);
        // A script can answer per request; an empty answer closes with nothing sent.
        const std::string answer = Script.DirectoryAnswer ? Script.DirectoryAnswer(line) : ServerListAnswer();
        if (!answer.empty())
            c.WriteLine(answer);
    }

    void HandleAddress(TTcpClient& c) {
        {
            std::lock_guard lock(FMutex);
            // Counted for every connection, even one that sends nothing or the wrong request.
            ++FAddressConnections;
        }
        std::string line;
        // Only the exact line "IPINFOCV" gets the address.
        if (c.ReadLine(line, 5000, 4096) != TReadResult::rrLine || line != "IPINFOCV")
            return;
        if (!Script.AddressAnswer.empty())
            c.WriteLine(Script.AddressAnswer);
    }

    void HandlePortCheck(TTcpClient& c) {
        std::string line;
        // Any line gets the scripted answer; no probe is made, so the client's listener is never
        // contacted.
        if (c.ReadLine(line, 5000, 4096) == TReadResult::rrLine)
            c.WriteLine(Script.PortCheckAnswer);
    }

    void HandleComm(TTcpClient& c) {
        std::string line;
        if (c.ReadLine(line, 5000, 4096) != TReadResult::rrLine)
            return;
        {
            // A new login starts a clean session: the line counts as a login, an earlier drop is
            // forgotten and stale queued lines are dropped.
            std::lock_guard lock(FMutex);
            FCommLines.push_back(line);
            ++FCommLogins;
            FDrop = false;
            FOutgoing.clear();
        }
        if (Script.LoginAnswer.empty())
            return;
        c.WriteLine(Script.LoginAnswer);
        // Any login answer but "1" ends the session right after it.
        if (Script.LoginAnswer != "1")
            return;
        if (c.ReadLine(line, 5000, 4096) != TReadResult::rrLine)
            return;
        Record(FCommLines, line);
        if (Script.AnnounceAnswer.empty())
            return;
        c.WriteLine(Script.AnnounceAnswer);
        // Each pass checks the drop flag, sends what was queued and then waits 10 ms for a line. A
        // timeout just starts the next pass, so queued lines leave within about that delay.
        for (;;) {
            std::deque<std::string> outgoing;
            {
                std::lock_guard lock(FMutex);
                if (FDrop)
                    return;
                // Swapping under the lock and writing outside it keeps Send from waiting on socket
                // writes.
                outgoing.swap(FOutgoing);
            }
            for (const std::string& out : outgoing)
                c.WriteLine(out);
            const TReadResult r = c.ReadLine(line, 10, 0);
            if (r == TReadResult::rrTimeout)
                continue;
            if (r != TReadResult::rrLine)
                return;
            Record(FCommLines, line);
            // QUIT ends the session once it is recorded.
            if (line == "QUIT")
                return;
            if (line.starts_with("<0>[CV-REQ]</0>")) {
                TCvComRequest request;
                request.FromText(line);
                // A logoff request is answered with a logoff reply carrying R = 1; other requests
                // get no reply.
                if (request.Type() == TRequestType::Logoff) {
                    TCvComRequest reply;
                    reply.SetRequestType(TRequestType::Logoff);
                    reply.Stream().WriteInteger("R", 1);
                    c.WriteLine(reply.ToText());
                }
            }
        }
    }

    TTcpListener FDirectory, FAddress, FPortCheck, FComm;
    uint16_t FRefusedPort = 0;
    std::mutex FMutex;
    std::vector<std::string> FDirectoryLines;
    std::vector<std::string> FCommLines;
    std::deque<std::string> FOutgoing;
    bool FDrop = false;
    int FAddressConnections = 0;
    int FCommLogins = 0;
};
