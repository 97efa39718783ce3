/*
 * Moves one file to or from the relay's FTP server through libcurl's easy interface, and builds
 * the relay names and the login that both sides use. Upload and Download check the local file or
 * the offered size, fill a TRelayCall and hand it to Run, which checks the name, sets up one
 * libcurl handle and blocks in curl_easy_perform. The callbacks below reach the call through
 * libcurl's user pointer: they read the source, write the target, count bytes and poll the shared
 * cancel flag. Afterwards Run turns libcurl's code and the call's flags into one TTransferResult,
 * with a text in FError.
 */
#include "net/CvFileRelay.h"

#include "net/CvClient.h"
#include "net/CvPhpRequest.h"
#include "net/CvServiceConfig.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfile {

// Example: sender 12, receiver 34 and name "dir/a.txt" give "12_2_34_a.txt". When SafeFileName
// returns empty, the result ends in "_", and IsRelayFileName refuses it, so Run never sends such a
// name.
std::string RelayFileName(int32_t sender, int32_t receiver, const std::string& name) {
    return std::to_string(sender) + "_2_" + std::to_string(receiver) + "_" + SafeFileName(name);
}

bool IsRelayFileName(const std::string& name) {
    if (name.empty() || name.size() > 300)
        return false;
    size_t i = 0;
    // Reads a run of digits from i on and leaves i after it. It needs one to ten digits, so a
    // negative number such as "-1" fails here.
    const auto number = [&] {
        const size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            ++i;
        return i > start && i - start <= 10;
    };
    // Trace for "12_2_34_a.txt": the first number stops at i = 2, "_2_" matches, and i becomes 5.
    if (!number() || name.compare(i, 3, "_2_") != 0)
        return false;
    i += 3;
    // Continuing the trace, the second number ends at i = 7, where the '_' must stand. Digits are
    // taken greedily, so in "1_2_3_2_x" the rest is "2_x".
    if (!number() || i >= name.size() || name[i] != '_')
        return false;
    const std::string rest = name.substr(i + 1);
    if (rest.empty() || rest == "." || rest == "..")
        return false;
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        // The name goes into an FTP path, so a slash or backslash would reach another folder and a
        // control character could split the command line.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

TRelayAccount RelayAccountFrom(const TCvServiceConfig& config, const std::string& user,
                               const std::string& password) {
    TRelayAccount account;
    TCvServiceEndpoint endpoint;
    if (ParseServiceEndpoint(config.Value("ftp-relay"), account.Port, endpoint)) {
        account.Host = endpoint.Host;
        account.Port = endpoint.Port;
    }
    account.User = user;
    account.Password = password;
    return account;
}

TRelayAccount RelayAccountFor(const TCvClient& client) {
    const auto [user, password] = client.RelayLogin();
    return RelayAccountFrom(client.ServiceConfig(), user, password);
}

// One upload or download, as libcurl's callbacks see it.
struct TRelayCall {
    // Cancelled and OnProgress are set by Run before libcurl starts, and every callback
    // dereferences them.
    const std::atomic<bool>* Cancelled = nullptr;
    const std::function<void(const TTransferProgress&)>* OnProgress = nullptr;
    bool Upload = false;
    // Opened by Upload and closed by the destructor, so each early return in Upload or Run closes
    // it.
    int Source = -1;
    uint64_t Size = 0; // the file's size (upload) or the offered size (download)
    // Download counts it up in WriteTarget, while Upload takes libcurl's count of uploaded bytes
    // in Progress.
    uint64_t Done = 0;
    TReceivedFile Target;
    bool TooLong = false; // the relay sent more than was offered
    std::string WriteError;
    TProgressPacer Pacer;

    ~TRelayCall() {
        if (Source >= 0)
            close(Source);
    }
    void Report(bool final) {
        double speed = 0;
        // The pacer decides whether a report is due and works out the speed. A final call always
        // passes final = true so that the last count is reported.
        if (*OnProgress && Pacer.Due(Done, SteadyNowMs(), final, speed))
            (*OnProgress)(TTransferProgress{Done, Size, speed});
    }
};

namespace {

size_t ReadSource(char* buffer, size_t size, size_t count, void* user) {
    auto* call = static_cast<TRelayCall*>(user);
    // Aborting makes curl_easy_perform fail, and Run then reports trCancelled because it checks
    // FCancelled first.
    if (*call->Cancelled)
        return CURL_READFUNC_ABORT;
    for (;;) {
        const ssize_t r = read(call->Source, buffer, size * count);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            // The text goes into WriteError as well, so Run reports trFileError with it.
            call->WriteError = std::string("cannot read the file: ") + std::strerror(errno);
            return CURL_READFUNC_ABORT;
        }
        // A return of 0 at the end of the file tells libcurl that the upload is complete.
        return static_cast<size_t>(r);
    }
}

size_t WriteTarget(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<TRelayCall*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were handed in makes libcurl stop with a write error. Run then
    // looks at the call's flags to say why.
    if (*call->Cancelled)
        return 0;
    // Example: with Size 100 and Done 90, a chunk of 20 would make 110, so it is refused before
    // any byte of it is written.
    if (call->Done + n > call->Size) {
        call->TooLong = true;
        return 0;
    }
    if (!call->Target.Write(data, n, call->WriteError))
        return 0;
    call->Done += n;
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* call = static_cast<TRelayCall*>(user);
    // A nonzero return aborts the transfer from within libcurl.
    if (*call->Cancelled)
        return 1;
    if (call->Upload)
        call->Done = static_cast<uint64_t>(uploaded);
    // No report is made before the first byte moves, so the pacer's speed does not start from idle
    // connection time.
    if (call->Done > 0)
        call->Report(false);
    return 0;
}

// The host as it stands in an address: an IPv6 literal in brackets.
std::string UrlHost(const std::string& host) {
    // Example: "::1" becomes "[::1]", while "[::1]" and "relay.local" stay as they are. With no
    // ':' in the host, front() is never reached, so an empty host is safe here.
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

} // namespace

TCvFileRelay::TCvFileRelay(TRelayAccount account, TRelayProxy proxy)
    : FAccount(std::move(account)), FProxy(std::move(proxy)) {}

TCvFileRelay::~TCvFileRelay() = default;

void TCvFileRelay::Cancel() {
    FCancelled = true;
}

TTransferResult TCvFileRelay::Upload(const std::string& sourcePath, const std::string& relayName) {
    TRelayCall call;
    call.Upload = true;
    call.Source = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (call.Source < 0) {
        FError = "cannot open " + sourcePath + ": " + std::strerror(errno);
        return TTransferResult::trFileError;
    }
    struct stat st;
    if (fstat(call.Source, &st) != 0 || !S_ISREG(st.st_mode)) {
        FError = sourcePath + " is no regular file";
        return TTransferResult::trFileError;
    }
    call.Size = static_cast<uint64_t>(st.st_size);
    // This is checked before any connection is made, so a file too big for the relay costs no
    // login.
    if (call.Size > kRelaySizeLimit) {
        FError = sourcePath + " is bigger than the relay takes (" + FormatFileSize(kRelaySizeLimit) + ")";
        return TTransferResult::trFileError;
    }
    return Run(call, relayName);
}

TTransferResult TCvFileRelay::Download(const std::string& relayName, uint64_t expectedSize,
                                       const std::string& target, bool replace) {
    // Zero is refused because a relayed file always has at least one byte, and TReceivedFile is
    // created only after this check.
    if (expectedSize == 0 || expectedSize > kRelaySizeLimit) {
        FError = "a file of " + std::to_string(expectedSize) + " bytes is never relayed";
        return TTransferResult::trFileError;
    }
    TRelayCall call;
    call.Size = expectedSize;
    if (!call.Target.Create(target, FError))
        return TTransferResult::trFileError;
    TTransferResult r = Run(call, relayName);
    // This catches a relay file shorter than the offer, because libcurl reports success once the
    // server's file ends.
    if (r == TTransferResult::trComplete && call.Done != expectedSize) {
        FError = "the relay file has " + std::to_string(call.Done) + " bytes, " +
                 std::to_string(expectedSize) + " were offered";
        r = TTransferResult::trFileError;
    }
    if (r == TTransferResult::trComplete && !call.Target.Commit(replace, FError))
        r = TTransferResult::trFileError;
    // Runs on every outcome, including after a successful Commit.
    call.Target.Discard();
    return r;
}

TTransferResult TCvFileRelay::Run(TRelayCall& call, const std::string& relayName) {
    call.Cancelled = &FCancelled;
    call.OnProgress = &OnProgress;
    // The name is checked before it is escaped into the address, so no path or control character
    // can reach the FTP command.
    if (!IsRelayFileName(relayName)) {
        FError = "no usable relay name: " + relayName;
        return TTransferResult::trFileError;
    }
    // A Cancel that came before this call ends it without a connection.
    if (FCancelled)
        return TTransferResult::trCancelled;
    if (!CurlReady()) {
        FError = "libcurl cannot be started";
        return TTransferResult::trNoConnection;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        FError = "libcurl cannot be started";
        return TTransferResult::trNoConnection;
    }
    CURL* c = curl.get();
    char* escaped = curl_easy_escape(c, relayName.data(), static_cast<int>(relayName.size()));
    const std::string url = "ftp://" + UrlHost(FAccount.Host) + ":" + std::to_string(FAccount.Port) + "/" +
                            (escaped ? escaped : "");
    curl_free(escaped);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only FTP is allowed, so no redirect or odd address can switch libcurl to another protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    // The account goes in options, never into the address, so that no error text carries it.
    curl_easy_setopt(c, CURLOPT_USERNAME, FAccount.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, FAccount.Password.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which it must not do on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FStallSeconds));
    // Less than 1 byte a second for FStallSeconds aborts with CURLE_OPERATION_TIMEDOUT. Below,
    // that code counts as a lost connection once data has moved.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(FStallSeconds));
    // Passive mode: EPSV first, PASV when the server does not know it.
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
    // libcurl (7.88) starts connecting the passive data connection only when its happy-eyeballs
    // timer runs out, 200 ms by default: every transfer would wait that long for nothing.
    curl_easy_setopt(c, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 1L);
    // Binary mode, so that the server does not change line endings and the byte count stays equal
    // to the offer.
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    // Without this, libcurl never calls Progress, and both cancelling and reporting during a slow
    // transfer would stop working.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    if (FProxy.Use) {
        curl_easy_setopt(c, CURLOPT_PROXY, FProxy.Host.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(FProxy.Port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        // FTP through an HTTP proxy needs a CONNECT tunnel, since the proxy cannot speak FTP
        // itself.
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (FProxy.BasicAuth) {
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, FProxy.User.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, FProxy.Password.c_str());
        }
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, ""); // not even one from the environment
    }
    if (call.Upload) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(call.Size));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadSource);
        curl_easy_setopt(c, CURLOPT_READDATA, &call);
    } else {
        // If the server announces a bigger size, libcurl refuses at once with
        // CURLE_FILESIZE_EXCEEDED. WriteTarget covers servers that announce nothing.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(call.Size));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteTarget);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    }
    call.Pacer.Start(SteadyNowMs());
    const CURLcode code = curl_easy_perform(c);
    TTransferResult r = TTransferResult::trComplete;
    if (code != CURLE_OK) {
        const std::string what = errorText[0] ? errorText : curl_easy_strerror(code);
        long proxyAnswer = 0; // the proxy's answer to CONNECT; 407: its login was refused
        // If no proxy was used, this stays 0, so only a proxy's answer other than 200 counts as a
        // refusal.
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer);
        // The order matters: an abort from a callback surfaces as some libcurl error, so
        // cancellation and the call's own flags are checked before libcurl's code is read.
        if (FCancelled) {
            r = TTransferResult::trCancelled;
            FError = "cancelled";
        } else if (!call.WriteError.empty()) {
            r = TTransferResult::trFileError;
            FError = call.WriteError;
        } else if (call.TooLong || code == CURLE_FILESIZE_EXCEEDED) {
            r = TTransferResult::trFileError;
            FError = "the relay file is bigger than the " + std::to_string(call.Size) + " bytes offered";
        } else if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
            r = TTransferResult::trFileError;
            FError = "the relay has no file " + relayName;
        } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                   code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY || code == CURLE_LOGIN_DENIED ||
                   (proxyAnswer != 0 && proxyAnswer != 200) ||
                   (code == CURLE_OPERATION_TIMEDOUT && call.Done == 0)) {
            r = TTransferResult::trNoConnection;
            FError =
                "cannot use the relay " + FAccount.Host + ":" + std::to_string(FAccount.Port) + ": " + what;
        } else {
            r = TTransferResult::trConnectionLost;
            FError = "the relay transfer failed: " + what;
        }
    }
    // Runs on failure too, so the last report shows how far the transfer got.
    call.Report(true);
    return r;
}

} // namespace cvfile
