#include "server/WebServer.h"

#include "platform/TextCodec.h"
#include "server/PreLoginGate.h"
#include "server/ServiceLog.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using TClock = std::chrono::steady_clock;
constexpr int kWriteTimeoutMs = 10000;
constexpr int kServerThreads = 16;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Address(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    return text;
}

int PortOf(const sockaddr_storage& addr) {
    return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

// A connection whose reads share one deadline for the request head and a second one, set once the
// head's blank line has gone by, for the body: a client that trickles bytes cannot hold it longer.
class TDeadlineStream : public httplib::Stream {
public:
    explicit TDeadlineStream(int fd)
        : FFd(fd), FDeadline(TClock::now() + std::chrono::milliseconds(TWebServer::HeadTimeoutMs)) {}

    bool is_readable() const override { return Wait(POLLIN, MsLeft()); }
    bool is_writable() const override { return Wait(POLLOUT, kWriteTimeoutMs); }
    ssize_t read(char* ptr, size_t size) override {
        // Past the longest body a script takes nothing more is read: the server then answers 413
        // at once instead of waiting for the rest of an oversized body.
        if (FInBody && (FOversized || FBodyBytes >= TWebServer::MaxBody))
            return 0;
        if (!Wait(POLLIN, MsLeft()))
            return -1;
        const ssize_t n = recv(FFd, ptr, size, 0);
        for (ssize_t i = 0; i < n; ++i) {
            if (FInBody) {
                FBodyBytes += static_cast<size_t>(n - i);
                break;
            }
            FTail = (FTail << 8) | static_cast<unsigned char>(ptr[i]);
            if (FHead.size() < kMaxHead)
                FHead += static_cast<char>(std::tolower(static_cast<unsigned char>(ptr[i])));
            if ((FTail & 0xFFFFFFFF) == 0x0D0A0D0A || (FTail & 0xFFFF) == 0x0A0A) {
                FInBody = true;
                FOversized = DeclaredLength() > TWebServer::MaxBody;
                FDeadline = TClock::now() + std::chrono::milliseconds(TWebServer::BodyTimeoutMs);
            }
        }
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT, kWriteTimeoutMs))
            return -1;
        return send(FFd, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { Endpoint(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Endpoint(false, ip, port); }
    socket_t socket() const override { return FFd; }

private:
    static constexpr size_t kMaxHead = 16384;

    uint64_t DeclaredLength() const {
        const size_t at = FHead.find("\ncontent-length:");
        if (at == std::string::npos)
            return 0;
        return std::strtoull(FHead.c_str() + at + 16, nullptr, 10);
    }
    int MsLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    bool Wait(short events, int timeoutMs) const {
        pollfd p{FFd, events, 0};
        int rc;
        while ((rc = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        return rc > 0;
    }
    void Endpoint(bool peer, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if ((peer ? getpeername(FFd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len)) == 0) {
            ip = Address(addr);
            port = PortOf(addr);
        }
    }

    int FFd;
    TClock::time_point FDeadline;
    uint64_t FTail = 0;
    bool FInBody = false;
    size_t FBodyBytes = 0;
    std::string FHead; // lower case, for the declared length
    bool FOversized = false;
};
} // namespace

// cpp-httplib's server with its connection handling replaced: one request per connection, read
// through the deadline stream, after a place at the gate.
class TWebServer::THttpServer : public httplib::Server {
public:
    explicit THttpServer(TPreLoginGate* gate) : FGate(gate) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        TDeadlineStream stream(sock);
        std::string peer;
        int port = 0;
        stream.get_remote_ip_and_port(peer, port);
        TPreLoginGate::TTicket ticket = FGate ? FGate->Enter(peer) : TPreLoginGate::TTicket();
        bool served = false;
        if (FGate && !ticket) {
            ServiceLog("web", "too many connections waiting; " + peer + " refused");
        } else {
            bool closed = false;
            served = process_request(stream, true, closed, [](httplib::Request&) {});
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return served;
    }

    TPreLoginGate* FGate;
};

TWebServer::TWebServer() = default;

TWebServer::~TWebServer() {
    Stop();
}

void TWebServer::Route(const std::string& path, THandler handler) {
    FRoutes[path] = std::move(handler);
}

std::string TWebServer::UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> TWebServer::ParseForm(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            fields.emplace(UrlDecode(pair.substr(0, eq)),
                           eq == std::string::npos ? std::string() : UrlDecode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

bool TWebServer::Listen(const std::string& host, uint16_t port, TPreLoginGate* gate, std::string& error) {
    FServer = std::make_unique<THttpServer>(gate);
    FServer->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    FServer->set_payload_max_length(MaxBody);
    FServer->set_keep_alive_max_count(1);
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        THttpRequest request;
        request.Method = req.method;
        request.Path = req.path;
        request.PeerAddress = req.remote_addr;
        for (const auto& [name, value] : req.params)
            request.Fields.emplace(name, value);
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.Headers.emplace(std::move(lower), value);
        }
        if (req.method == "POST" && !req.body.empty())
            for (auto& [name, value] : ParseForm(req.body))
                request.Fields[name] = value;
        const THttpResponse answer = Dispatch(request);
        res.status = answer.Status;
        for (const auto& [name, value] : answer.Headers)
            res.set_header(name, value);
        res.set_content(answer.Body, answer.ContentType.c_str());
    };
    FServer->Get(".*", handle);
    FServer->Post(".*", handle);
    int bound = port;
    if (port == 0)
        bound = FServer->bind_to_any_port(host);
    else if (!FServer->bind_to_port(host, port))
        bound = -1;
    if (bound <= 0) {
        error = "cannot bind";
        FServer.reset();
        return false;
    }
    FPort = static_cast<uint16_t>(bound);
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    return true;
}

void TWebServer::Stop() {
    if (FServer) {
        // A stop before the accept loop runs would be lost: wait for it first.
        for (int i = 0; i < 400 && FThread.joinable() && !FServer->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FServer->stop();
    }
    if (FThread.joinable())
        FThread.join();
    FServer.reset();
}

THttpResponse TWebServer::Dispatch(const THttpRequest& request) {
    const auto route = FRoutes.find(request.Path);
    if (route == FRoutes.end()) {
        ServiceLog("web", request.Method + " " + request.Path + " not found");
        return {404, "text/plain", "not found"};
    }
    return route->second(request);
}
