#pragma once
// What becomes of a peer message that arrived on the local listener. A direct line is taken only
// from an address the service reported for its sender in this session; a line whose sender is
// not yet known there waits (at most 15 s, at most 1024 lines) while the service is asked for that
// contact's data, and is then taken or refused. The service is asked about a number at most once a
// minute and about at most 30 numbers a minute: a line claiming a number it answered about lately,
// or beyond that rate, is refused at once (a real sender then goes through the service). The
// listener's connection thread watches the verdict to answer the sender ("+OK" or "-REFUSED").
// Used on the user-interface thread only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TCvContact;

class TCvDirectGate {
public:
    enum class TVerdict : int { dvPending, dvTaken, dvRefused };
    using TVerdictPtr = std::shared_ptr<std::atomic<TVerdict>>;

    static constexpr size_t MaxHeld = 1024;
    static constexpr int HeldSeconds = 15;
    // A number the service was asked about is not asked about again for this long.
    static constexpr int AskAgainSeconds = 60;
    // Numbers asked about for direct lines in any minute.
    static constexpr size_t MaxAsksPerMinute = 30;

    struct THooks {
        std::function<const TCvContact*(int32_t id)> FindContact;
        // Asks the service for a contact's data; its answer calls Release.
        std::function<bool(int32_t id)> RequestContactData;
        // Handles a taken line as a peer message from the listener.
        std::function<void(const std::string& line)> Deliver;
        std::function<void(const std::string& text)> Log;
    };
    explicit TCvDirectGate(THooks hooks) : FHooks(std::move(hooks)) {}

    // A line claiming to come from contact id, read from a connection of peer.
    TVerdictPtr Admit(int32_t id, const std::string& line, const std::string& peer);
    // The service answered about contact id: its held lines are taken or refused.
    void Release(int32_t id);
    // Remembers the addresses the service reported for a contact, for the whole session.
    void NoteReported(const TCvContact& contact);
    bool IsReported(int32_t id, const std::string& peer) const;
    // The log-off: every held line is refused and every address forgotten.
    void Clear();

    // Settles a verdict; false when it was settled already (the listener gave up on it).
    static bool Settle(const TVerdictPtr& verdict, TVerdict value);

private:
    void Expire();
    void ForgetOldAsks();
    void Log(const std::string& text) const;

    struct THeld {
        int32_t ID;
        std::string Line;
        std::string Peer;
        std::chrono::steady_clock::time_point Arrived;
        TVerdictPtr Verdict;
    };
    THooks FHooks;
    std::vector<THeld> FHeld;
    std::set<int32_t> FVerifying;                                    // numbers asked about for a held line
    std::map<int32_t, std::chrono::steady_clock::time_point> FAsked; // when, in the last AskAgainSeconds
    std::map<int32_t, std::set<std::string>> FReported;
};
