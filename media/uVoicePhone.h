#pragma once
// The program's telephone: at most one voice call at a time, set up with the client's peer
// messages (request, the five answers, end) and carried by a TVoiceCall. The windows and the
// command-line client drive it and show what it reports; it holds every rule of a call:
// - a caller may call only a contact that allows it, and only with a reachable voice port;
// - a request during a call is answered "in a call", one from a contact I do not allow to call
//   me (or from no contact at all) "not authorised", without asking the user;
// - only the call's partner can answer or end it;
// - speech is sent only once the call has been accepted;
// - whoever hangs up sends the end once; a caller who gives up before the answer also sends it,
//   so that the request disappears on the other side; a refused call sends nothing.
// The voice port checks run on a worker thread; their results come back on the user-interface
// thread, where everything else runs. A check that no longer counts (the call ended, or a new one
// starts) is cancelled, so the user-interface thread never waits for its time-out.
#include "media/uVoiceCall.h"
#include "net/CvClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

class TCvPortChecker;

enum class TCallState : uint8_t {
    csIdle,         // no call
    csCheckingPort, // caller: checking the own voice port before the request
    csCalling,      // caller: request sent, waiting for the answer
    csAccepting,    // callee: accepted, checking the own voice port before the answer
    csActive,       // both sides accepted: speech flows
};

// Why a call ended.
enum class TCallEnd : uint8_t {
    ceHungUp,        // the own user ended it
    cePartnerHungUp, // the partner sent the end
    ceDenied,        // the answers of the partner ...
    ceNotAuthorized,
    ceUserInCall,
    ceTechnicalProbs,
    cePortClosed, // the own voice port is not reachable
    ceSendFailed, // the request could not be sent
};

// Why a call could not start.
enum class TCallStart : uint8_t {
    csStarted,
    csAlreadyInCall,
    csNoContact,
    csOffline, // the contact is offline or invisible
    csNotAuthorized,
    csNotOffered, // accept: no request of that contact is waiting
};

const char* CallStateName(TCallState state);
// The length of a call as a clock shows it: "0:07", "12:34", "1:02:03".
std::string FormatCallDuration(std::chrono::milliseconds duration);
const char* CallEndName(TCallEnd reason);

class TVoicePhone {
public:
    static constexpr uint32_t AudioPortCheckTimeout = 4500;

    explicit TVoicePhone(TCvClient& client, TAudioDevices* devices = nullptr);
    ~TVoicePhone();
    TVoicePhone(const TVoicePhone&) = delete;
    TVoicePhone& operator=(const TVoicePhone&) = delete;

    TCallState State() const { return FState; }
    bool InCall() const { return FState != TCallState::csIdle; }
    int32_t Partner() const { return FPartner; }
    bool Accepted() const { return FAccepted; }
    // The current call's speech (volume, mute, counts), nullptr without a call.
    TVoiceCall* Call() const { return FCall.get(); }
    // The numbers whose request waits for the user.
    const std::set<int32_t>& Offered() const { return FOffered; }
    // Whether the own voice port is checked before a call (on by default).
    void SetCheckPort(bool value) { FCheckPort = value; }
    // How long the call has been active (both sides accepted); after its end, how long the last
    // call was active. Zero for a call that never became active.
    std::chrono::milliseconds ActiveDuration() const;
    bool WasActive() const { return FActiveSince.has_value(); }

    // --- The user's actions ---
    TCallStart StartCall(int32_t id);
    TCallStart AcceptCall(int32_t id);
    bool DenyCall(int32_t id);
    // Ends the current call (or the waiting request), telling the partner once where due.
    void HangUp();

    // --- The client's events; the owner forwards them ---
    void CallRequest(int32_t id);
    void CallAnswer(int32_t id, TCallRequestAnswer answer);
    void CallEnd(int32_t id);

    // --- Reports, on the user-interface thread ---
    std::function<void(int32_t id)> OnOffered;        // a request waits for accept or deny
    std::function<void(int32_t id)> OnOfferWithdrawn; // the caller ended its waiting request
    std::function<void(int32_t id, TCallRequestAnswer answer)> OnAnsweredForMe; // busy, not authorised
    std::function<void(TCallState state, int32_t id)> OnStateChange;
    std::function<void(int32_t id, TCallEnd reason, uint64_t blocksSent, uint64_t blocksReceived,
                       uint64_t rejected)>
        OnEnded;
    std::function<void(int32_t id, const std::string& message)> OnAudioError;

private:
    void SetState(TCallState state);
    void Begin(int32_t id, TCallState state);
    void RunPortCheck(std::function<void(bool)> done);
    void CancelPortCheck();
    void PortChecked(bool open);
    void OpenCall();
    void Finish(TCallEnd reason);
    bool IsPartner(int32_t id) const { return InCall() && id == FPartner; }

    TCvClient& FClient;
    TAudioDevices* FDevices;
    TCallState FState = TCallState::csIdle;
    int32_t FPartner = 0;
    bool FAccepted = false;
    bool FEndSent = false;
    bool FCheckPort = true;
    std::unique_ptr<TVoiceCall> FCall;
    std::set<int32_t> FOffered;
    std::thread FCheckThread;
    std::shared_ptr<TCvPortChecker> FChecker; // the running check, for cancelling it
    std::optional<std::chrono::steady_clock::time_point> FActiveSince;
    std::chrono::steady_clock::time_point FEndedAt;
    std::shared_ptr<TVoicePhone*> FSelf; // cleared when the phone goes; checked by late results
    uint64_t FCheckSerial = 0;
};
