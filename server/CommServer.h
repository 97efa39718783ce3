#pragma once
// The communication server: the scrambled login line, then one long-lived connection per logged-in
// user carrying requests, peer messages, "NOOP" and "QUIT". Presence is kept per connection.
#include "net/CvWireTypes.h"
#include "server/LoginGuard.h"
#include "server/PreLoginGate.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TCommConnection;
class TEventLoop;
struct TAcceptor;
class TCvComRequest;
class TServiceDb;

// One logged-in connection and the presence its client announced. Lines to the client go
// through a bounded queue that the connection drains as the socket takes them, so a client that
// stops reading never blocks the sessions that send to it: when its queue overflows it is dropped.
class TCommSession {
public:
    using TNotify = std::function<void()>;
    // wantWrite: the queue has lines and the connection is not writing; close: end the connection.
    TCommSession(uint32_t number, std::string peerAddress, TNotify wantWrite, TNotify close);
    TCommSession(const TCommSession&) = delete;
    TCommSession& operator=(const TCommSession&) = delete;

    // The most a client may leave unread (beyond what the socket buffers hold).
    static constexpr size_t MaxQueuedBytes = 2 * 1024 * 1024;

    uint32_t Number() const { return FNumber; }
    std::string PeerAddress() const { return FPeerAddress; }
    // Queues one line for the client; safe from any thread, never blocks on the client. False
    // when the session has ended, or has just been dropped because its queue was full.
    bool Send(const std::string& line);
    // Ends the session's connection from another thread (a newer login of the same user).
    void Close();
    // Called as the connection ends; later Send and Close calls do nothing.
    void Detach();
    // True once the session was dropped for not reading.
    bool Overflowed() const;
    // For the connection: the queued lines, each with CR LF, up to about max bytes; false (and
    // writing stops) when there is none.
    bool TakeLines(std::string& out, size_t max);
    // The account's nickname, read at the login: the name stamped into what this user sends.
    std::string Nickname() const;
    void SetNickname(std::string nickname);
    // The password of this session on the file relay (the user name is the number); the client
    // learns it in the answer to its announcement, and it is void once the session ends.
    const std::string& RelayPassword() const { return FRelayPassword; }

    // Presence, as announced with Announce or ChangeStatus (guarded by Mutex).
    struct TPresence {
        bool Announced = false;
        int Status = 0; // the wire code: 1 online, 2 to 5 away states and invisible; 0 offline
        std::string AwayMessage;
        std::string LocalIP;
        bool BehindFirewall = true;
        int ClientPort = 8001;
        int AudioPort = 8004;
        int CamPort = 8002;
        std::string Version;
        int ClientType = 0;
        bool StatusChanged = false; // the last announcement was a status change, not the login
        int Shown = 0;              // the status the user's watchers were last told (0: offline)
    };
    TPresence Presence();
    void SetPresence(const TPresence& presence);
    bool LoggedOff() const;
    void SetLoggedOff();

private:
    uint32_t FNumber;
    const std::string FRelayPassword;
    std::string FPeerAddress;
    TNotify FWantWrite, FClose;
    mutable std::mutex FQueueMutex;
    std::deque<std::string> FQueue;
    size_t FQueuedBytes = 0;
    bool FWriting = false;
    bool FDetached = false;
    bool FOverflowed = false;
    std::string FNickname; // guarded by FQueueMutex
    mutable std::mutex FMutex;
    TPresence FPresence;
    bool FLoggedOff = false;
};

// The longest line a logged-in client reads; longer records are sent in pieces it joins.
constexpr size_t kClientLineLimit = 163840;
// Cuts a record into lines of at most chunk bytes that the client joins back without loss.
std::vector<std::string> SplitForClient(const std::string& record, size_t chunk);

// The reply to a request: the same request type, header number 0, and the values written in order.
std::string MakeReply(TRequestType requestType,
                      const std::vector<std::pair<std::string, std::string>>& values);

class TCommServer {
public:
    using TRequestHandler = std::function<void(TCommSession&, const TCvComRequest&)>;
    using TPresenceHandler = std::function<void(TCommSession&)>;

    explicit TCommServer(TServiceDb& db);

    // Login checks with their delays after failures; the directory server uses the same guard.
    TLoginGuard& Guard() { return FGuard; }
    // Places for connections that have not logged in yet, shared by every listener.
    TPreLoginGate& Gate() { return FGate; }

    ~TCommServer();

    // Listens on host:port (0: a free port) on the event loop; every connection runs there, from
    // its login line to its end, and the password checks on the loop's worker pool.
    bool Listen(TEventLoop& loop, const std::string& host, uint16_t port, std::string& error);
    uint16_t Port() const { return FPort; }
    // Closes the listener and every connection (they end on the loop's threads).
    void Stop();
    size_t ConnectionCount();
    // Frees the listener; called once the loop has stopped, before it goes.
    void ReleaseListener();
    // Logged-in sessions served at once; logins beyond are refused.
    size_t MaxSessions = 20000;

    // Request types answered by other parts of the service; registered before the service starts.
    void RegisterHandler(TRequestType requestType, TRequestHandler handler);
    // Called whenever a user's presence changes (login, status change, log-off, lost connection).
    TPresenceHandler OnPresenceChanged;
    // Called for a peer message line that arrived on a user's connection.
    std::function<void(TCommSession&, const std::string&)> OnPeerMessage;

    std::shared_ptr<TCommSession> FindSession(uint32_t number);
    std::vector<std::shared_ptr<TCommSession>> Sessions();

    // The longest silence a client may keep before it is dropped (it sends "NOOP" every 45 s).
    int IdleTimeoutMs = 150000;
    // What one logged-in connection (or the relay speaking for it) may send: a steady rate and a
    // burst above it, in bytes (see TInboundPacer); nothing it sends is lost, it is read slower.
    std::atomic<size_t> InboundBytesPerSecond{2 * 1024 * 1024};
    std::atomic<size_t> InboundBurstBytes{4 * 1024 * 1024};

private:
    friend class TCommConnection;
    // Registers a logged-in session (ending an older one of the same user); false when full.
    bool Register(const std::shared_ptr<TCommSession>& session);
    // Unregisters an ended session and tells its watchers.
    void Ended(const std::shared_ptr<TCommSession>& session);
    void Accept();
    void Forget(TCommConnection* connection);
    void Dispatch(TCommSession& session, const std::string& line);
    void Announce(TCommSession& session, const TCvComRequest& request, TRequestType replyType);

    TServiceDb& FDb;
    TLoginGuard FGuard;
    TPreLoginGate FGate;
    std::map<TRequestType, TRequestHandler> FHandlers;
    std::mutex FSessionsMutex;
    std::map<uint32_t, std::shared_ptr<TCommSession>> FSessions;
    std::unique_ptr<TAcceptor> FAcceptor;
    TEventLoop* FLoop = nullptr;
    uint16_t FPort = 0;
    std::mutex FConnectionsMutex;
    std::map<TCommConnection*, std::weak_ptr<TCommConnection>> FConnections;
};
