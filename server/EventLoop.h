#pragma once
// The service's event loop on standalone Asio: a few threads run every connection's reads,
// writes and timers; a small worker pool takes the slow work (password checks) off them.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Opens the acceptor on host:port (port 0: a free one) and listens; false with error.
bool ListenOn(asio::ip::tcp::acceptor& acceptor, const std::string& host, uint16_t port, std::string& error);

// Accepts connections until the acceptor closes, handing each to onAccept on the loop's thread.
void AcceptEach(asio::ip::tcp::acceptor& acceptor, std::function<void(asio::ip::tcp::socket)> onAccept);
// Closes the acceptor on its own executor; called from any thread.
void CloseLater(asio::ip::tcp::acceptor& acceptor);

// Asks every connection still alive in a map of weak references to end (its Shutdown posts the
// end to the connection's strand); called from any thread.
template <class TConnections> void ShutdownAll(std::mutex& mutex, TConnections& connections) {
    std::vector<std::shared_ptr<typename TConnections::mapped_type::element_type>> open;
    {
        std::lock_guard lock(mutex);
        for (auto& [raw, weak] : connections)
            if (auto c = weak.lock())
                open.push_back(std::move(c));
    }
    for (auto& c : open)
        c->Shutdown();
}
