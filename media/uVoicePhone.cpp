#include "media/uVoicePhone.h"

#include "net/CvPortCheck.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <cstdio>

const char* CallStateName(TCallState state) {
    switch (state) {
    case TCallState::csIdle:
        return "idle";
    case TCallState::csCheckingPort:
        return "checkingPort";
    case TCallState::csCalling:
        return "calling";
    case TCallState::csAccepting:
        return "accepting";
    case TCallState::csActive:
        return "active";
    }
    return "idle";
}

std::string FormatCallDuration(std::chrono::milliseconds duration) {
    const int64_t total = std::max<int64_t>(0, duration.count()) / 1000;
    const int64_t hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    return text;
}

const char* CallEndName(TCallEnd reason) {
    switch (reason) {
    case TCallEnd::ceHungUp:
        return "hungUp";
    case TCallEnd::cePartnerHungUp:
        return "partnerHungUp";
    case TCallEnd::ceDenied:
        return "denied";
    case TCallEnd::ceNotAuthorized:
        return "notAuthorized";
    case TCallEnd::ceUserInCall:
        return "userInCall";
    case TCallEnd::ceTechnicalProbs:
        return "technicalProblems";
    case TCallEnd::cePortClosed:
        return "portClosed";
    case TCallEnd::ceSendFailed:
        return "sendFailed";
    }
    return "hungUp";
}

TVoicePhone::TVoicePhone(TCvClient& client, TAudioDevices* devices)
    : FClient(client), FDevices(devices), FSelf(std::make_shared<TVoicePhone*>(this)) {}

TVoicePhone::~TVoicePhone() {
    *FSelf = nullptr;
    CancelPortCheck();
    if (FCall)
        FCall->StopAudio();
}

std::chrono::milliseconds TVoicePhone::ActiveDuration() const {
    if (!FActiveSince)
        return std::chrono::milliseconds(0);
    const auto end = InCall() ? std::chrono::steady_clock::now() : FEndedAt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - *FActiveSince);
}

void TVoicePhone::Begin(int32_t id, TCallState state) {
    FPartner = id;
    FAccepted = false;
    FEndSent = false;
    FActiveSince.reset();
    SetState(state);
    RunPortCheck([this](bool open) { PortChecked(open); });
}

void TVoicePhone::SetState(TCallState state) {
    if (FState == state)
        return;
    FState = state;
    if (state == TCallState::csActive)
        FActiveSince = std::chrono::steady_clock::now();
    if (OnStateChange)
        OnStateChange(state, FPartner);
}

TCallStart TVoicePhone::StartCall(int32_t id) {
    if (InCall())
        return TCallStart::csAlreadyInCall;
    const TCvContact* contact = FClient.Contacts().FindByID(id);
    if (!contact)
        return TCallStart::csNoContact;
    // A request to someone offline would wait on the service as an offline message.
    if (!contact->IsOnline())
        return TCallStart::csOffline;
    if (!contact->HasFlag(CvContactFlag::AllowsCall))
        return TCallStart::csNotAuthorized;
    FOffered.erase(id);
    Begin(id, TCallState::csCheckingPort);
    return TCallStart::csStarted;
}

TCallStart TVoicePhone::AcceptCall(int32_t id) {
    if (!FOffered.count(id))
        return TCallStart::csNotOffered;
    if (InCall())
        return TCallStart::csAlreadyInCall;
    FOffered.erase(id);
    if (!FClient.Contacts().FindByID(id)) {
        FClient.AnswerCall(id, TCallRequestAnswer::caOkButTechnicalProbs);
        return TCallStart::csNoContact;
    }
    Begin(id, TCallState::csAccepting);
    return TCallStart::csStarted;
}

bool TVoicePhone::DenyCall(int32_t id) {
    if (!FOffered.erase(id))
        return false;
    FClient.AnswerCall(id, TCallRequestAnswer::caDenied);
    return true;
}

void TVoicePhone::HangUp() {
    if (!InCall())
        return;
    // Before the request has left, the partner knows nothing of the call.
    if (FState != TCallState::csCheckingPort && !FEndSent) {
        FEndSent = true;
        FClient.EndCall(FPartner);
    }
    Finish(TCallEnd::ceHungUp);
}

void TVoicePhone::CallRequest(int32_t id) {
    const auto answerForMe = [&](TCallRequestAnswer answer) {
        FClient.AnswerCall(id, answer);
        if (OnAnsweredForMe)
            OnAnsweredForMe(id, answer);
    };
    if (InCall()) {
        answerForMe(TCallRequestAnswer::caUserInCall);
        return;
    }
    const TCvContact* contact = FClient.Contacts().FindByID(id);
    if (!contact || !contact->HasFlag(CvContactFlag::CallAllowed)) {
        answerForMe(TCallRequestAnswer::caNotAuthorized);
        return;
    }
    FOffered.insert(id);
    // The caller's addresses are needed by the time the user accepts.
    FClient.RequestContactData(id);
    if (OnOffered)
        OnOffered(id);
}

void TVoicePhone::CallAnswer(int32_t id, TCallRequestAnswer answer) {
    if (!IsPartner(id) || FState != TCallState::csCalling)
        return; // only the partner answers, and only a waiting request
    switch (answer) {
    case TCallRequestAnswer::caOk:
        FAccepted = true;
        if (FCall)
            FCall->SetSending(true);
        SetState(TCallState::csActive);
        return;
    case TCallRequestAnswer::caDenied:
        Finish(TCallEnd::ceDenied);
        return;
    case TCallRequestAnswer::caNotAuthorized:
        Finish(TCallEnd::ceNotAuthorized);
        return;
    case TCallRequestAnswer::caUserInCall:
        Finish(TCallEnd::ceUserInCall);
        return;
    case TCallRequestAnswer::caOkButTechnicalProbs:
        Finish(TCallEnd::ceTechnicalProbs);
        return;
    }
}

void TVoicePhone::CallEnd(int32_t id) {
    if (FOffered.erase(id) && OnOfferWithdrawn)
        OnOfferWithdrawn(id);
    if (!IsPartner(id) || FState == TCallState::csCheckingPort)
        return;
    FEndSent = true; // the partner knows: nothing goes back
    Finish(TCallEnd::cePartnerHungUp);
}

void TVoicePhone::RunPortCheck(std::function<void(bool)> done) {
    const uint64_t serial = ++FCheckSerial;
    const auto deliver = [self = std::weak_ptr<TVoicePhone*>(FSelf), serial, done](bool open) {
        const std::shared_ptr<TVoicePhone*> phone = self.lock();
        if (phone && *phone && (*phone)->FCheckSerial == serial)
            done(open);
    };
    TUiThread* ui = TUiThread::Instance();
    if (!ui) {
        deliver(false);
        return;
    }
    if (!FCheckPort) {
        ui->Post([deliver] { deliver(true); });
        return;
    }
    // The check of an earlier call may still run on the same port: it ends at once.
    CancelPortCheck();
    std::string host;
    uint16_t port = 0;
    if (const TCvServer* server = FClient.ServerList().PickServer(TCvServerKind::skPortCheck)) {
        host = server->Host;
        port = static_cast<uint16_t>(server->Port);
    }
    const uint16_t audioPort = FClient.CvAudioPort();
    auto checker = std::make_shared<TCvPortChecker>();
    checker->SetServerHost(host);
    checker->SetServerPort(port);
    FChecker = checker;
    // The check waits for the service for seconds: never on the user-interface thread.
    FCheckThread = std::thread([ui, deliver, checker, audioPort] {
        bool open = false;
        if (!checker->ServerHost().empty())
            open = checker->Check(audioPort, AudioPortCheckTimeout, false);
        ui->Post([deliver, open] { deliver(open); });
    });
}

void TVoicePhone::CancelPortCheck() {
    if (FChecker)
        FChecker->Cancel();
    if (FCheckThread.joinable())
        FCheckThread.join();
    FChecker.reset();
}

void TVoicePhone::PortChecked(bool open) {
    if (FState == TCallState::csCheckingPort) {
        if (!open)
            return Finish(TCallEnd::cePortClosed);
        if (!FClient.RequestCall(FPartner))
            return Finish(TCallEnd::ceSendFailed);
        SetState(TCallState::csCalling);
        OpenCall();
    } else if (FState == TCallState::csAccepting) {
        if (!open) {
            FClient.AnswerCall(FPartner, TCallRequestAnswer::caOkButTechnicalProbs);
            FEndSent = true;
            return Finish(TCallEnd::cePortClosed);
        }
        FClient.AnswerCall(FPartner, TCallRequestAnswer::caOk);
        FAccepted = true;
        OpenCall();
        if (FCall)
            FCall->SetSending(true);
        SetState(TCallState::csActive);
    }
}

void TVoicePhone::OpenCall() {
    FCall = std::make_unique<TVoiceCall>(FDevices);
    if (const TCvContact* c = FClient.Contacts().FindByID(FPartner)) {
        // Partners behind the same internet address are reached inside their network.
        const bool same =
            IsSameNetwork(FClient.ExternalIP(), FClient.LocalIP(), c->LocalIP(), c->ExternalIP());
        std::set<std::string> senders;
        for (const std::string& ip : {c->ExternalIP(), c->LocalIP()})
            if (!ip.empty() && ip != "0.0.0.0")
                senders.insert(ip);
        FCall->SetPartner(same ? c->LocalIP() : c->ExternalIP(), c->AudioPort(), senders);
    }
    FCall->SetLocalPort(FClient.CvAudioPort());
    const int32_t partner = FPartner;
    FCall->OnAudioError = [this, partner](const std::string& message) {
        if (OnAudioError)
            OnAudioError(partner, message);
    };
    const std::string problem = FCall->StartAudio();
    if (!problem.empty() && OnAudioError)
        OnAudioError(partner, problem);
}

void TVoicePhone::Finish(TCallEnd reason) {
    const int32_t partner = FPartner;
    uint64_t sent = 0, received = 0, rejected = 0;
    if (FCall) {
        FCall->StopAudio();
        sent = FCall->BlocksSent();
        received = FCall->BlocksReceived();
        rejected = FCall->DatagramsRejected();
        FCall.reset();
    }
    ++FCheckSerial; // a port check still running no longer counts
    if (FChecker)
        FChecker->Cancel();
    FEndedAt = std::chrono::steady_clock::now();
    FAccepted = false;
    SetState(TCallState::csIdle);
    FPartner = 0;
    if (OnEnded)
        OnEnded(partner, reason, sent, received, rejected);
}
