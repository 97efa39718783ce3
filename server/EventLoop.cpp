#include "server/EventLoop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <chrono>

TEventLoop::TEventLoop(unsigned threads, unsigned workers)
    : FWork(asio::make_work_guard(FContext)), FWorkers(workers) {
    for (unsigned i = 0; i < threads; ++i)
        FThreads.emplace_back([this] { FContext.run(); });
}

TEventLoop::~TEventLoop() {
    Stop();
}

void TEventLoop::Stop() {
    FWorkers.join();
    FWork.reset();
    FContext.stop();
    for (std::thread& t : FThreads)
        if (t.joinable())
            t.join();
    FThreads.clear();
}

bool ListenOn(asio::ip::tcp::acceptor& acceptor, const std::string& host, uint16_t port, std::string& error) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    if (!ec)
        acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        error = ec.message();
    return !ec;
}

void AcceptEach(asio::ip::tcp::acceptor& acceptor, std::function<void(asio::ip::tcp::socket)> onAccept) {
    acceptor.async_accept([&acceptor, onAccept = std::move(onAccept)](const asio::error_code& ec,
                                                                      asio::ip::tcp::socket socket) mutable {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec)
            onAccept(std::move(socket));
        else
            // Out of descriptors, most likely: a pause rather than a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        AcceptEach(acceptor, std::move(onAccept));
    });
}

void CloseLater(asio::ip::tcp::acceptor& acceptor) {
    asio::post(acceptor.get_executor(), [&acceptor] {
        asio::error_code ignored;
        acceptor.close(ignored);
    });
}
