#pragma once
// The user-interface thread. Every component event and every received record is handled on
// it; worker threads hand work over synchronously (the worker waits until the handler has
// run) or post it. The thread that creates the TUiThread is the user-interface thread.
// The Qt window installs a subclass whose Wake() nudges the Qt event loop; tests and the
// command-line client pump it themselves with ProcessPending / WaitAndProcess.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TEvent;

class TUiThread {
public:
    TUiThread();
    virtual ~TUiThread();
    TUiThread(const TUiThread&) = delete;
    TUiThread& operator=(const TUiThread&) = delete;

    // The program-wide instance; nullptr while none is installed.
    static TUiThread* Instance();
    static void Install(TUiThread* ui);

    bool IsUiThread() const { return std::this_thread::get_id() == FThreadId; }

    // Runs fn on the user-interface thread and waits until it has run. On the user-interface
    // thread it runs at once. False when the call was dropped because of Shutdown.
    bool Synchronize(std::function<void()> fn);
    // Queues fn for the user-interface thread and returns at once.
    void Post(std::function<void()> fn);

    // User-interface thread only: runs what is queued, for at most about SliceMs (at least one
    // call); returns how many ran.
    static constexpr int SliceMs = 20;
    size_t ProcessPending();
    // Work is queued that has not run yet.
    bool HasPending();
    // User-interface thread only: waits up to timeoutMs for queued work (or a Nudge) and runs it.
    // True when anything ran or a nudge arrived.
    bool WaitAndProcess(int timeoutMs);
    // User-interface thread only: keeps processing handed-over work until ready() is true or
    // timeoutMs has passed; true when ready() became true. This is how the user-interface
    // thread waits for a worker without deadlocking a worker that is handing work over.
    bool WaitUntil(const std::function<bool()>& ready, int timeoutMs);
    // Waits for an event while processing handed-over work.
    bool WaitForEvent(TEvent& event, int timeoutMs);

    // Wakes a WaitAndProcess / WaitUntil (called by TEvent::SetEvent).
    void Nudge();
    // Drops pending calls and makes every later Synchronize return false at once.
    void Shutdown();

protected:
    // Called after work was queued, from any thread; the Qt subclass posts to its loop.
    virtual void Wake() {}

private:
    struct TCall;
    std::thread::id FThreadId;
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::shared_ptr<TCall>> FQueue;
    bool FNudged = false;
    bool FShutdown = false;
};

// Runs fn on the installed user-interface thread and waits; without an installed one
// (single-threaded tools) runs it on the calling thread.
bool RunOnUiThread(const std::function<void()>& fn);
