#include "chat/uFileSend.h"

#include "net/CvContacts.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <chrono>

using namespace cvfile;

namespace {
constexpr int32_t kNoAnswer = -99;
// How long an accepted offer waits for the service to tell where its sender is.
constexpr int kPartnerAddressWaitMs = 10000;
constexpr int kPartnerAddressPollMs = 100;
} // namespace

bool IsFailure(TFileSendStatus status) {
    return status >= TFileSendStatus::fsRejected;
}

TFileSendLimits& FileSendLimits() {
    static TFileSendLimits limits;
    return limits;
}

int64_t RelayUploadWaitMs(uint64_t size, double speedFactor) {
    const TFileSendLimits& limits = FileSendLimits();
    const uint64_t rate = std::max<uint32_t>(limits.SlowUploadBytesPerSecond, 1);
    const double wait =
        (static_cast<double>(limits.UploadWaitMs) + static_cast<double>(size) * 1000.0 / double(rate)) *
        (speedFactor > 0 ? speedFactor : 1.0);
    return static_cast<int64_t>(wait);
}

void TFileSendState::ClearOffer() {
    OfferPending = false;
    OfferedFrom = 0;
    OfferedName.clear();
    OfferedSize = 0;
    OfferPort = 0;
    OfferToken.clear();
}

bool TFileSendState::OfferExpired() const {
    return OfferPending && OfferedFrom != 0 &&
           std::chrono::steady_clock::now() - OfferedAt >
               std::chrono::milliseconds(FileSendLimits().AnswerTimeoutMs);
}

TFileSendState& FileSendState() {
    static TFileSendState state;
    return state;
}

bool FileSendBusy() {
    const TFileSendState& s = FileSendState();
    return (s.OfferPending && !s.OfferExpired()) || (s.Current && !s.Current->Finished());
}

int SenderMode(bool sameExternalAddress, bool fileSendPortOpen) {
    return sameExternalAddress || fileSendPortOpen ? 2 : 1;
}

int ReceiverMode(int32_t offerPort, bool fileSendPortOpen, uint64_t size) {
    if (offerPort > 0)
        return 4;
    if (fileSendPortOpen)
        return 5;
    return size > FileSendLimits().RelaySizeLimit ? 7 : 6;
}

std::string PartnerDataHost(const std::string& partnerExternal, const std::string& partnerLocal,
                            const std::string& ownExternal) {
    if (!partnerLocal.empty() && partnerExternal == ownExternal)
        return partnerLocal;
    return partnerExternal;
}

// What the worker and the user-interface thread share; the worker only reads the answer fields.
struct TFileSend::TShared {
    std::mutex Mutex;
    std::condition_variable Changed;
    int32_t Answer = kNoAnswer;
    uint16_t AcceptPort = 0;
    std::string AcceptHost; // where the partner that was told to connect listens
    // The direct acceptance waits for the partner's addresses: decided on the user-interface thread.
    enum class TDirect : uint8_t { Waiting, Accepted, Failed } Direct = TDirect::Waiting;
    bool UploadReady = false;
    bool RelayError = false;
    bool UploadTimedOut = false;
    bool PartnerCancelled = false;
    bool Cancelled = false;
    std::atomic<bool> Alive{true};
    std::unique_ptr<TCvFileTransfer> Transfer;
    std::unique_ptr<TCvFileRelay> Relay;
    // Posted progress not yet shown: at most one report waits at a time.
    bool ProgressQueued = false;
    TTransferProgress Progress;
};

TFileSend::TFileSend(TCvClient& client, int32_t partner)
    : FClient(client), FPartner(partner), FShared(std::make_shared<TShared>()) {
    FAnswerTimeoutMs = FileSendLimits().AnswerTimeoutMs;
}

TFileSend::~TFileSend() {
    FShared->Alive = false;
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Cancelled = true;
        if (FShared->Transfer)
            FShared->Transfer->Cancel();
        if (FShared->Relay)
            FShared->Relay->Cancel();
    }
    FShared->Changed.notify_all();
    if (FWorker.joinable())
        FWorker.join();
    TFileSendState& s = FileSendState();
    if (s.Current == this)
        s.Current = nullptr;
}

int32_t TFileSend::Answer() const {
    std::lock_guard lock(FShared->Mutex);
    return FShared->Answer;
}

void TFileSend::SetStatus(TFileSendStatus status) {
    FStatus = status;
    if (OnStatus)
        OnStatus(status);
}

void TFileSend::Post(std::function<void(TFileSend&)> fn) {
    TUiThread* ui = TUiThread::Instance();
    if (!ui)
        return;
    std::weak_ptr<TShared> weak = FShared;
    ui->Post([weak, this, fn = std::move(fn)] {
        const std::shared_ptr<TShared> shared = weak.lock();
        if (shared && shared->Alive)
            fn(*this);
    });
}

void TFileSend::ReportProgress(const TTransferProgress& p) {
    // On the worker: the newest report replaces one that has not been shown yet.
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Progress = p;
        if (FShared->ProgressQueued)
            return;
        FShared->ProgressQueued = true;
    }
    Post([](TFileSend& self) {
        TTransferProgress shown;
        {
            std::lock_guard lock(self.FShared->Mutex);
            shown = self.FShared->Progress;
            self.FShared->ProgressQueued = false;
        }
        if (self.FFinished)
            return;
        // Data flows: the wait for the answer (or the upload) is over, whichever notice comes first.
        if (self.FStatus == TFileSendStatus::fsWaitingForAccept ||
            self.FStatus == TFileSendStatus::fsWaitingForUpload)
            self.SetStatus(self.Sending() ? TFileSendStatus::fsSending : TFileSendStatus::fsReceiving);
        if (self.OnProgress)
            self.OnProgress(shown);
    });
}

void TFileSend::StartWorker(std::function<void()> run) {
    FWorker = std::thread(std::move(run));
}

std::vector<std::string> TFileSend::PartnerAddresses() const {
    std::vector<std::string> addresses;
    if (const TCvContact* c = FClient.FindContactByID(FPartner)) {
        addresses.push_back(c->ExternalIP());
        addresses.push_back(c->LocalIP());
    }
    return addresses;
}

std::string TFileSend::PartnerHost() const {
    const TCvContact* c = FClient.FindContactByID(FPartner);
    return c ? PartnerDataHost(c->ExternalIP(), c->LocalIP(), FClient.ExternalIP()) : std::string();
}

// On the worker: the relay client, kept where Cancel finds it; nullptr once cancelled.
TCvFileRelay* TFileSend::StartRelay() {
    auto relay = std::make_unique<TCvFileRelay>(FRelayAccount, Proxy);
    relay->SetConnectTimeout(5500);
    relay->OnProgress = [this](const TTransferProgress& p) { ReportProgress(p); };
    std::lock_guard lock(FShared->Mutex);
    if (FShared->Cancelled || FShared->PartnerCancelled)
        return nullptr;
    FShared->Relay = std::move(relay);
    return FShared->Relay.get();
}

// What the worker needs from the client, taken on the user-interface thread.
void TFileSend::Prepare() {
    FConnectTimeoutMs = static_cast<int>(FileSendLimits().ConnectTimeoutMs * SpeedFactor);
    FUploadWaitMs = RelayUploadWaitMs(FTotalSize, SpeedFactor);
    FOwnNumber = static_cast<int32_t>(FClient.UserID());
    FRelayAccount = RelayAccountFor(FClient);
}

// ---------------------------------------------------------------------------------------------
// Sending

bool TFileSend::SendFile(int mode, const std::string& sourceFile) {
    FMode = mode;
    FSourceFile = sourceFile;
    Prepare();
    auto transfer = std::make_unique<TCvFileTransfer>(TCvFileTransfer::TRole::Sender);
    if (!transfer->SetSource(sourceFile)) {
        FError = transfer->Error();
        return false;
    }
    FTotalSize = transfer->Size();
    transfer->SetPartnerAddresses(PartnerAddresses());
    // Whether the partner speaks the token only its acceptance tells.
    FToken = NewTransferToken();
    transfer->SetToken(FToken, TTokenUse::tuAwaited);
    transfer->OnProgress = [this](const TTransferProgress& p) { ReportProgress(p); };
    if (mode == 2 && !transfer->Listen(FClient.CvFileSendPort())) {
        FError = transfer->Error();
        return false;
    }
    FShared->Transfer = std::move(transfer);
    TFileSendState& state = FileSendState();
    state.ClearOffer(); // an offer of a contact that has expired
    state.OfferPending = true;
    SetStatus(TFileSendStatus::fsWaitingForAccept);
    if (!FClient.OfferFile(FPartner, sourceFile, mode == 2, FClient.CvFileSendPort(),
                           static_cast<uint32_t>(FTotalSize), FToken)) {
        state.ClearOffer();
        FShared->Transfer.reset();
        FError = "the offer could not be sent";
        return false;
    }
    FStarted = true;
    StartWorker([this] {
        const TTransferResult r = RunSender();
        Post([r](TFileSend& self) { self.SenderDone(r); });
    });
    return true;
}

// On the worker.
TTransferResult TFileSend::RunSender() {
    TShared& s = *FShared;
    if (FMode == 2) {
        // The receiver connects as soon as it accepts; a refusal or a cancel stops the listener.
        TTransferResult r = s.Transfer->RunListening(FAnswerTimeoutMs);
        return r;
    }
    int32_t answer;
    uint16_t port;
    std::string host;
    {
        std::unique_lock lock(s.Mutex);
        s.Changed.wait_for(lock, std::chrono::milliseconds(FAnswerTimeoutMs),
                           [&] { return s.Answer != kNoAnswer || s.Cancelled || s.PartnerCancelled; });
        if (s.Cancelled || s.PartnerCancelled)
            return TTransferResult::trCancelled;
        answer = s.Answer;
        port = s.AcceptPort;
        host = s.AcceptHost;
    }
    if (answer != 42)
        return TTransferResult::trNoConnection;
    if (port == 0) {
        // The receiver cannot be reached either: through the relay.
        Post([](TFileSend& self) {
            self.FMode = 3;
            self.SetStatus(TFileSendStatus::fsSending);
        });
        TCvFileRelay* r = StartRelay();
        if (!r)
            return TTransferResult::trCancelled;
        const size_t slash = FSourceFile.find_last_of('/');
        const std::string name = slash == std::string::npos ? FSourceFile : FSourceFile.substr(slash + 1);
        return r->Upload(FSourceFile, RelayFileName(FOwnNumber, FPartner, name));
    }
    Post([](TFileSend& self) { self.SetStatus(TFileSendStatus::fsSending); });
    return s.Transfer->RunConnecting(host, port, FConnectTimeoutMs);
}

void TFileSend::SenderDone(TTransferResult result) {
    if (FWorker.joinable())
        FWorker.join();
    const int32_t answer = Answer();
    bool partnerCancelled;
    {
        std::lock_guard lock(FShared->Mutex);
        partnerCancelled = FShared->PartnerCancelled;
    }
    if (FUserCancelled) {
        Finish(TFileSendStatus::fsCancelled);
        return;
    }
    switch (answer) {
    case 41:
        Finish(TFileSendStatus::fsRejected);
        return;
    case 43:
        Finish(TFileSendStatus::fsBusy);
        return;
    case 47:
        Finish(TFileSendStatus::fsTooBig);
        return;
    case kNoAnswer:
        if (partnerCancelled) {
            Finish(TFileSendStatus::fsCancelledByPartner);
            return;
        }
        // A listener that served the partner before its acceptance arrived still counts.
        if (result == TTransferResult::trComplete) {
            Finish(TFileSendStatus::fsComplete);
            return;
        }
        if (result == TTransferResult::trNoConnection) {
            // The offer is withdrawn: the partner's answer would come too late.
            FClient.CancelFile(FPartner);
            Finish(TFileSendStatus::fsNoReply);
        } else {
            Finish(TFileSendStatus::fsFailed);
        }
        return;
    case 42:
        break;
    default:
        Finish(TFileSendStatus::fsUnknownReason);
        return;
    }
    if (FMode == 3) {
        if (result == TTransferResult::trComplete) {
            FClient.FileUploadReady(FPartner);
            Finish(TFileSendStatus::fsComplete);
        } else {
            if (!partnerCancelled)
                FClient.FileSendError(FPartner);
            Finish(partnerCancelled ? TFileSendStatus::fsCancelledByPartner : TFileSendStatus::fsRelayFailed);
        }
        return;
    }
    if (result == TTransferResult::trComplete)
        Finish(TFileSendStatus::fsComplete);
    else if (partnerCancelled)
        Finish(TFileSendStatus::fsCancelledByPartner);
    else
        Finish(FailureOf(result));
}

TFileSendStatus TFileSend::FailureOf(TTransferResult result) const {
    switch (result) {
    case TTransferResult::trComplete:
        return TFileSendStatus::fsComplete;
    case TTransferResult::trCancelled:
        return TFileSendStatus::fsCancelled;
    case TTransferResult::trNoConnection:
        return TFileSendStatus::fsConnectFailed;
    default:
        return TFileSendStatus::fsFailed;
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

bool TFileSend::ReceiveFile(int mode, const std::string& targetFile, bool replace,
                            const std::string& offeredName, uint32_t size, int32_t offerPort,
                            const std::string& offerToken) {
    FMode = mode;
    FToken = offerToken;
    FTargetFile = targetFile;
    FReplace = replace;
    FTotalSize = size;
    FOfferedName = offeredName;
    Prepare();
    auto transfer = std::make_unique<TCvFileTransfer>(TCvFileTransfer::TRole::Receiver);
    const auto refuse = [this](const std::string& why) {
        FError = why;
        FClient.CancelFile(FPartner);
        return false;
    };
    if (!transfer->SetTarget(targetFile, size, replace))
        return refuse(transfer->Error());
    transfer->OnProgress = [this](const TTransferProgress& p) { ReportProgress(p); };
    transfer->SetToken(FToken, TTokenUse::tuUsed);
    FShared->Transfer = std::move(transfer);
    if (mode == 4 || mode == 5) {
        FOfferPort = offerPort;
        // The offer handler asked the service where the sender is; an offer accepted before the
        // answer arrived waits for it on the worker.
        if (!PartnerHost().empty()) {
            if (!AcceptDirect())
                return refuse(FError);
            FShared->Direct = TShared::TDirect::Accepted;
        }
        FStarted = true;
        SetStatus(TFileSendStatus::fsReceiving);
        StartWorker([this] {
            const TTransferResult r = RunDirectReceiver();
            Post([r](TFileSend& self) { self.ReceiverDone(r); });
        });
        return true;
    }
    // The relay's download writes a partial file of its own; the one made to check the target
    // would stay beside the target until the window closes.
    FShared->Transfer.reset();
    FStarted = true;
    FClient.AcceptFile(FPartner, 0, 0, FToken);
    FAccepted = true;
    SetStatus(TFileSendStatus::fsWaitingForUpload);
    StartWorker([this] {
        const TTransferResult r = RunRelayReceiver();
        Post([r](TFileSend& self) { self.ReceiverDone(r); });
    });
    return true;
}

// On the user-interface thread, once the partner's addresses are known: lets the partner in (the
// own side listens before it says where) and answers the offer. False (with Error) when the own
// port cannot be opened.
bool TFileSend::AcceptDirect() {
    TCvFileTransfer& transfer = *FShared->Transfer;
    transfer.SetPartnerAddresses(PartnerAddresses());
    if (FMode == 5 && !transfer.Listen(FClient.CvFileSendPort())) {
        FError = transfer.Error();
        return false;
    }
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->AcceptHost = PartnerHost();
    }
    FClient.AcceptFile(FPartner, FMode == 5 ? -static_cast<int32_t>(FClient.CvFileSendPort()) : FOfferPort, 0,
                       FToken);
    FAccepted = true;
    return true;
}

// On the worker: waits (bounded) until the acceptance is out, then connects to the sender or
// lets it connect.
TTransferResult TFileSend::RunDirectReceiver() {
    TShared& s = *FShared;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPartnerAddressWaitMs);
    std::string host;
    for (;;) {
        {
            std::unique_lock lock(s.Mutex);
            if (s.Cancelled || s.PartnerCancelled)
                return TTransferResult::trCancelled;
            if (s.Direct == TShared::TDirect::Failed)
                return TTransferResult::trNoConnection;
            if (s.Direct == TShared::TDirect::Accepted)
                break;
        }
        // The client is read on the user-interface thread only; it decides there.
        Post([deadline](TFileSend& self) {
            TShared& shared = *self.FShared;
            {
                std::lock_guard lock(shared.Mutex);
                if (shared.Direct != TShared::TDirect::Waiting || shared.Cancelled || shared.PartnerCancelled)
                    return;
            }
            TShared::TDirect decision = TShared::TDirect::Waiting;
            if (!self.PartnerHost().empty())
                decision = self.AcceptDirect() ? TShared::TDirect::Accepted : TShared::TDirect::Failed;
            else if (std::chrono::steady_clock::now() >= deadline) {
                self.FError = "the partner's address is not known";
                decision = TShared::TDirect::Failed;
            }
            {
                std::lock_guard lock(shared.Mutex);
                shared.Direct = decision;
            }
            shared.Changed.notify_all();
        });
        std::unique_lock lock(s.Mutex);
        s.Changed.wait_for(lock, std::chrono::milliseconds(kPartnerAddressPollMs), [&] {
            return s.Direct != TShared::TDirect::Waiting || s.Cancelled || s.PartnerCancelled;
        });
    }
    if (FMode == 5)
        return s.Transfer->RunListening(FAnswerTimeoutMs);
    {
        std::lock_guard lock(s.Mutex);
        host = s.AcceptHost;
    }
    return s.Transfer->RunConnecting(host, static_cast<uint16_t>(FOfferPort), FConnectTimeoutMs);
}

// On the worker: waits for the sender's upload, then fetches the file from the relay.
TTransferResult TFileSend::RunRelayReceiver() {
    TShared& s = *FShared;
    {
        std::unique_lock lock(s.Mutex);
        // A sender that vanished never says anything more: the wait ends with the upload's time.
        const bool told = s.Changed.wait_for(lock, std::chrono::milliseconds(FUploadWaitMs), [&] {
            return s.UploadReady || s.RelayError || s.Cancelled || s.PartnerCancelled;
        });
        if (s.Cancelled || s.PartnerCancelled)
            return TTransferResult::trCancelled;
        s.UploadTimedOut = !told;
        if (!s.UploadReady)
            return TTransferResult::trNoConnection;
    }
    Post([](TFileSend& self) { self.SetStatus(TFileSendStatus::fsReceiving); });
    TCvFileRelay* r = StartRelay();
    if (!r)
        return TTransferResult::trCancelled;
    return r->Download(RelayFileName(FPartner, FOwnNumber, FOfferedName), FTotalSize, FTargetFile, FReplace);
}

void TFileSend::ReceiverDone(TTransferResult result) {
    if (FWorker.joinable())
        FWorker.join();
    bool partnerCancelled, relayError, uploadTimedOut;
    {
        std::lock_guard lock(FShared->Mutex);
        partnerCancelled = FShared->PartnerCancelled;
        relayError = FShared->RelayError;
        uploadTimedOut = FShared->UploadTimedOut;
        // A transfer that never ran (no acceptance went out) removes its partial file with it.
        FShared->Transfer.reset();
    }
    // An offer that was never answered is withdrawn: the sender stops waiting.
    if (!FAccepted && !FUserCancelled && !partnerCancelled)
        FClient.CancelFile(FPartner);
    if (result == TTransferResult::trComplete)
        Finish(TFileSendStatus::fsComplete);
    else if (FUserCancelled)
        Finish(TFileSendStatus::fsCancelled);
    else if (partnerCancelled)
        Finish(TFileSendStatus::fsCancelledByPartner);
    else if (uploadTimedOut) {
        // Should the sender still be there, it stops uploading a file nobody fetches.
        FClient.CancelFile(FPartner);
        Finish(TFileSendStatus::fsUploadTimedOut);
    } else if (FMode == 6 && (relayError || result == TTransferResult::trNoConnection))
        Finish(TFileSendStatus::fsRelayFailed);
    else
        Finish(FailureOf(result));
}

// ---------------------------------------------------------------------------------------------

void TFileSend::Finish(TFileSendStatus status) {
    FFinished = true;
    FStatus = status;
    TFileSendState& state = FileSendState();
    if (state.OfferedFrom == 0 || state.OfferedFrom == FPartner)
        state.ClearOffer();
    if (OnFinished)
        OnFinished(status);
}

void TFileSend::HandleEvent(int32_t contact, TFileSendEvents event, uint16_t port, const std::string& token) {
    // Only the partner of this transfer may change it.
    if (contact != FPartner || FFinished)
        return;
    TShared& s = *FShared;
    {
        std::lock_guard lock(s.Mutex);
        const bool waiting = Sending() && s.Answer == kNoAnswer;
        switch (event) {
        case TFileSendEvents::fsDenied:
        case TFileSendEvents::fsBusy:
        case TFileSendEvents::fsSizeToBig:
            if (!waiting)
                return;
            s.Answer = event == TFileSendEvents::fsDenied ? 41 : event == TFileSendEvents::fsBusy ? 43 : 47;
            // A listening sender stops waiting for the connection.
            if (s.Transfer)
                s.Transfer->Cancel();
            break;
        case TFileSendEvents::fsOk:
            if (!waiting)
                return;
            s.Answer = 42;
            s.AcceptPort = port;
            s.AcceptHost = PartnerHost();
            // An acceptance without the token comes from an older client.
            if (s.Transfer)
                s.Transfer->SetTokenUse(token.empty() ? TTokenUse::tuNone : TTokenUse::tuUsed);
            break;
        case TFileSendEvents::fsUploadReady:
            if (FMode != 6)
                return;
            s.UploadReady = true;
            break;
        case TFileSendEvents::fsError:
            if (FMode != 6)
                return;
            s.RelayError = true;
            break;
        case TFileSendEvents::fsCancel:
            s.PartnerCancelled = true;
            if (s.Transfer)
                s.Transfer->Cancel();
            if (s.Relay)
                s.Relay->Cancel();
            break;
        }
    }
    s.Changed.notify_all();
    if (event == TFileSendEvents::fsOk && FMode == 2)
        SetStatus(TFileSendStatus::fsSending);
}

void TFileSend::Cancel(bool notifyPartner) {
    if (FFinished || !FStarted)
        return;
    if (notifyPartner)
        FClient.CancelFile(FPartner);
    FUserCancelled = true;
    TShared& s = *FShared;
    {
        std::lock_guard lock(s.Mutex);
        s.Cancelled = true;
        if (s.Transfer)
            s.Transfer->Cancel();
        if (s.Relay)
            s.Relay->Cancel();
    }
    s.Changed.notify_all();
    FileSendState().ClearOffer();
}
