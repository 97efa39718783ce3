#pragma once
// The service's file relay: a small FTP server on the event loop for the transfers whose two
// sides cannot reach each other. Plain FTP, passive mode only (EPSV and PASV), in one folder with
// nothing in it to list. A user logs in with its Colvane number and the relay password of its
// session on the communication server; it stores only names "<own number>_2_<receiver>_<name>"
// and fetches only names "<sender>_2_<own number>_<name>", within a quota of files and bytes.
// An upload beyond the size limit is cut off and removed; a file is deleted once it was fetched
// whole, and after an hour in any case. A passive data port takes a connection only from the
// control connection's address. A connection must log in within a short time, and failed
// logins are throttled per address across connections. No symbolic link is followed.
#include "net/CvFileRelay.h"
#include "server/RelayLogin.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TEventLoop;
class TFtpSession;
struct TFtpAcceptor;

// One command line without its line end: the verb in upper case and the rest after one blank,
// as it stands. False for a line that is no command (no verb of 3 or 4 letters, or control
// characters in it).
struct TFtpCommand {
    std::string Verb;
    std::string Argument;
};
bool ParseFtpCommand(const std::string& line, TFtpCommand& out);

// The relay user name of a login: a Colvane number in decimal digits without a leading zero.
bool ParseRelayUser(const std::string& text, uint32_t& number);

// "h1,h2,h3,h4,p1,p2" of a PASV answer for an IPv4 address and a port.
std::string PassiveAddressText(const std::string& ipv4, uint16_t port);

struct TFtpRelayOptions {
    // The folder of the relay files (made owner-only).
    std::string Folder;
    // The relay password of the logged-in session of a number; empty when it has none.
    std::function<std::string(uint32_t number)> SessionPassword;
    uint64_t MaxFileSize = cvfile::kRelaySizeLimit;
    // Stored files are removed after this long, fetched or not.
    std::chrono::seconds Expiry{3600};
    // All relay files together; an upload beyond it is refused until files expire.
    uint64_t MaxStoredBytes = 1024ULL * 1024 * 1024;
    // What one user may keep on the relay at once, stored and being uploaded.
    size_t MaxFilesPerUser = 8;
    uint64_t MaxBytesPerUser = 4 * cvfile::kRelaySizeLimit;
    size_t MaxConnections = 64;
    size_t MaxConnectionsPerAddress = 8;
    // Wrong passwords a connection may try before it is closed.
    int MaxLoginTries = 3;
    // Failed logins from one address, across its connections: a burst, then one per interval.
    int FailureBurst = 5;
    std::chrono::milliseconds FailureInterval{10000};
    // A connection that has not logged in this long after it was accepted is closed.
    std::chrono::milliseconds LoginTimeout{15000};
    // A control connection silent this long is closed.
    std::chrono::milliseconds IdleTimeout{120000};
    // How long a passive port waits for its connection, and how long a data connection may stall.
    std::chrono::milliseconds DataTimeout{30000};
    // The clock of the expiry and of the login throttle (tests move it on).
    std::function<std::chrono::system_clock::time_point()> Clock = [] {
        return std::chrono::system_clock::now();
    };
};

class TFtpRelay {
public:
    explicit TFtpRelay(TFtpRelayOptions options);
    ~TFtpRelay();
    TFtpRelay(const TFtpRelay&) = delete;
    TFtpRelay& operator=(const TFtpRelay&) = delete;

    bool Listen(TEventLoop& loop, const std::string& host, uint16_t port, std::string& error);
    uint16_t Port() const { return FPort; }
    // Stops accepting and ends every connection (on the loop).
    void Stop();
    // After the loop has stopped.
    void ReleaseListener();
    size_t ConnectionCount();

    // Removes the files older than the expiry; returns the bytes of the files that remain.
    uint64_t RemoveExpired();
    const TFtpRelayOptions& Options() const { return FOptions; }

    // Takes room for one upload of number within its quota: the bytes it may send, 0 when the
    // user has no room left. Given back with Release once the upload is stored or dropped.
    uint64_t Reserve(uint32_t number, std::string& refusal);
    void Release(uint32_t number, uint64_t bytes);

private:
    friend class TFtpSession;
    void Accept();
    void Sweep();
    void Forget(TFtpSession* session, const std::string& peer);

    TFtpRelayOptions FOptions;
    TEventLoop* FLoop = nullptr;
    std::unique_ptr<TFtpAcceptor> FAcceptor;
    uint16_t FPort = 0;
    std::mutex FMutex;
    std::map<TFtpSession*, std::weak_ptr<TFtpSession>> FSessions;
    std::map<std::string, size_t> FPerAddress;
    std::mutex FFilesMutex; // one expiry sweep or quota check at a time
    struct TReserved {
        size_t Files = 0;
        uint64_t Bytes = 0;
    };
    std::map<uint32_t, TReserved> FReserved; // uploads under way, guarded by FFilesMutex
    TLoginFailureThrottle FThrottle;
};
