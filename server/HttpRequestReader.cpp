/*
 * Parses one HTTP request incrementally. Feed collects head bytes until the blank line, then
 * ParseHead splits the lines, calls ParseRequestLine and ParseTarget, gathers the fields and
 * settles the body length. Feed then copies body bytes until that length is reached. Every failed
 * check goes through Fail, which sets rsFailed and records the status, after which Feed reads
 * nothing more. Bytes after the body are ignored.
 */
#include "server/HttpRequestReader.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {
// These are the characters allowed in the method and in field names: letters, digits and the
// listed symbols.
bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// Returns 0..15 for a hex digit in either case, or -1 otherwise. For example, 'B' gives 11 and 'g'
// gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Strips only blanks and tabs at both ends, so "  a b\t" gives "a b".
std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return text.substr(b, e - b);
}
} // namespace

// FScanned counts every head byte, skipped leading line ends included. With FMaxHead 8192, the
// 8193rd byte fails with 431.
THttpRequestReader::TState THttpRequestReader::Feed(const char* data, size_t size) {
    size_t i = 0;
    while (FState == TState::rsHead && i < size) {
        const char c = data[i++];
        ++FScanned;
        if (FScanned > FMaxHead) {
            Fail(431);
            break;
        }
        // Empty lines before the request line are passed over (they still count against the cap).
        if (FHead.empty() && (c == '\r' || c == '\n'))
            continue;
        FHead += c;
        // The end is tested only when a '\n' arrives. Both "\n\n" and "\n\r\n" end the head, so
        // bare-LF requests are accepted.
        if (c == '\n' && (FHead.ends_with("\n\n") || FHead.ends_with("\n\r\n"))) {
            if (!ParseHead())
                break;
            FState = FBodyLength == 0 ? TState::rsDone : TState::rsBody;
        }
    }
    // Body bytes from the same call follow straight on. take is capped at the remaining length, so
    // a following request's bytes are not read into this body.
    if (FState == TState::rsBody && i < size) {
        const size_t take = std::min(size - i, FBodyLength - FBody.size());
        FBody.append(data + i, take);
        if (FBody.size() == FBodyLength)
            FState = TState::rsDone;
    }
    return FState;
}

bool THttpRequestReader::Fail(int status) {
    FState = TState::rsFailed;
    FError = status;
    return false;
}

// Splitting on '\n' leaves at most one '\r' at a line's end, and that is removed. A '\r' or NUL
// anywhere else fails with 400. Empty lines are dropped, so the blank line ending the head does
// not become a field.
bool THttpRequestReader::ParseHead() {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = FHead.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = FHead.substr(start, nl - start);
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            return Fail(400);
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    FHead = std::string(); // what is kept from here on is parsed
    if (lines.empty() || !ParseRequestLine(lines[0]))
        return false;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const size_t colon = line.find(':');
        // A folded continuation line or a name with blanks is refused, as the standard asks.
        if (colon == std::string::npos || !IsToken(line.substr(0, colon)))
            return Fail(400);
        std::string name = line.substr(0, colon);
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string value = Trimmed(line.substr(colon + 1));
        // Names are lower-cased first, so lookups like "content-length" match any casing. A
        // repeated field is appended with ", ". A repeated Content-Length must match exactly: "5"
        // and "5" pass, while "5" and "05" fail.
        const auto [it, added] = FHeaders.emplace(name, value);
        if (added)
            continue;
        // Two different lengths leave the body's end open to two readings.
        if (name == "content-length") {
            if (it->second != value)
                return Fail(400);
        } else {
            it->second += ", " + value;
        }
    }
    // Any Transfer-Encoding fails with 411, so a body is delimited only by Content-Length, or
    // absent.
    if (FHeaders.contains("transfer-encoding"))
        return Fail(411);
    const auto length = FHeaders.find("content-length");
    if (length != FHeaders.end()) {
        const std::string& text = length->second;
        // At most 18 digits keeps value * 10 within a 64-bit size_t, since 18 nines is below 2^63.
        // An empty length answers 400 and a longer one 413. A sign such as "+5" fails at the digit
        // check.
        if (text.empty() || text.size() > 18)
            return Fail(text.empty() ? 400 : 413);
        size_t value = 0;
        for (char ch : text) {
            if (ch < '0' || ch > '9')
                return Fail(400);
            value = value * 10 + static_cast<size_t>(ch - '0');
        }
        if (value > FMaxBody)
            return Fail(413);
        FBodyLength = value;
        FBody.reserve(value);
    }
    return true;
}

bool THttpRequestReader::ParseRequestLine(const std::string& line) {
    // The line must split into exactly three parts at single spaces. "GET  / HTTP/1.1" has a third
    // space and fails with 400. A version like "HTTP/2.0" gives 505 and any other version 400.
    // Methods other than GET, HEAD and POST give 405, checked after the version.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return Fail(400);
    FMethod = line.substr(0, sp1);
    const std::string version = line.substr(sp2 + 1);
    if (!IsToken(FMethod))
        return Fail(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Fail(version.starts_with("HTTP/") ? 505 : 400);
    if (FMethod != "GET" && FMethod != "HEAD" && FMethod != "POST")
        return Fail(405);
    return ParseTarget(line.substr(sp1 + 1, sp2 - sp1 - 1));
}

bool THttpRequestReader::ParseTarget(const std::string& target) {
    std::string rest = target;
    // The absolute form a proxy may send: the scheme and the host are dropped.
    for (const char* scheme : {"http://", "https://"}) {
        if (rest.size() >= std::string(scheme).size() &&
            std::equal(scheme, scheme + std::string(scheme).size(), rest.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            const size_t slash = rest.find('/', std::string(scheme).size());
            rest = slash == std::string::npos ? "/" : rest.substr(slash);
            break;
        }
    }
    if (rest.empty() || rest[0] != '/')
        return Fail(400);
    if (const size_t hash = rest.find('#'); hash != std::string::npos)
        rest.resize(hash);
    // The fragment is cut first and the query kept raw; only the path is percent-decoded. For
    // example, "/a%20b?x=1" gives path "/a b" and query "x=1".
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        FQuery = rest.substr(question + 1);
        rest.resize(question);
    }
    FPath.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            // A '%' needs two hex digits after it, so "/%2" at the end or "%zz" fails with 400. A
            // decoded NUL is refused. Raw blanks, control characters and DEL fail too.
            const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
            const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
            if (lo < 0)
                return Fail(400);
            c = static_cast<char>(hi * 16 + lo);
            if (c == '\0')
                return Fail(400);
            i += 2;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return Fail(400);
        }
        FPath += c;
    }
    return true;
}
