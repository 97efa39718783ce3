#pragma once
// The data side of a file transfer between two clients, without widgets: the offer's rules, the
// block stream and one transfer over one TCP connection.
//
// The sending side writes the file as blocks (a signed big-endian 32-bit length of at most
// 20480, then that many bytes) and closes the connection. Either side may be the one that
// listens; the listener serves only the partner, from an address the service reported for it,
// and only once, and closes after that connection or when the answer time has passed. The
// receiver writes into a fresh owner-only temporary file beside the target and renames it over
// the target only when every announced byte arrived; anything else removes it.
//
// An address is shared by everyone behind the same router or on the same machine, so the offer
// carries a one-time token that the acceptance repeats. When both ends know it, the connecting
// side writes its 32 characters before anything else, the listener closes every connection that
// does not (and keeps waiting for the partner), and the receiver ends with "DONE" once the whole
// file is saved; only that word makes the sender report the transfer complete. With an older
// partner that knows no token the address stays the only check and the sender takes the
// receiver's orderly close after the last block as the sign that every byte arrived.
#include "net/CvReceivedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TTcpClient;
class TTcpListener;

namespace cvfile {

constexpr int32_t kBlockSize = 20480;
constexpr uint64_t kRelaySizeLimit = 6291456;
constexpr uint64_t kMaxFileSize = 4294967295ULL; // the offer carries an unsigned 32-bit size
constexpr int kAnswerTimeoutSeconds = 90;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kTokenLength = 32; // 128 random bits in lower-case hex
// What the receiver writes after it has saved the whole file, when both ends know the token.
constexpr char kDoneMark[] = "DONE";
constexpr size_t kDoneMarkLength = 4;
// How long a listener gives a new connection to present the token.
constexpr int kTokenWaitMs = 10000;
// Connections a listener holds at once while they present their token.
constexpr size_t kMaxWaitingConnections = 16;

// A fresh one-time token from the system's random source.
std::string NewTransferToken();
// 32 lower-case hex characters.
bool IsTransferToken(const std::string& text);

// The name a received file is saved under: the last component of the offered name without
// control characters, at most 255 bytes; empty when nothing usable is left ("", ".", "..").
std::string SafeFileName(const std::string& offered);

// A file offer's add-on ("name||size||0", and "||token" from a partner that speaks the token),
// with the name made safe. False for a refused offer: no usable name, or a size that is not a
// number from 1 to 4294967295. A fourth piece that is no token leaves Token empty.
struct TFileOffer {
    std::string Name;
    uint64_t Size = 0;
    std::string Token;
};
bool ParseFileOffer(const std::string& addOn, TFileOffer& offer);
std::string FileOfferAddOn(const std::string& name, uint64_t size, const std::string& token);

// An acceptance's add-on: the start offset ("0"), and "||token" when the offer carried one.
// Token stays empty for an older partner (or anything that is no token).
struct TFileAcceptance {
    int64_t Number = 0;
    std::string Token;
};
TFileAcceptance ParseFileAcceptance(const std::string& addOn);
std::string FileAcceptanceAddOn(int32_t number, const std::string& token);

// folder + name when no such file exists, otherwise the first free "stem (n).ext".
std::string FreeTargetPath(const std::string& folder, const std::string& name);

// "1.50 MB", "2.00 KB", "17 bytes".
std::string FormatFileSize(uint64_t bytes);
// "hh:mm:ss" for bytes left at bytesPerSecond; "unknown" while the speed is 0.
std::string FormatRemainingTime(uint64_t bytesLeft, double bytesPerSecond);

// Reads the block stream incrementally. A length below 0, above 20480 or beyond the announced
// size is a fault that ends the stream.
class TBlockReader {
public:
    enum class TState { bsReading, bsComplete, bsBadLength, bsSinkFailed };
    explicit TBlockReader(uint64_t totalSize) : FTotal(totalSize) {}
    // Hands the data bytes of the input to sink (false from sink stops with bsSinkFailed).
    TState Feed(const char* data, size_t size, const std::function<bool(const char*, size_t)>& sink);
    TState State() const { return FState; }
    uint64_t Received() const { return FReceived; }
    // Bytes the reader wants next: the rest of a length field or of a block's data.
    size_t Wanted() const;

private:
    uint64_t FTotal;
    uint64_t FReceived = 0;
    TState FState = TState::bsReading;
    unsigned char FHeader[4] = {};
    size_t FHeaderFill = 0;
    uint32_t FBlockLeft = 0;
    bool FInBlock = false;
};

// Writes one block header for length bytes.
void PutBlockHeader(char* out, int32_t length);

// How the partner proves itself on the data connection.
enum class TTokenUse : uint8_t {
    tuNone,    // an older partner without the token: its address is the only check
    tuAwaited, // a listening sender before the acceptance tells which: a connection that
               // presents the token is served, a silent one waits for the answer
    tuUsed     // both ends know the token
};

enum class TTransferResult {
    trComplete,
    trCancelled,
    trNoConnection, // nobody (allowed) connected in time, or connecting failed
    trBadBlock,     // the peer sent a length below 0, above 20480 or beyond the size
    trConnectionLost,
    trFileError
};
const char* TransferResultText(TTransferResult r);

struct TTransferProgress {
    uint64_t Done = 0;
    uint64_t Total = 0;
    double BytesPerSecond = 0;
};

class TCvFileTransfer {
public:
    enum class TRole { Sender, Receiver };
    explicit TCvFileTransfer(TRole role);
    ~TCvFileTransfer();
    TCvFileTransfer(const TCvFileTransfer&) = delete;
    TCvFileTransfer& operator=(const TCvFileTransfer&) = delete;

    // Sender: the file to send; false (with Error) when it cannot be read, is empty or is
    // bigger than 4294967295 bytes.
    bool SetSource(const std::string& path);
    // Receiver: the path to save to and the offered size. replace: the user agreed to replace an
    // existing file; otherwise an existing target fails the transfer at the end.
    bool SetTarget(const std::string& path, uint64_t size, bool replace);

    uint64_t Size() const { return FSize; }
    uint64_t Done() const { return FDone; }
    const std::string& Error() const { return FError; }
    const std::string& TargetPath() const { return FTargetPath; }

    // The addresses the service reported for the partner (external and local); a listener
    // serves a connection from one of them only.
    void SetPartnerAddresses(const std::vector<std::string>& addresses) { FPartnerAddresses = addresses; }
    // Milliseconds a read or write may stall before the transfer counts as lost.
    void SetIdleTimeout(int ms) { FIdleTimeoutMs = ms; }
    // The transfer's one-time token and whether the partner speaks it; an empty token means
    // tuNone. Set before the transfer runs.
    void SetToken(const std::string& token, TTokenUse use);
    // From any thread: the acceptance told whether the partner speaks the token.
    void SetTokenUse(TTokenUse use);
    TTokenUse TokenUse() const;

    // Starts listening (port 0: any free one); then RunListening serves the partner.
    bool Listen(uint16_t port, const std::string& bindAddress = "0.0.0.0");
    uint16_t ListenPort() const;
    // Waits up to acceptTimeoutMs for the partner's connection and moves the file over it;
    // the listener is closed when this returns.
    TTransferResult RunListening(int acceptTimeoutMs);
    // Connects to the partner and moves the file.
    TTransferResult RunConnecting(const std::string& host, uint16_t port, int connectTimeoutMs);

    // From any thread: ends the transfer at its next step.
    void Cancel();
    bool Cancelled() const { return FCancelled; }

    // Called on the transfer's thread, at most ten times a second and once at the end.
    std::function<void(const TTransferProgress&)> OnProgress;

private:
    TTransferResult Transfer(TTcpClient& connection);
    // A listener's new connection: true when it is the partner's, which it then serves.
    bool Admit(TTcpClient& connection);
    bool Claim(TTcpClient& connection);
    TTransferResult SendOver(TTcpClient& connection);
    TTransferResult AwaitConfirmation(TTcpClient& connection);
    TTransferResult ReceiveOver(TTcpClient& connection);
    bool CommitTarget();
    void Report(bool final);
    bool AllowedPeer(const std::string& address) const;

    TRole FRole;
    std::string FSourcePath;
    std::string FTargetPath;
    TReceivedFile FTarget;
    bool FReplace = false;
    int FFd = -1; // the source
    uint64_t FSize = 0;
    std::atomic<uint64_t> FDone{0};
    std::string FError;
    std::vector<std::string> FPartnerAddresses;
    std::string FToken;
    TTokenUse FTokenUse = TTokenUse::tuNone; // guarded by FMutex
    int FIdleTimeoutMs = 60000;
    std::atomic<bool> FCancelled{false};

    std::unique_ptr<TTcpListener> FListener;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FServed = false;   // the partner's connection was taken
    bool FFinished = false; // and its transfer ended
    TTransferResult FResult = TTransferResult::trNoConnection;
    TTcpClient* FActive = nullptr; // the connection in use, for Cancel

    TProgressPacer FPacer;
};

} // namespace cvfile
