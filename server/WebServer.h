#pragma once
// The HTTP/1.1 server of the service's web scripts, on the service's event loop: GET with a query,
// POST with a form, one request per connection. Handlers are registered by path and run on the
// loop's worker pool. The limits hold from the moment a connection is accepted: connections per
// address and overall (what is over gets a short 503 and is closed), one deadline for the whole
// head and one for the whole body, caps on the head's and the body's size. A slow client costs a
// socket and a timer, never a thread.
#include "server/LoopListener.h"
#include "server/PreLoginGate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TEventLoop;

struct THttpRequest {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Fields;  // query and form fields, URL-decoded
    std::map<std::string, std::string> Headers; // header names in lower case
    std::string PeerAddress;
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers{}; // added to the answer as they stand
};

class TWebServer {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    static constexpr size_t MaxBody = 64 * 1024; // the scripts take short forms

    // The limits, set before Listen.
    int HeadTimeoutMs = 10000;    // the whole head, from the accept
    int BodyTimeoutMs = 10000;    // the whole body, from the end of the head
    int WriteTimeoutMs = 10000;   // the whole answer
    size_t MaxHead = 16 * 1024;   // request line and header fields together (over: 431)
    size_t MaxConnections = 4096; // at most a quarter of the process's file descriptors
    size_t MaxPerAddress = 32;

    TWebServer();
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    void Route(const std::string& path, THandler handler);
    // Listens on host:port (0: a free port) on the loop; false with error.
    bool Listen(TEventLoop& loop, const std::string& host, uint16_t port, std::string& error);
    uint16_t Port() const { return FListener.Port(); }
    // Closes the listener and every connection (they end on the loop's threads).
    void Stop();
    // Frees the listener; called once the loop has stopped, before it goes.
    void ReleaseListener();
    size_t ConnectionCount();
    // The answer to one request (routes are looked up by path).
    THttpResponse Dispatch(const THttpRequest& request);

    // The answer as it goes on the wire; without the body for HEAD.
    static std::string FormatResponse(const THttpResponse& response, bool withBody);
    static std::string UrlDecode(const std::string& text);
    static std::map<std::string, std::string> ParseForm(const std::string& text);

private:
    class TConnection;
    void Accept(asio::ip::tcp::socket socket, std::string peer);

    std::map<std::string, THandler> FRoutes;
    TEventLoop* FLoop = nullptr;
    TPreLoginGate FGate;
    TLoopListener<TConnection> FListener;
};
