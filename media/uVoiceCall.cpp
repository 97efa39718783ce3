#include "media/uVoiceCall.h"

#include "platform/CaughtError.h"
#include "platform/UdpSocket.h"
#include "platform/UiThread.h"

namespace {
constexpr int kReceivePollMs = 200;
}

TVoiceCall::TVoiceCall(TAudioDevices* devices)
    : FIn(devices), FOut(devices), FTransmitter(std::make_unique<TUdpSocket>()) {
    FIn.SetNumBuffers(4);
    FOut.SetNumBuffers(4);
    FOut.SetMaxQueued(MaxQueuedBlocks);
    FIn.OnBufferFull = [this](TACMIn&, const uint8_t* data, size_t count) { Send(data, count); };
    // A device that stops while the call runs leaves that direction silent; the user hears why.
    const auto failed = [this](const std::string& message) {
        if (OnAudioError)
            OnAudioError(message);
    };
    FIn.OnError = failed;
    FOut.OnError = failed;
    // A datagram is one capture buffer: as many whole blocks as fit into one.
    const int32_t buffer = CaptureBufferSize(VoiceFormat());
    FMaxPayload = static_cast<size_t>(buffer) / kGsmBlockSize * kGsmBlockSize;
}

TVoiceCall::~TVoiceCall() {
    StopAudio();
}

void TVoiceCall::SetPartner(std::string host, uint16_t port, std::set<std::string> senders) {
    FPartnerHost = std::move(host);
    FPartnerPort = port;
    std::lock_guard lock(FSendersMutex);
    FSenders = std::move(senders);
}

void TVoiceCall::SetLocalPort(uint16_t port, std::string bindAddress) {
    FLocalPort = port;
    FBindAddress = std::move(bindAddress);
}

uint16_t TVoiceCall::LocalPort() const {
    return FReceiver ? FReceiver->LocalPort() : FLocalPort;
}

std::string TVoiceCall::StartAudio() {
    std::string problem;
    if (!StartReceiver())
        problem = "The audio port " + std::to_string(FLocalPort) + " (UDP) cannot be opened.";
    try {
        FIn.SetBufferSize(CaptureBufferSize(VoiceFormat()));
        FOut.Open(VoiceFormat());
        FIn.Open(VoiceFormat(), TAudioDevices::ChosenInput());
    } catch (const std::exception& e) {
        // Either stream failing leaves the call without audio, and both closed.
        FIn.Close();
        FOut.Close();
        problem = e.what();
    }
    return problem;
}

bool TVoiceCall::StopAudio() {
    bool ok = true;
    try {
        FIn.Close();
    } catch (...) {
        ReportCaughtError("the call's recording could not be closed");
        ok = false;
    }
    try {
        FOut.Close();
    } catch (...) {
        ReportCaughtError("the call's playback could not be closed");
        ok = false;
    }
    StopReceiver();
    return ok;
}

bool TVoiceCall::AcceptsSender(const std::string& host) const {
    std::lock_guard lock(FSendersMutex);
    return FSenders.count(host) > 0;
}

uint64_t TVoiceCall::DatagramsRejected() const {
    return FRejected + (FLink ? FLink->Dropped.load() : 0);
}

uint64_t TVoiceCall::DatagramsQueued() const {
    return FQueued + (FLink ? FLink->Queued.load() : 0);
}

bool TVoiceCall::Acceptable(const std::string& from, std::string_view payload) const {
    return !payload.empty() && payload.size() % kGsmBlockSize == 0 && payload.size() <= FMaxPayload &&
           AcceptsSender(from);
}

void TVoiceCall::Send(const uint8_t* data, size_t count) {
    if (!FSending || FMicMuted || count == 0 || FPartnerHost.empty() || FPartnerPort == 0)
        return;
    // A datagram that cannot be sent is lost, as on any congested line.
    if (FTransmitter->SendTo(FPartnerHost, FPartnerPort, data, count))
        FBlocksSent += count / kGsmBlockSize;
}

void TVoiceCall::HandleDatagram(const std::string& from, std::string_view payload) {
    if (!Acceptable(from, payload)) {
        ++FRejected;
        return;
    }
    FBlocksReceived += payload.size() / kGsmBlockSize;
    if (FSpeakerMuted || !FOut.IsOpen())
        return;
    try {
        FOut.Play(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    } catch (const EACMOut& e) {
        if (OnAudioError)
            OnAudioError(e.what());
    }
}

bool TVoiceCall::StartReceiver() {
    StopReceiver();
    TUiThread* ui = TUiThread::Instance();
    auto socket = std::make_unique<TUdpSocket>();
    if (!ui || !socket->Bind(FLocalPort, FBindAddress))
        return false;
    FReceiver = std::move(socket);
    FLink = std::make_shared<TLink>();
    FLink->Call = this;
    FStopReceiver = false;
    FReceiverThread = std::thread([this, link = FLink, ui] {
        while (!FStopReceiver) {
            std::string data, host;
            if (!FReceiver->ReceiveFrom(data, kReceivePollMs, &host))
                continue;
            // What would be rejected anyway never takes a place in the queue, and a flood from
            // the partner's own address must not pile up in front of the user-interface thread.
            if (!Acceptable(host, data) || link->Pending.load() >= MaxPendingDatagrams) {
                ++link->Dropped;
                continue;
            }
            ++link->Pending;
            ++link->Queued;
            ui->Post([link, host = std::move(host), data = std::move(data)] {
                --link->Pending;
                if (link->Call)
                    link->Call->HandleDatagram(host, data);
            });
        }
    });
    return true;
}

void TVoiceCall::StopReceiver() {
    if (FReceiverThread.joinable()) {
        FStopReceiver = true;
        FReceiver->Interrupt();
        FReceiverThread.join();
    }
    if (FLink) {
        FRejected += FLink->Dropped.load();
        FQueued += FLink->Queued.load();
        FLink->Call = nullptr;
    }
    FLink.reset();
    FReceiver.reset();
}
