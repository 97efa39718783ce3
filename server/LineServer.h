#pragma once
// A server on the event loop that answers one request line per connection: the directory, the
// address and the port-check servers. Each connection holds a place at the gate for connections
// not logged in until it is answered; the line must arrive whole within RequestTimeoutMs. The
// handler runs on the loop and must not block: it answers through its reply, from any thread,
// once (an empty reply closes without a word).
#include "server/LoopListener.h"
#include "server/PreLoginGate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TEventLoop;

class TLineServer {
public:
    using TReply = std::function<void(const std::string& line)>;
    using THandler = std::function<void(const std::string& line, const std::string& peer, TReply reply)>;

    TLineServer(std::string name, TPreLoginGate& gate, THandler handler);
    ~TLineServer();
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    int RequestTimeoutMs = 10000;
    size_t MaxLine = 1024;

    bool Listen(TEventLoop& loop, const std::string& host, uint16_t port, std::string& error);
    uint16_t Port() const { return FListener.Port(); }
    // Closes the listener and every connection (they end on the loop's threads).
    void Stop();
    // Frees the listener; called once the loop has stopped, before it goes.
    void ReleaseListener();

private:
    class TConnection;
    void Accept(asio::ip::tcp::socket socket, std::string peer);

    std::string FName;
    TPreLoginGate& FGate;
    THandler FHandler;
    TLoopListener<TConnection> FListener;
};
