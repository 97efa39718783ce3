#pragma once
// The sending side of peer messages: the component queues each message and returns at once; the
// sending thread delivers it by the cheapest route that reaches the receiver (the pay-chat web
// script for a sender contact, an offline message for an offline receiver, the server connection
// for a receiver behind a firewall, else a direct connection to the receiver's main port with the
// server connection as fallback). Direct connections stay open after use and carry peer messages
// only from the sender to the receiver; the receiver writes just one answer, to the first line of
// a connection, once it has confirmed who sent it: "+OK", or "-REFUSED" when it cannot (it does not
// list the sender, so the service gives it no address to compare, or it has no room for another
// connection). A refused line goes through the server instead, and the receiver is reached through
// the server for a while. A receiver that closes the connection without an answer has not taken
// the line either; one that stays silent is an older client that never answers, and has it.
#include "net/CvComMsg.h"
#include "net/CvContacts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TCvClient;
class TCvPHPRequest;
class TCvThreadResult;
class TTcpClient;

// One queue entry. The contact is the entry's own copy of the target, taken when the message was
// queued: the lists may free their contacts at any time on the user-interface thread.
struct TCVSendInfo {
    std::unique_ptr<TCVComMsg> Msg;
    std::unique_ptr<TCvContact> Contact;
};

// One direct connection to another client's main port.
class TCvClientConnection {
public:
    static constexpr int ConnectTimeout = 5000;
    // The receiver may ask the service about the sender before it answers the first line.
    static constexpr int AnswerTimeoutMs = 20000;
    static constexpr int RefusedSeconds = 60;

    TCvClientConnection(int32_t contactID, std::string host, uint16_t port);
    // Disconnects ("QUIT") when connected.
    ~TCvClientConnection();
    TCvClientConnection(const TCvClientConnection&) = delete;
    TCvClientConnection& operator=(const TCvClientConnection&) = delete;

    int32_t ContactID() const { return FContactID; }
    std::string Host() const;
    uint16_t Port() const;
    // Points the connection elsewhere; the next Send connects to the new place.
    void SetTarget(const std::string& host, uint16_t port);

    bool Connect();
    bool Disconnect();
    // Connected to the current target, and the receiver has not closed its side.
    bool Connected() const;
    void SetConnected(bool value);
    // Writes the line, connecting first when needed; false when it cannot connect or write, or
    // when the receiver refused the line (then it has not taken it).
    bool Send(const std::string& line);
    bool Refused() const;
    // How long Send waits for the answer to the first line of a connection.
    void SetAnswerTimeout(int ms) { FAnswerTimeoutMs = ms; }
    // Wakes a connect or write in progress (log-off).
    void Interrupt();

private:
    bool ConnectLocked();
    bool DisconnectLocked();
    bool ConnectedLocked() const;

    const int32_t FContactID;
    mutable std::mutex FTargetMutex; // guards FHost / FPort, changed by the user-interface thread
    std::string FHost;
    uint16_t FPort;
    mutable std::mutex FOpMutex; // one connect, write or disconnect at a time
    std::unique_ptr<TTcpClient> FTcp;
    std::string FConnectedHost;
    uint16_t FConnectedPort = 0;
    std::chrono::steady_clock::time_point FRefusedUntil{};
    std::atomic<int> FAnswerTimeoutMs{AnswerTimeoutMs};
};

// Every operation runs under the list's lock; a connection in use by the sending thread stays
// alive until that delivery is done.
class TCvClientConnectionList {
public:
    void ClearAll();
    void Add(int32_t contactID, const std::string& host, uint16_t port);
    void Remove(int32_t contactID);
    std::shared_ptr<TCvClientConnection> Find(int32_t contactID);
    // Nothing when there is no such connection or host and port are unchanged.
    void Update(int32_t contactID, const std::string& host, uint16_t port);
    void InterruptAll();
    size_t Count();

private:
    std::mutex FLock;
    std::vector<std::shared_ptr<TCvClientConnection>> FItems;
};

class TCvSendMsgThread {
public:
    // The time queued messages get to leave once the thread is told to end.
    static constexpr int DrainTimeoutMs = 2000;
    static constexpr int WebTimeoutMs = 7500;
    static constexpr uint16_t DefaultRelayPort = 9096;

    explicit TCvSendMsgThread(TCvClient& client);
    ~TCvSendMsgThread(); // ends the thread when it still runs
    TCvSendMsgThread(const TCvSendMsgThread&) = delete;
    TCvSendMsgThread& operator=(const TCvSendMsgThread&) = delete;

    void Start();
    // Tells the thread to end once the queue is empty or DrainTimeoutMs has passed.
    void Terminate();
    bool Finished() const { return FFinished; }
    void Join();

    // Appends an entry; nullptr message or contact is ignored. Wakes the thread.
    void Enqueue(std::unique_ptr<TCVComMsg> msg, std::unique_ptr<TCvContact> contact);
    size_t QueueCount() const;
    // Queued entries and the one being delivered.
    size_t PendingCount() const;
    // Delivers the first entry of the queue; false when it was empty.
    bool SendNext();

    TCvClientConnectionList& Connections() { return FConnections; }

private:
    void Execute();
    void Deliver(TCVSendInfo& info);
    void SendToPayChat(TCVSendInfo& info);
    void SendDirect(TCVSendInfo& info);
    void SendOverServer(const std::string& line);
    void Log(const std::string& group, const std::string& message);

    TCvClient& FClient;
    mutable std::mutex FQueueLock;
    std::condition_variable FWake;
    std::deque<std::unique_ptr<TCVSendInfo>> FQueue;
    bool FWork = false;
    bool FEnd = false;
    size_t FInFlight = 0; // guarded by FQueueLock
    std::atomic<bool> FFinished{false};
    TCvClientConnectionList FConnections;
    std::unique_ptr<TCvThreadResult> FWebResult;
    std::unique_ptr<TCvPHPRequest> FWebRequest;
    std::thread FThread;
};
