#pragma once
// The relay of a file transfer when neither side can take an incoming connection: the sender
// uploads the file to the service's FTP server and tells the receiver, which fetches it. Plain
// FTP in passive mode (optionally through an HTTP proxy), so the relay sees the file; only files
// of at most 6291456 bytes are relayed. Both sides name the relay file "<sender>_2_<receiver>_
// <name>" in the login folder. Each side logs in with the relay login of its own session, which
// the service hands out at the login: the sender may store only its own names, the receiver
// fetch only names meant for it.
#include "net/CvFileTransfer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TCvClient;
class TCvServiceConfig;

namespace cvfile {

constexpr uint16_t kDefaultRelayPort = 24221;

// "<sender>_2_<receiver>_<name>"; name is the offered name made safe (SafeFileName).
std::string RelayFileName(int32_t sender, int32_t receiver, const std::string& name);
// True for a name of that form: digits, "_2_", digits, "_" and a name without "/", "\\" or control
// characters that is neither empty, "." nor "..", at most 300 bytes in all.
bool IsRelayFileName(const std::string& name);

// Where the relay is and the login to use. The service configuration ("service.conf") names the
// relay with the key "ftp-relay" (HOST or HOST:PORT; the local service's by default); the login
// is the session's.
struct TRelayAccount {
    std::string Host = "127.0.0.1";
    uint16_t Port = kDefaultRelayPort;
    std::string User;
    std::string Password;
};
TRelayAccount RelayAccountFrom(const TCvServiceConfig& config, const std::string& user,
                               const std::string& password);
// The relay of the client's service configuration with the login of its current session.
TRelayAccount RelayAccountFor(const TCvClient& client);

// The HTTP proxy of the common settings, used for FTP when Use is on.
struct TRelayProxy {
    bool Use = false;
    std::string Host;
    int32_t Port = 80;
    bool BasicAuth = false;
    std::string User;
    std::string Password;
};

struct TRelayCall;

class TCvFileRelay {
public:
    TCvFileRelay(TRelayAccount account, TRelayProxy proxy = {});
    ~TCvFileRelay();
    TCvFileRelay(const TCvFileRelay&) = delete;
    TCvFileRelay& operator=(const TCvFileRelay&) = delete;

    // Sender: stores the file under relayName. Blocks; run it on a worker.
    TTransferResult Upload(const std::string& sourcePath, const std::string& relayName);
    // Receiver: fetches relayName into a fresh owner-only temporary file beside target and
    // renames it over target only when exactly expectedSize bytes arrived (an existing target is
    // kept unless replace). Blocks; run it on a worker.
    TTransferResult Download(const std::string& relayName, uint64_t expectedSize, const std::string& target,
                             bool replace);

    // From any thread: aborts the running upload or download (and any later one).
    void Cancel();
    const std::string& Error() const { return FError; }
    // Milliseconds to wait for the FTP server's connection (5500 by default).
    void SetConnectTimeout(int ms) { FConnectTimeoutMs = ms; }
    // Seconds a transfer may move nothing before it counts as lost (60 by default).
    void SetStallTimeout(int seconds) { FStallSeconds = seconds; }

    // Called on the transfer's thread, at most ten times a second and once at the end.
    std::function<void(const TTransferProgress&)> OnProgress;

private:
    TTransferResult Run(TRelayCall& call, const std::string& relayName);

    TRelayAccount FAccount;
    TRelayProxy FProxy;
    std::string FError;
    int FConnectTimeoutMs = 5500;
    int FStallSeconds = 60;
    std::atomic<bool> FCancelled{false};
};

} // namespace cvfile
