#include "server/WebServer.h"

#include "platform/TcpClient.h"
#include "platform/TextCodec.h"
#include "server/ServiceLog.h"

#include <chrono>

namespace {
// The whole head must arrive within this time, and the body within as long again: a client
// that trickles a header line now and then does not keep its connection.
constexpr int kTimeoutMs = 10000;
constexpr size_t kMaxHeaderLine = 8192;
constexpr int kMaxHeaders = 100;
constexpr int32_t kMaxBody = 64 * 1024; // the scripts take short forms

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

const char* StatusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    default:
        return "Error";
    }
}

void Reply(TTcpClient& conn, const THttpResponse& r) {
    std::string head = "HTTP/1.1 " + std::to_string(r.Status) + " " + StatusText(r.Status) + "\r\n" +
                       "Content-Type: " + r.ContentType +
                       "\r\nContent-Length: " + std::to_string(r.Body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    conn.Write(head.data(), head.size());
    conn.Write(r.Body.data(), r.Body.size());
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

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

void TWebServer::HandleConnection(TTcpClient& conn) {
    const auto headDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::string line;
    if (conn.ReadLine(line, MsLeft(headDeadline), kMaxHeaderLine) != TReadResult::rrLine)
        return;
    THttpRequest request;
    request.PeerAddress = conn.PeerAddress();
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
        Reply(conn, {400, "text/plain", "bad request"});
        return;
    }
    request.Method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    int32_t length = 0;
    for (int n = 0;; ++n) {
        if (n > kMaxHeaders ||
            conn.ReadLine(line, MsLeft(headDeadline), kMaxHeaderLine) != TReadResult::rrLine) {
            Reply(conn, {400, "text/plain", "bad request"});
            return;
        }
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), "Content-Length"))
            length = StrToIntDef(Trim(line.substr(colon + 1)), -1);
    }
    if (length < 0 || length > kMaxBody) {
        Reply(conn, {413, "text/plain", "too large"});
        return;
    }
    const size_t query = target.find('?');
    if (query != std::string::npos) {
        request.Fields = ParseForm(target.substr(query + 1));
        target.erase(query);
    }
    request.Path = UrlDecode(target);
    if (request.Method == "POST" && length > 0) {
        std::string body(static_cast<size_t>(length), '\0');
        if (conn.ReadExact(body.data(), body.size(), kTimeoutMs) != TReadResult::rrLine)
            return;
        for (auto& [name, value] : ParseForm(body))
            request.Fields[name] = value;
    }
    const auto route = FRoutes.find(request.Path);
    if (route == FRoutes.end() || (request.Method != "GET" && request.Method != "POST")) {
        ServiceLog("web", request.Method + " " + request.Path + " not found");
        Reply(conn, {404, "text/plain", "not found"});
        return;
    }
    Reply(conn, route->second(request));
}
