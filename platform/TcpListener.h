#pragma once
// A TCP listener that runs a handler per connection, each on its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TTcpClient;

class TTcpListener {
public:
    using THandler = std::function<void(TTcpClient& connection)>;

    TTcpListener();
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Listens on bindAddress:port (port 0 picks a free one; see Port()). The handler owns the
    // connection until it returns; the connection is closed afterwards.
    bool Start(uint16_t port, THandler handler, const std::string& bindAddress = "0.0.0.0");
    // Stops accepting, interrupts every running handler's reads and waits for them to end.
    void Stop();
    bool Active() const { return FActive; }
    uint16_t Port() const { return FPort; }
    size_t ConnectionCount();
    // A port on bindAddress that nobody uses right now for TCP or UDP, taken from below the
    // kernel's range for outgoing connections so that no connect() takes it before it is bound.
    static uint16_t UnusedPort(const std::string& bindAddress = "127.0.0.1");
    // Connections served at once; further ones are closed as they arrive.
    void SetMaxConnections(size_t max) { FMaxConnections = max; }

private:
    struct TConn {
        std::unique_ptr<TTcpClient> Client;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    void AcceptLoop();
    void Reap(bool all);

    int FListenFd = -1;
    int FWakeFd = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FActive{false};
    THandler FHandler;
    std::atomic<size_t> FMaxConnections{1024};
    std::thread FAcceptThread;
    std::mutex FConnMutex;
    std::list<std::unique_ptr<TConn>> FConns;
};
