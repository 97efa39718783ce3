#pragma once
// A small HTTP/1.1 server for the service's web scripts: GET with a query, POST with a form,
// one request per connection. Handlers are registered by path.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class TTcpClient;

struct THttpRequest {
    std::string Method;
    std::string Path;
    std::map<std::string, std::string> Fields; // query and form fields, URL-decoded
    std::string PeerAddress;
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain";
    std::string Body;
};

class TWebServer {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    void Route(const std::string& path, THandler handler);
    // Serves one connection (called by the service's listener).
    void HandleConnection(TTcpClient& conn);

    static std::string UrlDecode(const std::string& text);
    static std::map<std::string, std::string> ParseForm(const std::string& text);

private:
    std::map<std::string, THandler> FRoutes;
};
