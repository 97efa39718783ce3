#pragma once
// One call of a web script of the service: a GET of the address, or a POST of form fields, tried
// up to Tries times until the answer passes CheckAnswer. The answer goes to the result object
// given at construction.
#include "net/CvThreadResult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCvPHPRequest;

// libcurl's process-wide start, done once; false when libcurl cannot be used.
bool CurlReady();

// Runs a request on a thread of its own; the caller waits for it.
class TCvPhpRequestThread {
public:
    explicit TCvPhpRequestThread(TCvPHPRequest& request) : FRequest(request) {}
    TCvPhpRequestThread(const TCvPhpRequestThread&) = delete;
    TCvPhpRequestThread& operator=(const TCvPhpRequestThread&) = delete;

    // Starts the thread and waits until it has run the request. False when no thread could be
    // started; the request has not run then.
    bool RunAndWait();

private:
    TCvPHPRequest& FRequest;
};

class TCvPHPRequest {
public:
    // The longest answer kept; a longer one fails the attempt like any other broken answer.
    static constexpr size_t MaxAnswerSize = 1024 * 1024;
    // The longest header line of an answer.
    static constexpr size_t MaxLineLength = 32768;
    static constexpr long MaxRedirects = 15;

    explicit TCvPHPRequest(TCvThreadResult* result);
    virtual ~TCvPHPRequest();
    TCvPHPRequest(const TCvPHPRequest&) = delete;
    TCvPHPRequest& operator=(const TCvPHPRequest&) = delete;

    // Form fields, one "name=value" per line, values already URL-encoded by the caller. Empty
    // means GET.
    std::vector<std::string>& Params() { return FParams; }
    const std::vector<std::string>& Params() const { return FParams; }
    // The answers that count as success (see CheckAnswer).
    std::vector<std::string>& Accepted() { return FAccepted; }
    const std::vector<std::string>& Accepted() const { return FAccepted; }

    TCvThreadResult* Result() const { return FResult; }
    bool InThread() const { return FInThread; }
    void SetInThread(bool value) { FInThread = value; }
    uint8_t Tries() const { return FTries; }
    void SetTries(uint8_t value) { FTries = value; }
    const std::string& URL() const { return FURL; }
    void SetURL(std::string value) { FURL = std::move(value); }
    int32_t MinLength() const { return FMinLength; }
    void SetMinLength(int32_t value) { FMinLength = value; }
    bool ContainsMatch() const { return FContainsMatch; }
    void SetContainsMatch(bool value) { FContainsMatch = value; }

    // Milliseconds; 0 leaves the HTTP client's own limit (the system's connect time-out, and no
    // limit on a silent answer).
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t ms);
    int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int32_t ms);

    // Runs every attempt (on a thread of its own when InThread is set, waiting for it) and
    // returns Result()->Success().
    bool Run();

    // Trims the answer, reads it as a number into Code (NotANumber when it is none) and decides
    // whether it counts as success: by MinLength when above 0, else by containing one of the
    // accepted texts when ContainsMatch is set, else by equalling one of them, case ignored.
    virtual bool CheckAnswer();

protected:
    // Empties the lists and drops the HTTP client with its connection.
    virtual void Cleanup();
    // The attempts themselves, on the calling thread.
    void Execute();

private:
    friend class TCvPhpRequestThread;
    class THttp;

    THttp& Http();

    std::unique_ptr<THttp> FHttp;
    std::vector<std::string> FParams;
    std::vector<std::string> FAccepted;
    TCvThreadResult* FResult;
    bool FInThread = false;
    uint8_t FTries = 2;
    std::string FURL;
    int32_t FMinLength = 0;
    bool FContainsMatch = false;
    int32_t FConnectTimeout = 0;
    int32_t FReadTimeout = 0;
};
