#include "server/EventLoop.h"

#include <asio/executor_work_guard.hpp>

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
