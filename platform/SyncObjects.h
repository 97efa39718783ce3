#pragma once
// Events and critical sections with the semantics the network core expects of them.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// A critical section is re-entrant on the thread that holds it.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FMutex;
};

enum class TWaitResult { wrSignaled, wrTimeout };

// An auto-reset event: SetEvent wakes one waiter (or the next one to wait) and the event
// resets itself as that wait returns. A manual-reset event stays set until ResetEvent.
class TEvent {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    // Waits up to timeoutMs (negative: forever). Consumes the signal of an auto-reset event.
    TWaitResult WaitFor(int timeoutMs);
    // Takes the signal without waiting; true when it was set.
    bool TryWait();

    // Named events are shared inside the process: every OpenNamed of the same name returns
    // the same event while anyone still holds it.
    static std::shared_ptr<TEvent> OpenNamed(const std::string& name, bool manualReset = false);

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    bool FManualReset;
    bool FSet;
};
