#pragma once
// The avatar loader: a worker thread that finds the profile pictures of Colvane contacts for the
// buddy list. It queues contact numbers (never contact objects, which a log-off frees), each
// number once while it waits, and remembers the numbers whose picture could not be had, so a
// broken picture is tried once and the queue stays bounded by the number of contacts. Results go
// to the user-interface thread, which alone touches the tree and the store. Stopping waits a
// bounded time; a fetch that hangs is left behind with its own state.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TAvatarLoader {
public:
    // Runs on the loader thread: the file name (in the cache folder) of the contact's picture,
    // or empty when there is none that can be shown.
    using TFetch = std::function<std::string(int32_t number)>;
    // Runs on the user-interface thread with each picture found.
    using TDeliver = std::function<void(int32_t number, const std::string& fileName)>;

    TAvatarLoader(TFetch fetch, TDeliver deliver);
    ~TAvatarLoader();
    TAvatarLoader(const TAvatarLoader&) = delete;
    TAvatarLoader& operator=(const TAvatarLoader&) = delete;

    // Queues a number unless it waits already, was found or failed; wakes the thread if asked.
    void Queue(int32_t number, bool wake = true);
    void Wake();
    // A picture that turned out to be unusable: the number is not tried again.
    void MarkFailed(int32_t number);
    // Forgets what was found and failed (a new login).
    void Reset();
    // Asks the thread to end and waits up to timeoutMs; true when it ended.
    bool Stop(int timeoutMs);
    size_t Waiting() const;
    // How many fetches ran, for tests.
    size_t FetchCount() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
