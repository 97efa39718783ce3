/*
 * Queues functions from worker threads to run on the thread that constructed the TUiThread, which
 * drains them in ProcessPending. Post queues and returns; Synchronize queues and blocks on FCond
 * until the call has run or Shutdown dropped it, and both wake the UI thread through FCond and
 * Wake. FMutex guards the queue, the nudge and shutdown flags, and each call's Done and Dropped.
 * gInstance holds the instance RunOnUiThread uses.
 */
#include "platform/UiThread.h"

#include "platform/AntiFreeze.h"
#include "platform/CaughtError.h"
#include "platform/SyncObjects.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace {
std::atomic<TUiThread*> gInstance{nullptr};
}

struct TUiThread::TCall {
    std::function<void()> Fn;
    bool Waited = false; // a Synchronize caller waits for Done
    bool Done = false;
    bool Dropped = false;
};

TUiThread::TUiThread() : FThreadId(std::this_thread::get_id()) {}

TUiThread::~TUiThread() {
    Shutdown();
    TUiThread* self = this;
    // The global is cleared only while it still points here, so an instance installed later stays.
    gInstance.compare_exchange_strong(self, nullptr);
}

TUiThread* TUiThread::Instance() {
    return gInstance.load();
}

void TUiThread::Install(TUiThread* ui) {
    gInstance.store(ui);
}

bool TUiThread::Synchronize(std::function<void()> fn) {
    // On the UI thread the call runs at once; queueing it and waiting would block the very thread
    // that must run it.
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Fn = std::move(fn);
    call->Waited = true;
    {
        std::lock_guard lock(FMutex);
        if (FShutdown)
            return false;
        FQueue.push_back(call);
    }
    FCond.notify_all();
    Wake();
    std::unique_lock lock(FMutex);
    // Done and Dropped are read under FMutex, which is why ProcessPending and Shutdown set them
    // under it.
    FCond.wait(lock, [&] { return call->Done || call->Dropped; });
    return call->Done;
}

void TUiThread::Post(std::function<void()> fn) {
    auto call = std::make_shared<TCall>();
    call->Fn = std::move(fn);
    {
        std::lock_guard lock(FMutex);
        if (FShutdown)
            return;
        FQueue.push_back(call);
    }
    FCond.notify_all();
    Wake();
}

size_t TUiThread::ProcessPending() {
    size_t ran = 0;
    // A worker that hands records over one after another (a flood of messages) would keep this
    // loop going for ever: after a slice the rest waits for the next call, and the window in
    // between repaints and takes the user's input. Work queued meanwhile has woken us again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(SliceMs);
    for (;;) {
        std::shared_ptr<TCall> call;
        {
            std::lock_guard lock(FMutex);
            // At least one call runs per invocation even when the slice is already over.
            if (FQueue.empty() || (ran > 0 && std::chrono::steady_clock::now() >= end))
                break;
            call = FQueue.front();
            FQueue.pop_front();
        }
        // A handler must not take the program down with an exception a worker cannot see.
        try {
            // Calls run without FMutex held, so a call may itself Post.
            call->Fn();
        } catch (...) {
            ReportCaughtError("a handler on the user-interface thread failed");
        }
        ++ran;
        if (call->Waited) {
            {
                std::lock_guard lock(FMutex);
                call->Done = true;
            }
            FCond.notify_all();
        }
    }
    return ran;
}

bool TUiThread::HasPending() {
    std::lock_guard lock(FMutex);
    return !FQueue.empty();
}

bool TUiThread::WaitAndProcess(int timeoutMs) {
    {
        std::unique_lock lock(FMutex);
        // A negative timeout means no wait: whatever is queued runs and the method returns.
        FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                       [this] { return !FQueue.empty() || FNudged || FShutdown; });
        FNudged = false;
    }
    const bool ran = ProcessPending() > 0;
    return ran;
}

bool TUiThread::WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    std::optional<TAntiFreeze::TWaitScope> scope;
    if (TAntiFreeze::Applies())
        scope.emplace();
    // A timeout of 0 or less still gives one ProcessPending and one check of ready before false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Queued calls keep running while the UI thread waits, so workers that Synchronize are
        // served and can bring the condition about.
        ProcessPending();
        if (ready())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        {
            std::unique_lock lock(FMutex);
            // The short cap covers conditions that change without a nudge.
            FCond.wait_for(lock, std::min(left, std::chrono::milliseconds(20)),
                           [this] { return !FQueue.empty() || FNudged; });
            FNudged = false;
        }
        TAntiFreeze::Tick();
    }
}

bool TUiThread::WaitForEvent(TEvent& event, int timeoutMs) {
    return WaitUntil([&event] { return event.TryWait(); }, timeoutMs);
}

void TUiThread::Nudge() {
    {
        std::lock_guard lock(FMutex);
        FNudged = true;
    }
    FCond.notify_all();
    Wake();
}

void TUiThread::Shutdown() {
    {
        std::lock_guard lock(FMutex);
        FShutdown = true;
        // Marking calls dropped releases their Synchronize callers with false; a call already
        // taken by ProcessPending still runs.
        for (auto& call : FQueue)
            call->Dropped = true;
        FQueue.clear();
    }
    FCond.notify_all();
}

bool RunOnUiThread(const std::function<void()>& fn) {
    if (TUiThread* ui = TUiThread::Instance())
        return ui->Synchronize(fn);
    // With no instance installed the function runs on the caller's own thread.
    fn();
    return true;
}
