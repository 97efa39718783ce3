#pragma once
// Reads one HTTP/1.1 request from bytes as they arrive: the request line, the header fields (names
// in lower case) and a body of Content-Length bytes. The head and the body have caps of their own;
// whatever breaks a rule ends the reading with the status to answer (400, 405, 411, 413, 431, 505).
// Chunked bodies are not taken: the service's scripts read short forms.
#include <cstddef>
#include <map>
#include <string>

class THttpRequestReader {
public:
    enum class TState { rsHead, rsBody, rsDone, rsFailed };

    THttpRequestReader(size_t maxHead, size_t maxBody) : FMaxHead(maxHead), FMaxBody(maxBody) {}

    // Takes the next bytes; what follows the request is ignored. Returns the state after them.
    TState Feed(const char* data, size_t size);
    TState State() const { return FState; }
    // When failed: the status to answer.
    int ErrorStatus() const { return FError; }

    const std::string& Method() const { return FMethod; }
    // The path without the query, percent escapes decoded.
    const std::string& Path() const { return FPath; }
    // The query as sent (after "?"), empty without one.
    const std::string& Query() const { return FQuery; }
    const std::map<std::string, std::string>& Headers() const { return FHeaders; }
    const std::string& Body() const { return FBody; }

private:
    bool ParseHead();
    bool ParseRequestLine(const std::string& line);
    bool ParseTarget(const std::string& target);
    bool Fail(int status);

    size_t FMaxHead, FMaxBody;
    TState FState = TState::rsHead;
    int FError = 0;
    std::string FHead;
    size_t FScanned = 0; // how far FHead was searched for its end
    size_t FBodyLength = 0;
    std::string FMethod, FPath, FQuery, FBody;
    std::map<std::string, std::string> FHeaders;
};
