#include "shell/uAvatarLoader.h"

#include "platform/UiThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

struct TAvatarLoader::TState {
    TFetch Fetch;
    TDeliver Deliver;
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<int32_t> Queue;
    std::set<int32_t> Known; // waiting, found or failed
    bool WorkSignalled = false;
    bool End = false;
    bool Ended = false;
    std::condition_variable EndedCond;
    std::atomic<size_t> Fetches{0};
    std::atomic<bool> Delivering{true};
    std::atomic<uint64_t> Generation{0};
};

namespace {
constexpr size_t kPerWakeUp = 3;
}

TAvatarLoader::TAvatarLoader(TFetch fetch, TDeliver deliver) : FState(std::make_shared<TState>()) {
    FState->Fetch = std::move(fetch);
    FState->Deliver = std::move(deliver);
    std::thread([state = FState] {
        std::unique_lock lock(state->Lock);
        for (;;) {
            state->Wake.wait(lock, [&] { return state->End || state->WorkSignalled; });
            if (state->End)
                break;
            state->WorkSignalled = false;
            // A few at a time, so that an end request is seen between them.
            while (!state->End && !state->Queue.empty()) {
                for (size_t i = 0; i < kPerWakeUp && !state->End && !state->Queue.empty(); ++i) {
                    const int32_t number = state->Queue.front();
                    state->Queue.pop_front();
                    const uint64_t generation = state->Generation;
                    lock.unlock();
                    ++state->Fetches;
                    std::string file = state->Fetch ? state->Fetch(number) : std::string();
                    lock.lock();
                    if (generation != state->Generation)
                        continue;
                    if (file.empty())
                        continue; // stays known: failed
                    if (TUiThread* ui = TUiThread::Instance())
                        ui->Post([state, number, file, generation] {
                            if (state->Delivering && state->Deliver && generation == state->Generation)
                                state->Deliver(number, file);
                        });
                }
            }
        }
        state->Ended = true;
        state->EndedCond.notify_all();
    }).detach();
}

TAvatarLoader::~TAvatarLoader() {
    bool stopped = false;
    {
        std::lock_guard lock(FState->Lock);
        stopped = FState->End;
    }
    if (!stopped)
        Stop(3000);
}

void TAvatarLoader::Queue(int32_t number, bool wake) {
    std::lock_guard lock(FState->Lock);
    if (FState->End || !FState->Known.insert(number).second)
        return;
    FState->Queue.push_back(number);
    if (wake) {
        FState->WorkSignalled = true;
        FState->Wake.notify_all();
    }
}

void TAvatarLoader::Wake() {
    std::lock_guard lock(FState->Lock);
    FState->WorkSignalled = true;
    FState->Wake.notify_all();
}

void TAvatarLoader::MarkFailed(int32_t number) {
    std::lock_guard lock(FState->Lock);
    FState->Known.insert(number);
}

void TAvatarLoader::Reset() {
    std::lock_guard lock(FState->Lock);
    FState->Queue.clear();
    FState->Known.clear();
    ++FState->Generation;
}

bool TAvatarLoader::Stop(int timeoutMs) {
    std::unique_lock lock(FState->Lock);
    FState->Delivering = false;
    FState->End = true;
    FState->Queue.clear();
    FState->Wake.notify_all();
    return FState->EndedCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return FState->Ended; });
}

size_t TAvatarLoader::Waiting() const {
    std::lock_guard lock(FState->Lock);
    return FState->Queue.size();
}

size_t TAvatarLoader::FetchCount() const {
    return FState->Fetches.load();
}
