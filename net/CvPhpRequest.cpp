#include "net/CvPhpRequest.h"

#include "net/CvWebProxy.h"
#include "platform/CaughtError.h"
#include "platform/TextCodec.h"

#include <chrono>
#include <curl/curl.h>
#include <mutex>
#include <thread>

bool CurlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

namespace {

using TClock = std::chrono::steady_clock;

// State of one transfer, seen by libcurl's callbacks.
struct TTransfer {
    std::string Body;
    int32_t ReadTimeout = 0;
    bool Connected = false; // the read time-out counts from the first request sent
    TClock::time_point LastActivity = TClock::now();
    curl_off_t LastDown = 0;
    curl_off_t LastUp = 0;

    void Touch() { LastActivity = TClock::now(); }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    if (n > TCvPHPRequest::MaxAnswerSize - t->Body.size())
        return 0; // makes libcurl fail the transfer
    try {
        t->Body.append(data, n);
    } catch (...) {
        ReportCaughtError("a web answer could not be stored");
        return 0;
    }
    t->Touch();
    return n;
}

size_t ReadHeader(char*, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    if (n > TCvPHPRequest::MaxLineLength)
        return 0;
    static_cast<TTransfer*>(user)->Touch();
    return n;
}

int PrepareRequest(void* user, char*, char*, int, int) {
    auto* t = static_cast<TTransfer*>(user);
    t->Connected = true;
    t->Touch();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at least about once a second while a transfer is idle; a non-zero return
// aborts the transfer. A silent server thus fails the attempt once ReadTimeout ms pass without
// a byte moving in either direction.
int CheckProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<TTransfer*>(user);
    if (down != t->LastDown || up != t->LastUp || !t->Connected) {
        t->LastDown = down;
        t->LastUp = up;
        t->Touch();
        return 0;
    }
    if (t->ReadTimeout <= 0)
        return 0;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - t->LastActivity);
    return idle.count() >= t->ReadTimeout ? 1 : 0;
}

} // namespace

// The HTTP client of a request: one libcurl handle, which keeps its connection between calls
// until Disconnect.
class TCvPHPRequest::THttp {
public:
    THttp() = default;
    ~THttp() { Disconnect(); }
    THttp(const THttp&) = delete;
    THttp& operator=(const THttp&) = delete;

    void SetConnectTimeout(int32_t ms) { FConnectTimeout = ms; }
    void SetReadTimeout(int32_t ms) { FReadTimeout = ms; }

    // The answer body, or empty on any failure (connection, time-out, an error status, an
    // answer too long).
    std::string Get(const std::string& url) { return Perform(url, nullptr); }
    std::string Post(const std::string& url, const std::vector<std::string>& fields) {
        std::string form;
        for (const std::string& field : fields) {
            if (!form.empty())
                form += '&';
            form += field;
        }
        return Perform(url, &form);
    }

    void Disconnect() {
        if (FCurl)
            curl_easy_cleanup(FCurl);
        FCurl = nullptr;
        if (FHeaders)
            curl_slist_free_all(FHeaders);
        FHeaders = nullptr;
    }

private:
    bool Open() {
        if (FCurl)
            return true;
        if (!CurlReady())
            return false;
        FCurl = curl_easy_init();
        if (!FCurl)
            return false;
        // No "Expect: 100-continue" round trip before a form: the scripts answer at once.
        FHeaders = curl_slist_append(nullptr, "Expect:");
        bool ok = FHeaders != nullptr;
        // Resolver time-outs must not use signals: requests run on worker threads.
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_MAXREDIRS, MaxRedirects) == CURLE_OK;
        // A script's address, or a redirect from it, may lead nowhere but to another web page.
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_MAXFILESIZE_LARGE,
                                    static_cast<curl_off_t>(MaxAnswerSize)) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, ReadHeader) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_PREREQFUNCTION, PrepareRequest) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, CheckProgress) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (!ok)
            Disconnect();
        return ok;
    }

    std::string Perform(const std::string& url, const std::string* form) {
        if (!Open())
            return std::string();
        TTransfer t;
        t.ReadTimeout = FReadTimeout;
        // The proxy of the settings as it is now (the settings may have changed since the last request).
        bool ok = ApplyWebProxy(FCurl);
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS,
                                    static_cast<long>(FConnectTimeout > 0 ? FConnectTimeout : 0)) == CURLE_OK;
        for (CURLoption option :
             {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA})
            ok = ok && curl_easy_setopt(FCurl, option, &t) == CURLE_OK;
        if (form) {
            ok = ok && curl_easy_setopt(FCurl, CURLOPT_POST, 1L) == CURLE_OK;
            ok = ok && curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE,
                                        static_cast<curl_off_t>(form->size())) == CURLE_OK;
            ok = ok && curl_easy_setopt(FCurl, CURLOPT_COPYPOSTFIELDS, form->c_str()) == CURLE_OK;
        } else {
            ok = ok && curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        }
        ok = ok && curl_easy_perform(FCurl) == CURLE_OK;
        long status = 0;
        ok = ok && curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
        // The transfer object dies here; libcurl must not keep pointers to it.
        for (CURLoption option :
             {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_PREREQDATA, CURLOPT_XFERINFODATA})
            curl_easy_setopt(FCurl, option, nullptr);
        if (!ok || status >= 400)
            return std::string();
        return std::move(t.Body);
    }

    CURL* FCurl = nullptr;
    curl_slist* FHeaders = nullptr;
    int32_t FConnectTimeout = 0;
    int32_t FReadTimeout = 0;
};

bool TCvPhpRequestThread::RunAndWait() {
    try {
        std::thread thread([this] { FRequest.Execute(); });
        thread.join();
        return true;
    } catch (...) {
        ReportCaughtError("a web request thread could not run");
        return false;
    }
}

TCvPHPRequest::TCvPHPRequest(TCvThreadResult* result) : FResult(result) {}

TCvPHPRequest::~TCvPHPRequest() {
    TCvPHPRequest::Cleanup();
}

void TCvPHPRequest::Cleanup() {
    FParams.clear();
    FAccepted.clear();
    FHttp.reset();
}

TCvPHPRequest::THttp& TCvPHPRequest::Http() {
    if (!FHttp) {
        FHttp = std::make_unique<THttp>();
        FHttp->SetConnectTimeout(FConnectTimeout);
        FHttp->SetReadTimeout(FReadTimeout);
    }
    return *FHttp;
}

void TCvPHPRequest::SetConnectTimeout(int32_t ms) {
    if (ms == FConnectTimeout)
        return;
    FConnectTimeout = ms;
    if (FHttp)
        FHttp->SetConnectTimeout(ms);
}

void TCvPHPRequest::SetReadTimeout(int32_t ms) {
    if (ms == FReadTimeout)
        return;
    FReadTimeout = ms;
    if (FHttp)
        FHttp->SetReadTimeout(ms);
}

bool TCvPHPRequest::Run() {
    if (!FResult)
        return false;
    // Without a thread the caller waits all the same, so the attempts then run right here.
    if (!FInThread || !TCvPhpRequestThread(*this).RunAndWait())
        Execute();
    return FResult->Success();
}

void TCvPHPRequest::Execute() {
    if (!FResult)
        return;
    try {
        FResult->SetSuccess(false);
        const std::vector<std::string> fields = FParams;
        for (unsigned attempt = 1;; ++attempt) {
            if (fields.empty()) {
                FResult->SetText(Http().Get(FURL));
            } else {
                FParams = fields;
                FResult->SetText(Http().Post(FURL, FParams));
            }
            FResult->SetSuccess(CheckAnswer());
            if (FResult->Success())
                break;
            // A fresh connection for the next attempt: the old one may be what failed.
            if (FHttp)
                FHttp->Disconnect();
            if (attempt >= FTries)
                break;
        }
    } catch (...) {
        ReportCaughtError("a web request failed");
        FResult->SetSuccess(false);
    }
}

bool TCvPHPRequest::CheckAnswer() {
    if (!FResult)
        return false;
    const std::string text = Trim(FResult->Text());
    FResult->SetText(text);
    FResult->SetCode(StrToIntDef(text, TCvThreadResult::NotANumber));
    if (FMinLength > 0)
        return text.size() >= static_cast<size_t>(FMinLength);
    if (FContainsMatch) {
        for (const std::string& accepted : FAccepted)
            if (!accepted.empty() && text.find(accepted) != std::string::npos)
                return true;
        return false;
    }
    for (const std::string& accepted : FAccepted)
        if (SameText(text, accepted))
            return true;
    return false;
}
