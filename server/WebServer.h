#pragma once
// The HTTP/1.1 server of the service's web scripts, on cpp-httplib: GET with a query, POST with a
// form, one request per connection. Handlers are registered by path. The request head must arrive
// within HeadTimeoutMs and the body within BodyTimeoutMs after it; bodies are at most MaxBody bytes;
// connections count at the gate for connections not logged in.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TPreLoginGate;

struct THttpRequest {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Fields; // query and form fields, URL-decoded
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

    static constexpr int HeadTimeoutMs = 10000;
    static constexpr int BodyTimeoutMs = 10000;
    static constexpr size_t MaxBody = 64 * 1024; // the scripts take short forms

    TWebServer();
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    void Route(const std::string& path, THandler handler);
    // Listens on host:port (0: a free port) and serves on threads of its own; gate may be null.
    bool Listen(const std::string& host, uint16_t port, TPreLoginGate* gate, std::string& error);
    uint16_t Port() const { return FPort; }
    void Stop();
    // The answer to one request (routes are looked up by path).
    THttpResponse Dispatch(const THttpRequest& request);

    static std::string UrlDecode(const std::string& text);
    static std::map<std::string, std::string> ParseForm(const std::string& text);

private:
    class THttpServer;
    std::map<std::string, THandler> FRoutes;
    std::unique_ptr<THttpServer> FServer;
    std::thread FThread;
    uint16_t FPort = 0;
};
