#pragma once
// colvane-cli's file transfers: send-file, and the answer of listen and session to an offer
// (--accept-files DIR or --deny-files). The data moves on a worker thread; every event is a
// JSON line written on the user-interface thread. One transfer at a time: a second offer is
// answered "busy". When neither side can take a connection, a file of at most 6291456 bytes
// goes through the service's FTP relay: the sender uploads it and says so, the receiver fetches
// it; a bigger one is refused as too big.
#include "net/CvClient.h"
#include "net/CvFileRelay.h"
#include "net/CvFileTransfer.h"
#include "tools/CliJson.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TCliFiles {
public:
    TCliFiles(TCvClient& client, std::function<void(const TJsonLine&)> emit);
    ~TCliFiles();
    TCliFiles(const TCliFiles&) = delete;
    TCliFiles& operator=(const TCliFiles&) = delete;

    // Asks the service where a contact is (its addresses decide who may connect).
    std::function<void(int32_t id)> LoadContactData;
    // Milliseconds the sender waits for an answer (the offer's time-out).
    int AnswerTimeoutMs = cvfile::kAnswerTimeoutSeconds * 1000;
    // Milliseconds a relay receiver waits for the sender's upload-ready notice.
    int UploadWaitMs = 15 * 60 * 1000;

    void SetAcceptFolder(const std::string& folder) { FAcceptFolder = folder; }
    void SetDeny(bool deny) { FDeny = deny; }

    // token: the offer's one-time token, or what an acceptance repeated; empty from older clients.
    void HandleRequest(int32_t id, const std::string& name, uint32_t size, int32_t port,
                       const std::string& token = {});
    void HandleEvent(int32_t id, TFileSendEvents event, uint16_t port, const std::string& token = {});

    // Offers the file, waits for the answer and sends it; 0 when every byte arrived.
    int SendFile(int32_t id, const std::string& path, std::string& why);
    // Ends the running transfer and tells the partner; false when none runs.
    bool Cancel();
    bool Busy() const { return FTransfer != nullptr || FRelay != nullptr; }

private:
    enum class TAnswer { None, Denied, Accepted, Busy, TooBig, Cancelled };
    void StartWorker(std::function<cvfile::TTransferResult()> run);
    void Finished(cvfile::TTransferResult result);
    void ReceiveByRelay(int32_t id, const std::string& name, uint32_t size, const std::string& target);
    int SendByRelay(int32_t id, std::string& why);
    void CancelTransfer();
    std::vector<std::string> PartnerAddresses(int32_t id);
    std::string PartnerHost(int32_t id);
    void Forget();

    TCvClient& FClient;
    std::function<void(const TJsonLine&)> FEmit;
    std::string FAcceptFolder;
    bool FDeny = false;

    std::unique_ptr<cvfile::TCvFileTransfer> FTransfer;
    std::unique_ptr<cvfile::TCvFileRelay> FRelay;
    int32_t FPartner = 0;
    std::string FToken; // the running transfer's one-time token
    uint64_t FSize = 0;
    std::string FTargetPath;
    // The relay receiver's wait for the upload (guarded by FRelayMutex).
    std::mutex FRelayMutex;
    std::condition_variable FRelayChanged;
    bool FUploadReady = false;
    bool FUploadFailed = false;
    bool FRelayStop = false;
    std::string FWhy; // why the worker failed when the transfer object does not say
    bool FSending = false;
    std::string FPath;
    std::thread FWorker;
    std::atomic<bool> FWorkerDone{false};
    TAnswer FAnswer = TAnswer::None;
    uint16_t FAcceptPort = 0;
    bool FFinished = false;
    cvfile::TTransferResult FResult = cvfile::TTransferResult::trNoConnection;
};
