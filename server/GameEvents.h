#pragma once
// The game's events for its players, with this service standing in for the game's server: an
// event is queued in the store (colvane-server game-event, from any process), and the running
// service takes the queue every QueuePollMs: to a logged-in player it goes at once as a peer
// message of type TPeerMsg::DarkArmadaEvent from the service (sender 0); for a player not logged in it
// becomes an offline message of that kind with the time it was queued, handed out at the next login. Users
// cannot send that type themselves (the router drops it), so an event always comes from here.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class TCommServer;
class TServiceDb;

// Queues an event (its fields joined by "|", the kind first, a number above 0) for the account
// to; false with error when there is no such account or the text is no event.
bool QueueGameEvent(TServiceDb& db, uint32_t to, const std::string& text, std::string& error);

class TGameEvents {
public:
    static constexpr int QueuePollMs = 250;

    TGameEvents(TServiceDb& db, TCommServer& comm);
    ~TGameEvents();
    TGameEvents(const TGameEvents&) = delete;
    TGameEvents& operator=(const TGameEvents&) = delete;

    void Start();
    void Stop();
    // Delivers or stores every queued event; the number handled.
    int Sweep();

private:
    TServiceDb& FDb;
    TCommServer& FComm;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
};
