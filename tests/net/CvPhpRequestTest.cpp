/*
 * Tests for TCvPHPRequest: how it judges an answer, how many attempts it makes, how it builds GET
 * and POST requests, how it routes through the proxy settings, and how it handles failures,
 * redirects, timeouts and in-thread runs. Each network test starts a TTinyWebServer on loopback,
 * which parses every incoming request into a TSeenRequest, records it under a mutex and asks the
 * test's lambda for the raw reply by call number. Each test then compares the server's record with
 * what the request wrote into its TCvThreadResult.
 */
#include "net/CvPhpRequest.h"

#include "net/CvWebProxy.h"

#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// One parsed request as the server received it: the request target, the headers the tests check,
// and the body.
struct TSeenRequest {
    std::string Method;
    std::string Path;
    std::string ContentType;
    std::string ProxyAuthorization;
    std::string Body;
};

// A web script on loopback that speaks just enough HTTP/1.1: one request per connection, the
// raw answer made by the test. An empty answer keeps the connection open and silent.
class TTinyWebServer {
public:
    using TAnswer = std::function<std::string(const TSeenRequest& request, size_t callNumber)>;

    // The listener is bound to loopback with port 0, and Url reads the real port back through
    // Port(). Each accepted connection is passed to Handle.
    explicit TTinyWebServer(TAnswer answer) : FAnswer(std::move(answer)) {
        FListener.Start(
            0, [this](TTcpClient& c) { Handle(c); }, "127.0.0.1");
    }
    // Stop runs in the destructor body, so it happens before any member is destroyed while
    // handlers that use this may still be running.
    ~TTinyWebServer() { FListener.Stop(); }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FListener.Port()) + path;
    }
    // Returns a copy under the lock because handler threads append to FSeen at the same time.
    std::vector<TSeenRequest> Seen() {
        std::lock_guard lock(FMutex);
        return FSeen;
    }

    // Reply(200, "1") gives "HTTP/1.1 200 X\r\nContent-Type: text/html\r\nContent-Length:
    // 1\r\nConnection: close\r\n\r\n1". Any extra headers must each end in \r\n.
    static std::string Reply(int status, const std::string& body, const std::string& headers = "") {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

private:
    void Handle(TTcpClient& c) {
        std::string line;
        // If the request line can't be read, the connection is dropped and nothing is recorded.
        if (c.ReadLine(line, 5000, 65536) != TReadResult::rrLine)
            return;
        TSeenRequest request;
        const size_t blank = line.find(' ');
        request.Method = line.substr(0, blank);
        // The path is the text between the first and the last space. "GET /x HTTP/1.1" gives "/x",
        // and a request sent through a proxy gives the absolute URL.
        request.Path = line.substr(blank + 1, line.rfind(' ') - blank - 1);
        size_t length = 0;
        // Headers are read up to the blank line. Names are upper-cased, so their letter case
        // doesn't matter, and a line with no colon gets an empty value.
        while (c.ReadLine(line, 5000, 65536) == TReadResult::rrLine && !line.empty()) {
            const size_t colon = line.find(':');
            const std::string name = UpperCase(line.substr(0, colon));
            const std::string value = colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
            // A non-numeric Content-Length falls back to 0, so no body is read.
            if (name == "CONTENT-LENGTH")
                length = static_cast<size_t>(StrToIntDef(value, 0));
            else if (name == "CONTENT-TYPE")
                request.ContentType = value;
            else if (name == "PROXY-AUTHORIZATION")
                request.ProxyAuthorization = value;
        }
        request.Body.resize(length);
        // An incomplete body drops the connection without recording the request.
        if (length > 0 && c.ReadExact(request.Body.data(), length, 5000) != TReadResult::rrLine)
            return;
        size_t callNumber;
        {
            // The call number is the 1-based count of all requests recorded so far. Taking it
            // under the same lock as the push keeps the numbers unique across connections.
            std::lock_guard lock(FMutex);
            FSeen.push_back(request);
            callNumber = FSeen.size();
        }
        const std::string answer = FAnswer(request, callNumber);
        // With an empty answer the handler sends nothing and blocks in ReadLine.
        if (answer.empty()) {
            c.ReadLine(line, -1, 16); // until the client gives up or the server stops
            return;
        }
        c.Write(answer.data(), answer.size());
    }

    TAnswer FAnswer;
    std::mutex FMutex;
    std::vector<TSeenRequest> FSeen;
    TTcpListener FListener;
};

TEST(CvPhpRequest, CheckAnswerRules) {
    struct Case {
        const char* answer;
        std::vector<std::string> accepted;
        int32_t minLength;
        bool containsMatch;
        bool success;
        int32_t code;
    };
    // Each row gives the answer, the accepted list, the minimum length, the containment flag, the
    // expected result and the expected code. Exact matching compares the trimmed text without
    // regard to letter case. Containment keeps letter case and ignores an empty entry. A minimum
    // length decides on its own. The code is the trimmed text read as an integer, or -99.
    const Case cases[] = {
        {" 1 ", {"1"}, 0, false, true, 1},
        {"\r\n1\t", {"1"}, 0, false, true, 1},
        {"ok", {"1", "OK"}, 0, false, true, -99},
        {"11", {"1"}, 0, false, false, 11},
        {"ERROR", {"E", "-"}, 0, true, true, -99},
        {"OK", {"E", "-"}, 0, true, false, -99},
        {"-4", {"E", "-"}, 0, true, true, -4},
        {"e12", {"E", "-"}, 0, true, false, -99}, // containment keeps letter case
        {"anything", {}, 0, true, false, -99},
        {"anything", {""}, 0, true, false, -99},
        {"1", {"1"}, 2, false, false, 1}, // a minimum length overrides the list
        {" 12 ", {}, 2, false, true, 12},
        {"", {""}, 0, false, true, -99},
        {"", {"1"}, 0, false, false, -99},
        {"3|2.5", {}, 2, false, true, -99},
    };
    for (const Case& c : cases) {
        TCvThreadResult result;
        TCvPHPRequest request(&result);
        request.Accepted() = c.accepted;
        request.SetMinLength(c.minLength);
        request.SetContainsMatch(c.containsMatch);
        // CheckAnswer reads the text already stored in the result, so no network is involved.
        result.SetText(c.answer);
        EXPECT_EQ(request.CheckAnswer(), c.success) << c.answer;
        EXPECT_EQ(result.Code(), c.code) << c.answer;
        EXPECT_EQ(result.Text(), Trim(c.answer));
    }
}

// A fresh result holds code -100 and counts as unsuccessful. A request defaults to 2 tries and
// runs on the caller's thread, and one built with a null result fails to run.
TEST(CvPhpRequest, StartsWithoutAnswer) {
    TCvThreadResult result;
    EXPECT_EQ(result.Code(), -100);
    EXPECT_FALSE(result.Success());
    TCvPHPRequest request(&result);
    EXPECT_EQ(request.Tries(), 2);
    EXPECT_FALSE(request.InThread());
    TCvPHPRequest orphan(nullptr);
    orphan.SetURL("http://127.0.0.1:1/");
    EXPECT_FALSE(orphan.Run());
}

// With no Params the request is a GET, and the body " 1 \r\n" is trimmed to "1" before matching.
TEST(CvPhpRequest, GetAcceptsTrimmedAnswer) {
    TTinyWebServer web([](const TSeenRequest&, size_t) { return TTinyWebServer::Reply(200, " 1 \r\n"); });
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL(web.Url("/php/vavuve3.php?x=1"));
    request.Accepted() = {"1"};
    EXPECT_TRUE(request.Run());
    EXPECT_TRUE(result.Success());
    EXPECT_EQ(result.Code(), 1);
    EXPECT_EQ(result.Text(), "1");
    const auto seen = web.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Method, "GET");
    EXPECT_EQ(seen[0].Path, "/php/vavuve3.php?x=1");
}

// The proxy of the settings carries the web requests (with its login when one is set); without
// it the request goes straight to the address.
TEST(CvPhpRequest, RequestsGoThroughTheProxyOfTheSettings) {
    TTinyWebServer proxy([](const TSeenRequest&, size_t) { return TTinyWebServer::Reply(200, "1"); });
    const std::string port = proxy.Url("").substr(proxy.Url("").rfind(':') + 1);
    TCvWebProxy settings;
    settings.Use = true;
    settings.Host = "127.0.0.1";
    settings.Port = StrToIntDef(port, 0);
    settings.BasicAuth = true;
    settings.User = "me";
    settings.Password = "secret";
    SetWebProxy(settings);
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL("http://service.invalid/php/vavuve3.php?x=1");
    request.Accepted() = {"1"};
    // A single attempt means the proxy must see exactly one request.
    request.SetTries(1);
    EXPECT_TRUE(request.Run());
    // The settings are reset before the ASSERT, so a failing assertion can't leave the proxy set
    // for later tests.
    SetWebProxy({});
    ASSERT_EQ(proxy.Seen().size(), 1u);
    // Through a proxy the request line carries the full target URL, not just the path.
    EXPECT_EQ(proxy.Seen()[0].Path, "http://service.invalid/php/vavuve3.php?x=1");
    EXPECT_EQ(proxy.Seen()[0].ProxyAuthorization, "Basic bWU6c2VjcmV0"); // me:secret

    // Without the proxy the same handle asks the address itself (which does not exist).
    EXPECT_FALSE(request.Run());
    EXPECT_EQ(proxy.Seen().size(), 1u);
}

// Every attempt gets "1", which is shorter than the minimum of 2, so each try fails. The server
// count goes up by exactly the number of tries, and the code comes from the last answer.
TEST(CvPhpRequest, TooShortAnswerIsTriedAgainUpToTries) {
    TTinyWebServer web([](const TSeenRequest&, size_t) { return TTinyWebServer::Reply(200, "1"); });
    for (const uint8_t tries : {1, 2, 3}) {
        TCvThreadResult result;
        TCvPHPRequest request(&result);
        request.SetURL(web.Url("/len"));
        request.SetMinLength(2);
        request.SetTries(tries);
        // The server is shared by the loop, so only the requests added by this Run are counted.
        const size_t before = web.Seen().size();
        EXPECT_FALSE(request.Run());
        EXPECT_EQ(web.Seen().size() - before, tries);
        EXPECT_EQ(result.Code(), 1);
    }
}

// The first call answers 500 and the second answers 200, so success needs the default second try.
TEST(CvPhpRequest, FailedPostSendsTheSameFieldsAgain) {
    TTinyWebServer web([](const TSeenRequest&, size_t call) {
        return call == 1 ? TTinyWebServer::Reply(500, "1") : TTinyWebServer::Reply(200, "1");
    });
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL(web.Url("/php/vavuve3.php"));
    request.Accepted() = {"1"};
    // Non-empty Params turn the request into a POST whose body is the fields joined with '&'.
    request.Params() = {"action=text", "c_id=", "chat_text=a+%26+b%3D"};
    EXPECT_TRUE(request.Run());
    const auto seen = web.Seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const TSeenRequest& s : seen) {
        EXPECT_EQ(s.Method, "POST");
        EXPECT_EQ(s.ContentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(s.Body, "action=text&c_id=&chat_text=a+%26+b%3D"); // sent as given, not encoded again
    }
    EXPECT_EQ(request.Params().size(), 3u);
}

TEST(CvPhpRequest, FailuresGiveAnEmptyAnswer) {
    struct Case {
        const char* what;
        std::string reply;
    };
    // Each reply must leave an empty text and code -99.
    const Case cases[] = {
        {"error status", TTinyWebServer::Reply(500, "1")},
        {"not found", TTinyWebServer::Reply(404, "1")},
        {"redirect to a file", TTinyWebServer::Reply(302, "", "Location: file:///etc/hostname\r\n")},
        {"answer too long", TTinyWebServer::Reply(200, std::string(TCvPHPRequest::MaxAnswerSize + 1, '1'))},
        {"header line too long",
         TTinyWebServer::Reply(200, "1", "X-Pad: " + std::string(40000, 'p') + "\r\n")},
        {"connection closed", "garbage"},
    };
    for (const Case& c : cases) {
        // c is captured by reference, which works because the server is destroyed at the end of
        // each iteration, before c changes.
        TTinyWebServer web([&](const TSeenRequest&, size_t) { return c.reply; });
        TCvThreadResult result;
        TCvPHPRequest request(&result);
        request.SetURL(web.Url("/x"));
        // "1" would match the body and "" would match an empty answer, so a pass would show the
        // failure leaked text through.
        request.Accepted() = {"1", ""};
        request.SetContainsMatch(true); // an empty answer must not count as containing ""
        request.SetTries(1);
        EXPECT_FALSE(request.Run()) << c.what;
        EXPECT_EQ(result.Text(), "") << c.what;
        EXPECT_EQ(result.Code(), -99) << c.what;
    }
}

// The relative Location "/new" is resolved on the same server, so there are two requests and the
// final answer "1" is accepted.
TEST(CvPhpRequest, FollowsRedirects) {
    TTinyWebServer web([](const TSeenRequest& r, size_t) {
        if (r.Path == "/old")
            return TTinyWebServer::Reply(302, "moved", "Location: /new\r\n");
        return TTinyWebServer::Reply(200, r.Path == "/new" ? "1" : "0");
    });
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL(web.Url("/old"));
    request.Accepted() = {"1"};
    EXPECT_TRUE(request.Run());
    EXPECT_EQ(web.Seen().size(), 2u);
}

// The server never answers, so each of the two default attempts ends after the 200 ms read
// timeout. The old text is replaced by an empty one.
TEST(CvPhpRequest, SilentServerEndsTheAttemptAfterTheReadTimeout) {
    TTinyWebServer web([](const TSeenRequest&, size_t) { return std::string(); });
    TCvThreadResult result;
    result.SetText("old");
    TCvPHPRequest request(&result);
    request.SetURL(web.Url("/silent"));
    request.Accepted() = {""};
    request.SetContainsMatch(true);
    request.SetReadTimeout(200);
    request.SetConnectTimeout(2000);
    EXPECT_FALSE(request.Run());
    EXPECT_EQ(result.Text(), "");
    EXPECT_EQ(web.Seen().size(), 2u);
}

TEST(CvPhpRequest, UnreachableServerFails) {
    uint16_t port;
    {
        // The listener is started only to get a free port. Once it is destroyed the port most
        // likely has no listener, so the connection fails.
        TTcpListener closed;
        closed.Start(
            0, [](TTcpClient&) {}, "127.0.0.1");
        port = closed.Port();
    }
    TCvThreadResult result;
    TCvPHPRequest request(&result);
    request.SetURL("http://127.0.0.1:" + std::to_string(port) + "/");
    request.Accepted() = {"1"};
    EXPECT_FALSE(request.Run());
    EXPECT_EQ(result.Text(), "");
}

// Records where the answer was checked.
class TThreadCheckingRequest : public TCvPHPRequest {
public:
    using TCvPHPRequest::TCvPHPRequest;
    // The thread id of each CheckAnswer call, in call order.
    std::vector<std::thread::id> CheckedOn;
    bool CheckAnswer() override {
        CheckedOn.push_back(std::this_thread::get_id());
        return TCvPHPRequest::CheckAnswer();
    }
};

// Every answer is "0", so both default attempts check and fail. Run still returns only after both
// checks, whether or not they ran on another thread. Only the in-thread case checks on a thread
// other than the test's, and the code comes from the answer "0".
TEST(CvPhpRequest, InThreadRunsElsewhereAndWaitsForEveryAttempt) {
    TTinyWebServer web([](const TSeenRequest&, size_t) { return TTinyWebServer::Reply(200, "0"); });
    for (const bool inThread : {false, true}) {
        TCvThreadResult result;
        TThreadCheckingRequest request(&result);
        request.SetURL(web.Url("/t"));
        request.Accepted() = {"1"};
        request.SetInThread(inThread);
        EXPECT_FALSE(request.Run());
        ASSERT_EQ(request.CheckedOn.size(), 2u);
        EXPECT_EQ(request.CheckedOn[0] != std::this_thread::get_id(), inThread);
        EXPECT_EQ(result.Code(), 0);
    }
}

} // namespace
