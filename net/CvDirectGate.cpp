/*
 * Decides whether a line that arrived directly from a peer address may be delivered as coming from
 * the contact number it claims. A claim is accepted at once when the address matches what was
 * reported for that contact. Otherwise the line is held and the service is asked about the number.
 * Release later settles every held line of that number, and Expire refuses lines left waiting too
 * long. Each verdict is a shared atomic that only its first settlement changes, so the gate and
 * the waiting listener cannot both decide it.
 */
#include "net/CvDirectGate.h"

#include "net/CvContacts.h"

#include <algorithm>

// Only the first caller moves a verdict off dvPending. A later caller gets false and leaves the
// verdict as it is, and a null pointer also gives false.
bool TCvDirectGate::Settle(const TVerdictPtr& verdict, TVerdict value) {
    TVerdict pending = TVerdict::dvPending;
    return verdict && verdict->compare_exchange_strong(pending, value);
}

void TCvDirectGate::Log(const std::string& text) const {
    if (FHooks.Log)
        FHooks.Log(text);
}

TCvDirectGate::TVerdictPtr TCvDirectGate::Admit(int32_t id, const std::string& line,
                                                const std::string& peer) {
    Expire();
    // While lines of this number are held, a new line waits behind them even if its address
    // matches, so the contact's lines keep their order.
    const bool waiting = std::any_of(FHeld.begin(), FHeld.end(), [id](const THeld& h) { return h.ID == id; });
    auto verdict = std::make_shared<std::atomic<TVerdict>>(TVerdict::dvPending);
    if (!waiting && id > 0 && IsReported(id, peer)) {
        verdict->store(TVerdict::dvTaken);
        FHooks.Deliver(line);
        return verdict;
    }
    const auto refuse = [&](const std::string& why) {
        Log("Direct message from " + peer + " claiming " + std::to_string(id) + " refused" + why);
        verdict->store(TVerdict::dvRefused);
        return verdict;
    };
    if (id <= 0 || FHeld.size() >= MaxHeld)
        return refuse("");
    const auto now = std::chrono::steady_clock::now();
    if (!FVerifying.count(id)) {
        // The service's answer about this number came lately and did not name this address; a
        // sender that really moved meanwhile is refused and goes through the service instead.
        ForgetOldAsks();
        if (FAsked.count(id))
            return refuse("; the service answered about that number lately");
        if (FAsked.size() >= MaxAsksPerMinute) // the numbers asked about in the last minute
            return refuse("; too many unknown senders");
    }
    FHeld.push_back({id, line, peer, now, verdict});
    // Only the first held line of a number sends a request. If the request cannot be sent, Release
    // settles the line at once by the same address check.
    if (FVerifying.insert(id).second) {
        Log("Sender " + std::to_string(id) + " not known at " + peer + "; asking the service");
        FAsked[id] = now;
        if (!FHooks.RequestContactData(id))
            Release(id);
    }
    return verdict;
}

void TCvDirectGate::ForgetOldAsks() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(FAsked, [&](const auto& asked) {
        return asked.second <= now - std::chrono::seconds(AskAgainSeconds);
    });
}

void TCvDirectGate::Release(int32_t id) {
    // A number that is no longer being verified, such as one Expire already dropped, is ignored.
    if (!FVerifying.erase(id))
        return;
    // Taken out first: delivering a line may come back here.
    std::vector<THeld> mine;
    std::erase_if(FHeld, [&](THeld& h) {
        if (h.ID != id)
            return false;
        mine.push_back(std::move(h));
        return true;
    });
    for (const THeld& held : mine) {
        // The address is checked again, this time against the contact data as it stands now.
        if (!IsReported(id, held.Peer)) {
            Settle(held.Verdict, TVerdict::dvRefused);
            Log("Direct message from " + held.Peer + " claiming " + std::to_string(id) +
                " does not come from that contact; refused");
        } else if (!Settle(held.Verdict, TVerdict::dvTaken)) {
            // The listener gave up waiting and told the sender to use the server instead.
            Log("Direct message from " + held.Peer + " confirmed after its refusal; dropped");
        } else {
            FHooks.Deliver(held.Line);
        }
    }
}

void TCvDirectGate::NoteReported(const TCvContact& contact) {
    // Kept for the session: a contact that sent its last lines and logged off before the service
    // could confirm them is still recognised at the address it was reported at.
    std::set<std::string>& known = FReported[contact.ID()];
    for (const std::string& ip : {contact.ExternalIP(), contact.LocalIP()})
        if (!ip.empty() && ip != "0.0.0.0" && known.size() < 16)
            known.insert(ip);
}

bool TCvDirectGate::IsReported(int32_t id, const std::string& peer) const {
    if (peer.empty())
        return false;
    const TCvContact* contact = FHooks.FindContact(id);
    if (!contact)
        return false;
    if (contact->ExternalIP() == peer || contact->LocalIP() == peer)
        return true;
    const auto it = FReported.find(id);
    return it != FReported.end() && it->second.count(peer) > 0;
}

void TCvDirectGate::Clear() {
    for (const THeld& held : FHeld) {
        Settle(held.Verdict, TVerdict::dvRefused);
        Log("Direct message of " + std::to_string(held.ID) + " from " + held.Peer +
            " not verified before the log-off; refused");
    }
    FHeld.clear();
    FVerifying.clear();
    FAsked.clear();
    // All state is cleared, including the addresses kept for the session.
    FReported.clear();
}

void TCvDirectGate::Expire() {
    const auto limit = std::chrono::steady_clock::now() - std::chrono::seconds(HeldSeconds);
    // A number with any line older than HeldSeconds loses all its held lines, newer ones too, and
    // leaves verification. Its ask time stays in FAsked, so Admit refuses that number until the
    // ask ages out.
    std::set<int32_t> expired;
    for (const THeld& h : FHeld)
        if (h.Arrived < limit)
            expired.insert(h.ID);
    for (const int32_t id : expired) {
        std::erase_if(FHeld, [&](const THeld& h) {
            if (h.ID != id)
                return false;
            Settle(h.Verdict, TVerdict::dvRefused);
            Log("Direct message from " + h.Peer + " claiming " + std::to_string(id) +
                " not confirmed in time; refused");
            return true;
        });
        FVerifying.erase(id);
    }
}
