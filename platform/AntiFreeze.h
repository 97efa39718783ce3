#pragma once
// Keeps a window responsive while its own thread waits in a blocking call (a log-off waiting for
// the server's answer, a port check run from a window). The program installs a hook on the thread
// it wants kept alive, usually one that processes the window's events; from then on every socket
// wait and every wait for a worker on that thread wakes every few milliseconds to call it.
// The hook is never re-entered: a wait started from inside the hook simply blocks.
#include <functional>

class TAntiFreeze {
public:
    // Installs the hook for the calling thread; an empty hook removes it.
    static void Install(std::function<void()> hook, int stepMs = 20);
    static void Uninstall() { Install({}); }

    // True on the hook's thread while a hook is installed and not running right now.
    static bool Applies();
    // The longest a waiting thread sleeps between two calls of the hook.
    static int StepMs();
    // Calls the hook when Applies().
    static void Tick();
    // True while the hook's thread is inside a blocking wait that calls the hook: whatever the hook
    // lets happen meanwhile (a close request, a timer) may have to wait for that call to return.
    static bool InWait();

    // Marks a blocking wait on the calling thread for InWait.
    class TWaitScope {
    public:
        TWaitScope();
        ~TWaitScope();
        TWaitScope(const TWaitScope&) = delete;
        TWaitScope& operator=(const TWaitScope&) = delete;
    };
};
