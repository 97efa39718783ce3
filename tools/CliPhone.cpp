#include "tools/CliPhone.h"

#include "tools/CliJson.h"

#include <algorithm>
#include <ostream>

TCliPhone::TCliPhone(TCvClient& client, std::ostream& out, const TCliOptions& options, bool caller)
    : FClient(client), FOut(out), FDevices(options.Option("audio-in"), options.Option("audio-out")),
      FPhone(client, &FDevices) {
    FAcceptCalls = options.HasOption("accept-calls");
    FCallSeconds = std::max(0, StrToIntDef(options.Option(caller ? "seconds" : "call-seconds", "0"), 0));
    FAnswerSeconds = std::max(0, StrToIntDef(options.Option("answer-timeout", caller ? "30" : "0"), 0));

    // The client's own reports of the peer messages stay; the telephone acts on them after.
    FOldCallRequest = client.OnCallRequest;
    client.OnCallRequest = [this](int32_t id) {
        if (FOldCallRequest)
            FOldCallRequest(id);
        FPhone.CallRequest(id);
    };
    FOldCallAnswer = client.OnCallAnswer;
    client.OnCallAnswer = [this](int32_t id, TCallRequestAnswer a) {
        if (FOldCallAnswer)
            FOldCallAnswer(id, a);
        FPhone.CallAnswer(id, a);
    };
    FOldCallEnd = client.OnCallEnd;
    client.OnCallEnd = [this](int32_t id) {
        if (FOldCallEnd)
            FOldCallEnd(id);
        FPhone.CallEnd(id);
    };

    FPhone.OnStateChange = [this](TCallState state, int32_t id) {
        FStateSince = Clock::now();
        FLastProgress = FStateSince;
        if (state == TCallState::csActive)
            FWasActive = true;
        TJsonLine line("callState");
        line.Add("contact", static_cast<int64_t>(id)).Add("state", CallStateName(state));
        if (TVoiceCall* call = FPhone.Call())
            line.Add("inputStartedMs", call->In().StartedAtMs())
                .Add("outputStartedMs", call->Out().StartedAtMs());
        Emit(line.Text());
    };
    FPhone.OnOffered = [this](int32_t id) {
        Emit(TJsonLine("callOffered").Add("contact", static_cast<int64_t>(id)).Text());
        if (FAcceptCalls)
            FPhone.AcceptCall(id);
    };
    FPhone.OnOfferWithdrawn = [this](int32_t id) {
        Emit(TJsonLine("callWithdrawn").Add("contact", static_cast<int64_t>(id)).Text());
    };
    FPhone.OnAnsweredForMe = [this](int32_t id, TCallRequestAnswer a) {
        Emit(TJsonLine("callAnsweredForMe")
                 .Add("contact", static_cast<int64_t>(id))
                 .Add("answer", static_cast<int64_t>(a))
                 .Text());
    };
    FPhone.OnEnded = [this](int32_t id, TCallEnd reason, uint64_t sent, uint64_t received,
                            uint64_t rejected) {
        Emit(TJsonLine("callEnded")
                 .Add("contact", static_cast<int64_t>(id))
                 .Add("reason", CallEndName(reason))
                 .Add("blocksSent", static_cast<int64_t>(sent))
                 .Add("blocksReceived", static_cast<int64_t>(received))
                 .Add("datagramsRejected", static_cast<int64_t>(rejected))
                 .Text());
    };
    FPhone.OnAudioError = [this](int32_t id, const std::string& message) {
        Emit(TJsonLine("audioError").Add("contact", static_cast<int64_t>(id)).Add("message", message).Text());
    };
}

TCliPhone::~TCliPhone() {
    FPhone.HangUp();
    // The client outlives the telephone: its log-off still hands over peer messages (a call end
    // among them), which must not reach a telephone that is gone.
    FClient.OnCallRequest = FOldCallRequest;
    FClient.OnCallAnswer = FOldCallAnswer;
    FClient.OnCallEnd = FOldCallEnd;
}

void TCliPhone::Emit(const std::string& line) {
    FOut << line << '\n' << std::flush;
}

void TCliPhone::Tick() {
    const auto now = Clock::now();
    const auto elapsed = now - FStateSince;
    switch (FPhone.State()) {
    case TCallState::csCalling:
        if (FAnswerSeconds > 0 && elapsed >= std::chrono::seconds(FAnswerSeconds)) {
            Emit(TJsonLine("callNoAnswer").Add("contact", static_cast<int64_t>(FPhone.Partner())).Text());
            FPhone.HangUp();
        }
        break;
    case TCallState::csActive:
        if (now - FLastProgress >= std::chrono::seconds(1)) {
            FLastProgress = now;
            const TVoiceCall* c = FPhone.Call();
            Emit(TJsonLine("callProgress")
                     .Add("contact", static_cast<int64_t>(FPhone.Partner()))
                     .Add("blocksSent", static_cast<int64_t>(c ? c->BlocksSent() : 0))
                     .Add("blocksReceived", static_cast<int64_t>(c ? c->BlocksReceived() : 0))
                     .Add("datagramsRejected", static_cast<int64_t>(c ? c->DatagramsRejected() : 0))
                     .Text());
        }
        if (FCallSeconds > 0 && elapsed >= std::chrono::seconds(FCallSeconds))
            FPhone.HangUp();
        break;
    default:
        break;
    }
}
