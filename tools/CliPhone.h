#pragma once
// The voice calls of colvane-cli: the telephone of the client with WAV files as microphone and
// speaker (paced in real time), reporting every step as a JSON line: callState (with the audio
// start times once the devices run, for latency measurements), callOffered, callAnsweredForMe,
// callProgress (block counts, once a second while a call is active), callEnded (reason and
// counts) and audioError. With --accept-calls every request that may be offered is accepted.
#include "media/uVoicePhone.h"
#include "media/uWavAudioDevice.h"
#include "tools/CliOptions.h"

#include <chrono>
#include <iosfwd>

class TCliPhone {
public:
    // Reads --audio-in, --audio-out, --accept-calls and, for the call length, --call-seconds
    // (or --seconds for the call command); --answer-timeout bounds the wait for an answer.
    TCliPhone(TCvClient& client, std::ostream& out, const TCliOptions& options, bool caller);
    // Hangs up a call that is still on.
    ~TCliPhone();

    TVoicePhone& Phone() { return FPhone; }
    // Whether a call reached the active state.
    bool WasActive() const { return FWasActive; }
    // Hangs up on time-outs and reports progress; the command's loop calls it between events.
    void Tick();

private:
    using Clock = std::chrono::steady_clock;
    void Emit(const std::string& line);

    TCvClient& FClient;
    // The client's handlers before the telephone's, called first and put back when it goes.
    decltype(TCvClient::OnCallRequest) FOldCallRequest;
    decltype(TCvClient::OnCallAnswer) FOldCallAnswer;
    decltype(TCvClient::OnCallEnd) FOldCallEnd;
    std::ostream& FOut;
    TWavAudioDevices FDevices;
    TVoicePhone FPhone;
    bool FAcceptCalls = false;
    int32_t FCallSeconds = 0;   // 0: until the other side or the command ends it
    int32_t FAnswerSeconds = 0; // 0: wait for the answer as long as the command runs
    bool FWasActive = false;
    Clock::time_point FStateSince;
    Clock::time_point FLastProgress;
};
