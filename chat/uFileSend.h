#pragma once
// One file transfer between the user and a Colvane contact, without widgets: the offer and its
// answer, the choice of the data path, and the data moving on a worker thread (TCvFileTransfer
// over TCP, or TCvFileRelay through the service). The transfer window shows what it reports.
//
// Sender modes: 1 the own side cannot be reached (it waits for the answer, then connects to the
// receiver or uses the relay), 2 the own side listens on the file-send port, 3 the relay. Receiver
// modes: 4 connect to the sender, 5 listen for the sender, 6 fetch from the relay after the
// sender's upload-ready notice, 7 the relay is needed but the file is too big (refused, no window).
//
// Only one transfer runs in the whole program; the process-wide state below knows it and the
// offer that waits for an answer. Everything here runs on the user-interface thread except the
// worker, which hands its progress (at most ten times a second) and its end over by posting.
#include "net/CvClient.h"
#include "net/CvFileRelay.h"
#include "net/CvFileTransfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TFileSend;

// What the transfer window shows in its status line.
enum class TFileSendStatus : uint8_t {
    fsWaitingForAccept,
    fsSending,
    fsReceiving,
    fsWaitingForUpload,
    fsComplete,
    // Failures (shown in red).
    fsRejected,
    fsBusy,
    fsTooBig,
    fsNoReply,
    fsConnectFailed,
    fsUnknownReason,
    fsFailed,
    fsCancelled,
    fsCancelledByPartner,
    fsRelayFailed,
    fsUploadTimedOut // the relay's sender never reported its upload ready
};
bool IsFailure(TFileSendStatus status);

// The fixed figures of a transfer; tests shorten the answer time.
struct TFileSendLimits {
    uint64_t RelaySizeLimit = cvfile::kRelaySizeLimit;
    int32_t BlockSize = cvfile::kBlockSize;
    int AnswerTimeoutMs = cvfile::kAnswerTimeoutSeconds * 1000;
    int ConnectTimeoutMs = 5000; // times the connection-speed factor
    // How long a relay receiver waits for the sender's upload: this much, plus the file's upload
    // at the slowest rate expected, times the connection-speed factor.
    int UploadWaitMs = 120000;
    uint32_t SlowUploadBytesPerSecond = 16384;
};
TFileSendLimits& FileSendLimits();
// The relay receiver's wait for the upload of a file of that size.
int64_t RelayUploadWaitMs(uint64_t size, double speedFactor);

// The process-wide transfer state.
struct TFileSendState {
    TFileSend* Current = nullptr; // the running (or finished, still shown) transfer
    bool OfferPending = false;    // an offer is out or in and not answered yet
    int32_t OfferedFrom = 0;      // the contact whose offer waits for the user
    std::string OfferedName;      // its file name, made safe
    uint32_t OfferedSize = 0;
    int32_t OfferPort = 0;  // the sender's port (negative: it cannot be reached)
    std::string OfferToken; // the offer's one-time token; empty from an older client
    std::chrono::steady_clock::time_point OfferedAt;
    void ClearOffer();
    // A contact's offer older than the answer time: its sender has given up waiting.
    bool OfferExpired() const;
};
TFileSendState& FileSendState();
// A transfer runs or an offer waits: another offer is answered busy.
bool FileSendBusy();

// The mode of a new outgoing transfer: 2 when the partner can reach the own file-send port (the
// same external address, or the port check passed), otherwise 1.
int SenderMode(bool sameExternalAddress, bool fileSendPortOpen);
// The mode of an accepted offer: 4 when the sender listens (positive port), otherwise 5 when
// the own port is open, otherwise 6 for a file the relay takes and 7 for a bigger one.
int ReceiverMode(int32_t offerPort, bool fileSendPortOpen, uint64_t size);
// Where to connect to a partner: its local address when both share the external address.
std::string PartnerDataHost(const std::string& partnerExternal, const std::string& partnerLocal,
                            const std::string& ownExternal);

class TFileSend {
public:
    TFileSend(TCvClient& client, int32_t partner);
    ~TFileSend();
    TFileSend(const TFileSend&) = delete;
    TFileSend& operator=(const TFileSend&) = delete;

    // Set before the start.
    double SpeedFactor = 1.0;
    cvfile::TRelayProxy Proxy;

    // Reports on the user-interface thread.
    std::function<void(TFileSendStatus status)> OnStatus;
    std::function<void(const cvfile::TTransferProgress& progress)> OnProgress;
    // The transfer is over; status is its last word (a failure, or fsComplete).
    std::function<void(TFileSendStatus status)> OnFinished;

    // Sender: offers the file and moves it once accepted. False (with Error) when the file cannot
    // be read, the own port cannot be opened or the offer cannot be sent; nothing runs then.
    bool SendFile(int mode, const std::string& sourceFile);
    // Receiver: answers the offer (offeredName, made safe; offerToken, empty when it had none) with
    // the acceptance and moves the file into targetFile (replace: the user agreed to replace an
    // existing file). False (with Error) when the target cannot be prepared or the own port cannot
    // be opened; the partner is told.
    bool ReceiveFile(int mode, const std::string& targetFile, bool replace, const std::string& offeredName,
                     uint32_t size, int32_t offerPort, const std::string& offerToken = {});

    // A notice of the partner (others are ignored); token: what an acceptance repeated.
    void HandleEvent(int32_t contact, TFileSendEvents event, uint16_t port, const std::string& token = {});
    // Ends the transfer; notifyPartner sends the cancel notice.
    void Cancel(bool notifyPartner);

    int Mode() const { return FMode; }
    bool Sending() const { return FMode >= 1 && FMode <= 3; }
    int32_t Partner() const { return FPartner; }
    int32_t Answer() const;
    bool Finished() const { return FFinished; }
    TFileSendStatus Status() const { return FStatus; }
    uint64_t TotalSize() const { return FTotalSize; }
    const std::string& SourceFile() const { return FSourceFile; }
    const std::string& TargetFile() const { return FTargetFile; }
    const std::string& Error() const { return FError; }

private:
    struct TShared;
    void Prepare();
    void SetStatus(TFileSendStatus status);
    void StartWorker(std::function<void()> run);
    void Post(std::function<void(TFileSend&)> fn);
    void ReportProgress(const cvfile::TTransferProgress& p);
    cvfile::TTransferResult RunSender();
    cvfile::TTransferResult RunRelayReceiver();
    bool AcceptDirect();
    cvfile::TTransferResult RunDirectReceiver();
    void SenderDone(cvfile::TTransferResult result);
    void ReceiverDone(cvfile::TTransferResult result);
    void Finish(TFileSendStatus status);
    TFileSendStatus FailureOf(cvfile::TTransferResult result) const;
    cvfile::TCvFileRelay* StartRelay();
    std::string PartnerHost() const;
    std::vector<std::string> PartnerAddresses() const;

    TCvClient& FClient;
    int32_t FPartner;
    int FMode = 0;
    bool FStarted = false; // the offer or the acceptance went out
    bool FFinished = false;
    bool FUserCancelled = false;
    TFileSendStatus FStatus = TFileSendStatus::fsWaitingForAccept;
    uint64_t FTotalSize = 0;
    std::string FSourceFile;
    std::string FTargetFile;
    bool FReplace = false;
    std::string FOfferedName;
    int32_t FOfferPort = 0;
    std::string FToken;     // the transfer's one-time token
    bool FAccepted = false; // the acceptance went out
    std::string FError;
    int FAnswerTimeoutMs = 0;
    int FConnectTimeoutMs = 0;
    int64_t FUploadWaitMs = 0;
    int32_t FOwnNumber = 0;
    cvfile::TRelayAccount FRelayAccount;
    // What the worker and the user-interface thread share.
    std::shared_ptr<TShared> FShared;
    std::thread FWorker;
};
