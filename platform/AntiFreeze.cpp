/*
 * Keeps one process-wide hook together with the thread that installed it. Install swaps the hook
 * under gHookLock, while Applies, InWait and StepMs read only the atomics and take no lock. Waits
 * on that thread call Tick between short steps and wrap themselves in a TWaitScope, which raises
 * gWaitDepth so InWait can report the wait.
 */
#include "platform/AntiFreeze.h"

#include "platform/CaughtError.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::mutex gHookLock;
std::function<void()> gHook;
std::atomic<bool> gInstalled{false};
std::atomic<std::thread::id> gThread{};
std::atomic<int> gStepMs{20};
// Only the hook's thread touches these.
int gWaitDepth = 0;
bool gInHook = false;
} // namespace

void TAntiFreeze::Install(std::function<void()> hook, int stepMs) {
    std::lock_guard lock(gHookLock);
    // Cleared before the hook and thread change, so another thread's Applies sees no hook while
    // the pair is half replaced.
    gInstalled = false;
    gHook = std::move(hook);
    gStepMs = stepMs > 0 ? stepMs : 20;
    gThread = std::this_thread::get_id();
    // An empty std::function leaves gInstalled false, which is how Uninstall switches everything
    // off.
    gInstalled = static_cast<bool>(gHook);
}

bool TAntiFreeze::Applies() {
    return gInstalled && gThread.load() == std::this_thread::get_id() && !gInHook;
}

int TAntiFreeze::StepMs() {
    return gStepMs;
}

void TAntiFreeze::Tick() {
    if (!Applies())
        return;
    std::function<void()> hook;
    {
        std::lock_guard lock(gHookLock);
        // The hook is copied under the lock so a concurrent Install cannot destroy the function
        // while it runs; the lock is released before the call, so the hook itself may call
        // Install.
        hook = gHook;
    }
    if (!hook)
        return;
    // Makes Applies false for the duration of the call, so a wait started inside the hook blocks
    // plainly instead of re-entering it.
    gInHook = true;
    try {
        hook();
    } catch (...) {
        ReportCaughtError("the anti-freeze hook failed");
    }
    gInHook = false;
}

bool TAntiFreeze::InWait() {
    return gInstalled && gThread.load() == std::this_thread::get_id() && gWaitDepth > 0;
}

TAntiFreeze::TWaitScope::TWaitScope() {
    if (gThread.load() == std::this_thread::get_id())
        ++gWaitDepth;
}

TAntiFreeze::TWaitScope::~TWaitScope() {
    if (gThread.load() == std::this_thread::get_id())
        --gWaitDepth;
}
