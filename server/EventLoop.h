#pragma once
// The service's event loop on standalone Asio: a few threads run every connection's reads,
// writes and timers; a small worker pool takes the slow work (password checks) off them.
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <optional>
#include <thread>
#include <vector>

class TEventLoop {
public:
    explicit TEventLoop(unsigned threads = 2, unsigned workers = 4);
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    asio::io_context& Context() { return FContext; }
    asio::thread_pool& Workers() { return FWorkers; }
    // Ends the loop's threads once the work posted so far is done or cancelled.
    void Stop();

private:
    asio::io_context FContext;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> FWork;
    asio::thread_pool FWorkers;
    std::vector<std::thread> FThreads;
};
