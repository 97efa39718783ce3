/*
 * TEvent is a flag guarded by a mutex and a condition variable: SetEvent raises it, and a wait
 * that sees it clears it again unless the event is manual-reset. SetEvent also nudges the
 * user-interface thread when one exists. OpenNamed keeps a process-wide map from names to weak
 * pointers, so events are shared by name only while someone holds them.
 */
#include "platform/SyncObjects.h"

#include "platform/UiThread.h"

#include <chrono>
#include <map>

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSet(initialState) {}

void TEvent::SetEvent() {
    {
        std::lock_guard lock(FMutex);
        // The flag is set under the lock, but waiters are notified after it is released, so a
        // woken waiter does not block at once on the mutex.
        FSet = true;
    }
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
    // The user-interface thread may be waiting for this event while it processes hand-overs.
    if (TUiThread* ui = TUiThread::Instance())
        ui->Nudge();
}

void TEvent::ResetEvent() {
    std::lock_guard lock(FMutex);
    FSet = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lock(FMutex);
    return FSet;
}

bool TEvent::TryWait() {
    std::lock_guard lock(FMutex);
    if (!FSet)
        return false;
    if (!FManualReset)
        FSet = false;
    return true;
}

TWaitResult TEvent::WaitFor(int timeoutMs) {
    std::unique_lock lock(FMutex);
    // The predicate covers spurious wake-ups and a signal that was set before the wait began.
    const auto ready = [this] { return FSet; };
    if (timeoutMs < 0)
        FCond.wait(lock, ready);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return TWaitResult::wrTimeout;
    // For auto-reset the waiter clears the flag under the same lock, so one SetEvent lets only one
    // waiter through.
    if (!FManualReset)
        FSet = false;
    return TWaitResult::wrSignaled;
}

std::shared_ptr<TEvent> TEvent::OpenNamed(const std::string& name, bool manualReset) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<TEvent>> registry;
    std::lock_guard lock(registryMutex);
    // registry[name] inserts an empty entry when absent and lock() on it gives null; when the
    // event exists, this caller's manualReset is ignored.
    if (auto existing = registry[name].lock())
        return existing;
    auto created = std::make_shared<TEvent>(manualReset, false);
    registry[name] = created;
    // Drop entries whose events are gone, so the registry does not grow without bound.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    return created;
}
