#include "tools/CliFiles.h"

#include "platform/TextCodec.h"
#include "platform/UiThread.h"

#include <chrono>
#include <cstdio>
#include <openssl/evp.h>

using namespace cvfile;

namespace {

// How long connecting to the partner may take.
constexpr int kConnectTimeoutMs = 5000;

std::string FileSha256(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        EVP_DigestUpdate(ctx, buf.data(), n);
    std::fclose(f);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

} // namespace

TCliFiles::TCliFiles(TCvClient& client, std::function<void(const TJsonLine&)> emit)
    : FClient(client), FEmit(std::move(emit)) {}

TCliFiles::~TCliFiles() {
    CancelTransfer();
    if (FWorker.joinable())
        FWorker.join();
}

bool TCliFiles::Cancel() {
    if (!Busy())
        return false;
    FClient.CancelFile(FPartner);
    CancelTransfer();
    return true;
}

void TCliFiles::CancelTransfer() {
    if (FTransfer)
        FTransfer->Cancel();
    if (FRelay)
        FRelay->Cancel();
    std::lock_guard lock(FRelayMutex);
    FRelayStop = true;
    FRelayChanged.notify_all();
}

std::vector<std::string> TCliFiles::PartnerAddresses(int32_t id) {
    std::vector<std::string> addresses;
    if (const TCvContact* c = FClient.Contacts().FindByID(id)) {
        addresses.push_back(c->ExternalIP());
        addresses.push_back(c->LocalIP());
    }
    return addresses;
}

// The partner's external address, or its local one when both sides share an external address.
std::string TCliFiles::PartnerHost(int32_t id) {
    const TCvContact* c = FClient.Contacts().FindByID(id);
    if (!c)
        return {};
    if (!c->LocalIP().empty() && c->ExternalIP() == FClient.ExternalIP())
        return c->LocalIP();
    return c->ExternalIP();
}

void TCliFiles::StartWorker(std::function<TTransferResult()> run) {
    FFinished = false;
    FWorkerDone = false;
    const int32_t partner = FPartner;
    FWhy.clear();
    auto progress = [this, partner](const TTransferProgress& p) {
        // Handed over: the JSON lines are written on the user-interface thread only.
        if (TUiThread* ui = TUiThread::Instance())
            ui->Post([this, partner, p] {
                FEmit(TJsonLine("fileProgress")
                          .Add("contact", static_cast<int64_t>(partner))
                          .Add("done", static_cast<int64_t>(p.Done))
                          .Add("size", static_cast<int64_t>(p.Total))
                          .Add("bytesPerSecond", static_cast<int64_t>(p.BytesPerSecond)));
            });
    };
    if (FTransfer)
        FTransfer->OnProgress = progress;
    if (FRelay)
        FRelay->OnProgress = progress;
    FWorker = std::thread([this, run = std::move(run)] {
        const TTransferResult r = run();
        FWorkerDone = true;
        if (TUiThread* ui = TUiThread::Instance())
            ui->Post([this, r] { Finished(r); });
    });
}

void TCliFiles::Finished(TTransferResult result) {
    if (FWorker.joinable())
        FWorker.join();
    FResult = result;
    FFinished = true;
    TJsonLine line(result == TTransferResult::trComplete ? "fileComplete" : "fileFailed");
    line.Add("contact", static_cast<int64_t>(FPartner)).Add("size", static_cast<int64_t>(FSize));
    const std::string path = FSending ? FPath : FTargetPath;
    line.Add("path", path);
    if (result == TTransferResult::trComplete)
        line.Add("sha256", FileSha256(path));
    else
        line.Add("reason", TransferResultText(result))
            .Add("error", !FWhy.empty() ? FWhy
                          : FRelay      ? FRelay->Error()
                                        : FTransfer->Error());
    FEmit(line);
    if (!FSending)
        Forget();
}

void TCliFiles::Forget() {
    FTransfer.reset();
    FRelay.reset();
    FPartner = 0;
}

void TCliFiles::HandleRequest(int32_t id, const std::string& name, uint32_t size, int32_t port,
                              const std::string& token) {
    if (!FDeny && FAcceptFolder.empty())
        return; // the user answers by hand (file denied / accepted)
    if (Busy()) {
        FClient.FileBusy(id);
        FEmit(TJsonLine("fileBusy").Add("contact", static_cast<int64_t>(id)));
        return;
    }
    if (FDeny) {
        FClient.DenyFile(id);
        FEmit(TJsonLine("fileDenied").Add("contact", static_cast<int64_t>(id)));
        return;
    }
    if (LoadContactData)
        LoadContactData(id);
    const std::string target = FreeTargetPath(FAcceptFolder, name);
    // Neither side reachable: the relay, for files it takes.
    bool relay = false;
    if (port <= 0) {
        FClient.CheckFileSendPort();
        relay = !FClient.FileSendPortOpen();
    }
    if (relay && size > kRelaySizeLimit) {
        FClient.FileTooBig(id);
        FEmit(TJsonLine("fileFailed")
                  .Add("contact", static_cast<int64_t>(id))
                  .Add("reason", "too big for the relay")
                  .Add("size", static_cast<int64_t>(size))
                  .Add("limit", static_cast<int64_t>(kRelaySizeLimit)));
        return;
    }
    FPartner = id;
    FSending = false;
    FSize = size;
    FToken = token;
    FTargetPath = target;
    if (relay) {
        ReceiveByRelay(id, name, size, target);
        return;
    }
    auto transfer = std::make_unique<TCvFileTransfer>(TCvFileTransfer::TRole::Receiver);
    if (!transfer->SetTarget(target, size, false)) {
        FClient.DenyFile(id);
        FEmit(
            TJsonLine("fileFailed").Add("contact", static_cast<int64_t>(id)).Add("error", transfer->Error()));
        Forget();
        return;
    }
    transfer->SetPartnerAddresses(PartnerAddresses(id));
    transfer->SetToken(token, TTokenUse::tuUsed);
    FTransfer = std::move(transfer);
    FEmit(TJsonLine("fileAccepted")
              .Add("contact", static_cast<int64_t>(id))
              .Add("path", target)
              .Add("size", static_cast<int64_t>(size)));
    if (port > 0) {
        // The sender listens: connect to it.
        const std::string host = PartnerHost(id);
        FClient.AcceptFile(id, port, 0, token);
        StartWorker([this, host, port] {
            return FTransfer->RunConnecting(host, static_cast<uint16_t>(port), kConnectTimeoutMs);
        });
        return;
    }
    // The sender cannot be reached, but we can: listen.
    if (FTransfer->Listen(FClient.CvFileSendPort())) {
        FClient.AcceptFile(id, -static_cast<int32_t>(FClient.CvFileSendPort()), 0, token);
        StartWorker([this] { return FTransfer->RunListening(AnswerTimeoutMs); });
        return;
    }
    FClient.DenyFile(id);
    FEmit(TJsonLine("fileFailed")
              .Add("contact", static_cast<int64_t>(id))
              .Add("reason", "no direct connection possible")
              .Add("error", FTransfer->Error()));
    Forget();
}

// Accepts with port 0 and fetches the file once the sender reports it uploaded.
void TCliFiles::ReceiveByRelay(int32_t id, const std::string& name, uint32_t size,
                               const std::string& target) {
    FRelay = std::make_unique<TCvFileRelay>(RelayAccountFor(FClient));
    {
        std::lock_guard lock(FRelayMutex);
        FUploadReady = FUploadFailed = FRelayStop = false;
    }
    const std::string relayName = RelayFileName(id, static_cast<int32_t>(FClient.UserID()), name);
    FClient.AcceptFile(id, 0, 0, FToken);
    FEmit(TJsonLine("fileAccepted")
              .Add("contact", static_cast<int64_t>(id))
              .Add("path", target)
              .Add("size", static_cast<int64_t>(size))
              .Add("relay", true));
    StartWorker([this, relayName, size, target] {
        {
            std::unique_lock lock(FRelayMutex);
            FRelayChanged.wait_for(lock, std::chrono::milliseconds(UploadWaitMs),
                                   [&] { return FUploadReady || FUploadFailed || FRelayStop; });
            if (!FUploadReady) {
                FWhy = FUploadFailed ? "the sender could not upload the file to the relay"
                       : FRelayStop  ? "cancelled"
                                     : "the sender did not report the upload in time";
                return FRelayStop && !FUploadFailed ? TTransferResult::trCancelled
                                                    : TTransferResult::trNoConnection;
            }
        }
        return FRelay->Download(relayName, size, target, false);
    });
}

void TCliFiles::HandleEvent(int32_t id, TFileSendEvents event, uint16_t port, const std::string& token) {
    // Only the partner of the running transfer may change it.
    if (!Busy() || id != FPartner)
        return;
    switch (event) {
    case TFileSendEvents::fsDenied:
        FAnswer = TAnswer::Denied;
        break;
    case TFileSendEvents::fsOk:
        FAnswer = TAnswer::Accepted;
        FAcceptPort = port;
        // An acceptance without the token comes from an older client.
        if (FSending && FTransfer)
            FTransfer->SetTokenUse(token.empty() ? TTokenUse::tuNone : TTokenUse::tuUsed);
        break;
    case TFileSendEvents::fsBusy:
        FAnswer = TAnswer::Busy;
        break;
    case TFileSendEvents::fsSizeToBig:
        FAnswer = TAnswer::TooBig;
        break;
    case TFileSendEvents::fsUploadReady:
        if (!FSending) {
            FEmit(TJsonLine("fileUploadReady").Add("contact", static_cast<int64_t>(id)));
            std::lock_guard lock(FRelayMutex);
            FUploadReady = true;
            FRelayChanged.notify_all();
        }
        break;
    case TFileSendEvents::fsError:
        if (!FSending) {
            std::lock_guard lock(FRelayMutex);
            FUploadFailed = true;
            FRelayChanged.notify_all();
            break;
        }
        [[fallthrough]];
    case TFileSendEvents::fsCancel:
        FAnswer = TAnswer::Cancelled;
        CancelTransfer();
        break;
    default:
        break;
    }
}

int TCliFiles::SendFile(int32_t id, const std::string& path, std::string& why) {
    auto transfer = std::make_unique<TCvFileTransfer>(TCvFileTransfer::TRole::Sender);
    if (!transfer->SetSource(path)) {
        why = transfer->Error();
        return 1;
    }
    if (LoadContactData)
        LoadContactData(id);
    transfer->SetPartnerAddresses(PartnerAddresses(id));
    // Whether the partner speaks the token only its acceptance tells.
    FToken = NewTransferToken();
    transfer->SetToken(FToken, TTokenUse::tuAwaited);
    FTransfer = std::move(transfer);
    FPartner = id;
    FSending = true;
    FPath = path;
    FSize = FTransfer->Size();
    FAnswer = TAnswer::None;
    // Listen only when the partner can reach us; otherwise the partner listens.
    FClient.CheckFileSendPort();
    const bool reachable = FClient.FileSendPortOpen() && FTransfer->Listen(FClient.CvFileSendPort());
    const size_t slash = path.find_last_of('/');
    if (!FClient.OfferFile(id, slash == std::string::npos ? path : path.substr(slash + 1), reachable,
                           FClient.CvFileSendPort(), static_cast<uint32_t>(FTransfer->Size()), FToken)) {
        why = std::to_string(id) + " is no contact";
        return 1;
    }
    FEmit(TJsonLine("fileOffered")
              .Add("contact", static_cast<int64_t>(id))
              .Add("size", static_cast<int64_t>(FTransfer->Size()))
              .Add("reachable", reachable));
    TUiThread* ui = TUiThread::Instance();
    if (reachable) {
        // The partner connects as soon as it accepts; the listener waits as long as the answer may.
        StartWorker([this] { return FTransfer->RunListening(AnswerTimeoutMs); });
        // Until the answer time is over only a refusal ends the wait; once the partner is
        // connected the transfer ends by itself.
        const auto refused = [&] { return FAnswer != TAnswer::None && FAnswer != TAnswer::Accepted; };
        while (!ui->WaitUntil([&] { return FFinished || refused() || !FClient.LoggedIn(); }, 1000)) {
        }
        if (!FFinished) {
            FTransfer->Cancel();
            ui->WaitUntil([&] { return FFinished; }, 30000);
        }
    } else {
        ui->WaitUntil([&] { return FAnswer != TAnswer::None || !FClient.LoggedIn(); }, AnswerTimeoutMs);
        if (FAnswer == TAnswer::Accepted) {
            if (FAcceptPort == 0)
                return SendByRelay(id, why);
            const std::string host = PartnerHost(id);
            const uint16_t port = FAcceptPort;
            StartWorker(
                [this, host, port] { return FTransfer->RunConnecting(host, port, kConnectTimeoutMs); });
            // The transfer ends by itself: on completion, a fault, the idle time-out or a cancel.
            while (!ui->WaitUntil([&] { return FFinished; }, 1000)) {
            }
        }
    }
    const char* answer = nullptr;
    switch (FAnswer) {
    case TAnswer::Denied:
        answer = "denied";
        break;
    case TAnswer::Busy:
        answer = "busy";
        break;
    case TAnswer::TooBig:
        answer = "too big";
        break;
    case TAnswer::None:
        answer = FFinished ? nullptr : "no reply";
        break;
    default:
        break;
    }
    if (answer) {
        FEmit(TJsonLine("fileNotAccepted").Add("contact", static_cast<int64_t>(id)).Add("answer", answer));
        why = std::string("the file was not accepted: ") + answer;
        return 1;
    }
    if (!FFinished || FResult != TTransferResult::trComplete) {
        why = "the transfer failed";
        if (FFinished && FResult != TTransferResult::trCancelled)
            FClient.CancelFile(id);
        return 1;
    }
    return 0;
}

// Uploads the file to the relay and tells the partner that it is there, or that it is not.
int TCliFiles::SendByRelay(int32_t id, std::string& why) {
    const size_t slash = FPath.find_last_of('/');
    const std::string relayName = RelayFileName(static_cast<int32_t>(FClient.UserID()), id,
                                                slash == std::string::npos ? FPath : FPath.substr(slash + 1));
    FRelay = std::make_unique<TCvFileRelay>(RelayAccountFor(FClient));
    FEmit(TJsonLine("fileRelayUpload")
              .Add("contact", static_cast<int64_t>(id))
              .Add("size", static_cast<int64_t>(FSize)));
    StartWorker([this, relayName] { return FRelay->Upload(FPath, relayName); });
    TUiThread* ui = TUiThread::Instance();
    while (!ui->WaitUntil([&] { return FFinished; }, 1000)) {
    }
    const bool ok = FResult == TTransferResult::trComplete;
    if (ok) {
        FClient.FileUploadReady(id);
        FEmit(TJsonLine("fileUploadReady").Add("contact", static_cast<int64_t>(id)));
    } else if (FResult != TTransferResult::trCancelled) {
        FClient.FileSendError(id);
    }
    // The notice leaves before the caller logs off.
    ui->WaitUntil([&] { return FClient.QueuedMessageCount() == 0; }, 5000);
    if (!ok)
        why = "the upload to the relay failed: " + FRelay->Error();
    return ok ? 0 : 1;
}
