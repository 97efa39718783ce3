#pragma once
// The login and the connection of a TCvClient: finds a communication server through the directory
// servers, checks the ports, logs in (blocking, or on a worker with BeginLogin), runs the reading
// thread that owns every read while logged in, writes every line of the session and logs off.
// It reads the account and the ports from the client's properties and raises the client's login
// and log-off events; the sending thread and the local listener start and stop with it.
// Used on the user-interface thread, except the methods the reading thread and the login worker
// call, which say so.
#include "net/CvContactStatus.h"
#include "net/CvServiceConfig.h"
#include "net/CvWireTypes.h"
#include "platform/DateTime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

class TCvClient;
class TCvComStream;
class TCvConnection2SvrThread;
class TCvLoginWorker;
class TCvPortChecker;
class TEvent;
class TTcpClient;

// Why a login failed; ErrorText gives the text shown to the user.
enum class TClientError : uint8_t {
    ceNoInternet = 0,
    ceGetServerListFailed = 1,
    ceNoServer = 2,
    ceIPcheckFailed = 3,
    ceWrongUsernsameOrPassword = 4,
    ceUsernotVerifyed = 5,
    ceUserAccountLocked = 6,
    ceConnect2ClientLoginServerFailed = 7,
    // The service refuses logins for a while after failures ("-7 SECONDS"); the text names the wait.
    ceLoginThrottled = 8,
};

// Why the server connection ended.
// teLoggedInElsewhere: the service ended the session because the same number logged in on
// another connection (it says so with TRequestType::SessionReplaced before closing).
enum class TConnectionThreadError : uint8_t {
    teNoError,
    teReadLnException,
    teConnectionLost,
    teLoggedInElsewhere
};

std::string ErrorText(TClientError code);

// The roles of the servers the directory server lists, with their letters c, i, p and f.
enum class TCvServerKind : uint8_t { skCommunication = 0, skAddress = 1, skPortCheck = 2, skRelay = 3 };

struct TCvServer {
    TCvServerKind Kind = TCvServerKind::skCommunication;
    std::string Host;
    int32_t Port = 0;
    int32_t Failures = 0; // failed connection attempts; the least failed servers are picked
};

class TCvServerList {
public:
    TCvServerList();

    void Clear() { FItems.clear(); }
    void Add(std::unique_ptr<TCvServer> server);
    size_t Count() const { return FItems.size(); }
    TCvServer* Items(size_t index) const { return FItems[index].get(); }

    // One of the entries of that kind with the fewest failures, chosen at random among equals;
    // entries with more than 10000 failures are never chosen. nullptr when there is none.
    TCvServer* PickServer(TCvServerKind kind);
    TCvServer* FindServer(TCvServerKind kind, const std::string& host) const;

    // Reads the directory server's answer (a request with "Count" and per entry "ST_", "IP_",
    // "P_") and adds every usable entry; returns how many were added.
    size_t AddFromDirectoryAnswer(const std::string& answer);

private:
    std::vector<std::unique_ptr<TCvServer>> FItems;
    std::mt19937 FRandom;
};

class TCvSession {
public:
    explicit TCvSession(TCvClient& client);
    ~TCvSession();
    TCvSession(const TCvSession&) = delete;
    TCvSession& operator=(const TCvSession&) = delete;

    TCvClient& Client() const { return FClient; }

    // The login; see TCvClient for each.
    bool Login();
    bool BeginLogin();
    bool LoginPending() const { return FLoginWorker != nullptr; }
    void CancelLogin();
    void Logoff();
    bool IsConnected() const;
    bool SetStatus(TCvContactStatus status, const std::string& message);
    bool SendLine(const std::string& line);
    bool SendRequest(TRequestType requestType, const std::function<void(TCvComStream&)>& fill);

    // Port checks against the port-check server of the server list.
    bool CheckPort(uint16_t port, uint32_t timeoutMs, bool tcp);
    void CheckFileSendPort();
    void CheckCamPort();
    void CheckAudioPort();

    // State.
    TCvContactStatus Status() const { return FStatus; }
    const std::string& StatusMsg() const { return FStatusMsg; }
    bool CvPortOpen() const { return FCvPortOpen; }
    bool CamPortOpen() const { return FCamPortOpen; }
    bool FileSendPortOpen() const { return FFileSendPortOpen; }
    bool AudioPortOpen() const { return FAudioPortOpen; }
    bool LoggedIn() const { return FLoggedIn; }
    bool HadInternet() const { return FHadInternet; }
    const std::string& ExternalIP() const { return FExternalIP; }
    const std::string& LocalIP() const { return FLocalIP; }
    uint8_t LoginCount() const { return FLoginCount; }
    bool LoggingOff() const { return FLoggingOff; }
    bool SessionEnded() const { return FSessionEnded; }
    TConnectionThreadError ConnectionError() const { return FConnectionError; }
    TDateTime LastWrite() const { return FLastWrite; }
    TDateTime LastStatusPoll() const { return FLastStatusPoll; }
    TDateTime LastFilterPoll() const { return FLastFilterPoll; }
    TCvServerList& ServerList() { return FServerList; }
    const TCvServerList& ServerList() const { return FServerList; }
    // The communication server of the current session.
    const std::string& CommHost() const { return FCommHost; }
    const TCvServiceConfig& ServiceConfig() const { return FServiceConfig; }
    void SetServiceConfig(const TCvServiceConfig& config) { FServiceConfig = config; }
    // The file relay login of the current session (user, password), handed out by the service at
    // the login; empty before it. From any thread.
    std::pair<std::string, std::string> RelayLogin() const;
    void SetRelayLogin(const std::string& user, const std::string& password);
    void SetNowFunc(std::function<TDateTime()> nowFunc);
    TDateTime CurrentTime() const { return FNowFunc(); }

    // The service announced a newer login of this number elsewhere: the coming log-off reports it.
    void NoteReplacedElsewhere() { FReplacedElsewhere = true; }
    // From here on, hand-overs and posted calls leave the component alone.
    void SetDestroying() { FDestroying = true; }
    bool Destroying() const { return FDestroying; }
    void StopThreads();
    void JoinRetiredThreads();
    // Waits (handling hand-overs on the user-interface thread) until ended() or the time-out.
    bool WaitForThreadEnd(const std::function<bool()>& ended, int timeoutMs);
    // Wakes the waits of WaitForThreadEnd.
    void SignalThreadEnd();

    // The login worker: the blocking steps on its thread (a failure is noted for the end), and
    // the end on the user-interface thread.
    bool LoginSteps();
    void CompletePendingLogin(uint64_t generation);

    // Called by the reading thread.
    void HandOverRecord(TCvConnection2SvrThread* thread, const std::string& record);
    void ConnectionThreadError(TCvConnection2SvrThread* thread, TConnectionThreadError error);
    void ConnectionThreadEnded(TCvConnection2SvrThread* thread);
    void TouchLastWrite() { FLastWrite = FNowFunc(); }
    void SetLastStatusPoll(TDateTime value) { FLastStatusPoll = value; }
    void SetLastFilterPoll(TDateTime value) { FLastFilterPoll = value; }
    size_t MaxLineLength() const { return FMaxLineLength; }
    void Log(const std::string& group, const std::string& message);

private:
    // Used only before the reading thread runs and after it has stopped.
    // logText: what the log shows of the line (empty: the line itself).
    bool ReadLine(std::string& line, int timeoutMs, size_t maxLength, const std::string& logText = {});
    bool WriteLine(const std::string& line, const std::string& logText = {});

    // The user-interface side before the steps: old reading threads gone, interrupts cleared.
    void PrepareLogin();
    // User-interface thread: starts the session or raises OnLoginFailed.
    bool FinishLogin(bool connected);
    bool ReadServerList();
    bool DetectExternalIP();
    void CheckMainPort();
    bool LoginOnCommunicationServer();
    void LoginFailed(TClientError code, const std::string* reason = nullptr);
    bool ConnectTcp(TTcpClient& tcp, const std::string& host, uint16_t port, int timeoutMs);
    int EffectiveConnectTimeout() const;
    std::string BuildLoginData() const;
    std::string BuildAnnouncement(TRequestType requestType) const;

    void StartThreads();
    void StopReadingThread();
    bool NoThreadReading() const;
    std::shared_ptr<TCvConnection2SvrThread> CurrentThread() const;
    void RunHandOver(TCvConnection2SvrThread* thread, const std::function<void()>& fn);
    void FreeLists();

    TCvClient& FClient;

    bool FCvPortOpen = false;
    bool FCamPortOpen = false;
    bool FFileSendPortOpen = false;
    bool FAudioPortOpen = false;
    TCvContactStatus FStatus = TCvContactStatus::csOffline;
    std::string FStatusMsg;
    std::string FCommHost; // the communication server of the current session

    // Connection state; the atomics are read by the reading thread.
    std::atomic<bool> FLoggedIn{false};
    bool FHadInternet = false;
    std::string FExternalIP;
    std::string FLocalIP;
    uint8_t FLoginCount = 0;
    std::atomic<bool> FLoggingOff{false};
    std::atomic<bool> FSessionEnded{false};
    TConnectionThreadError FConnectionError = TConnectionThreadError::teNoError;
    std::atomic<TDateTime> FLastWrite{0};
    std::atomic<TDateTime> FLastStatusPoll{0};
    std::atomic<TDateTime> FLastFilterPoll{0};
    std::atomic<size_t> FMaxLineLength;
    std::function<TDateTime()> FNowFunc;

    // The login under way on its worker; a status set meanwhile waits for its end.
    std::unique_ptr<TCvLoginWorker> FLoginWorker;
    uint64_t FLoginGeneration = 0;
    std::atomic<bool> FLoginCancelled{false};
    bool FHasPendingStatus = false;
    TCvContactStatus FPendingStatus = TCvContactStatus::csOffline;
    std::string FPendingStatusMsg;
    bool FLoginFailed = false;
    std::atomic<bool> FReplacedElsewhere{false}; // the service announced a newer login elsewhere
    TClientError FLoginError = TClientError::ceNoInternet;
    std::string FLoginErrorText;
    std::mutex FCheckerLock; // guards FActiveChecker against CancelLogin
    TCvPortChecker* FActiveChecker = nullptr;

    TCvServiceConfig FServiceConfig;
    mutable std::mutex FRelayLoginLock;
    std::pair<std::string, std::string> FRelayLogin;
    TCvServerList FServerList;
    std::unique_ptr<TTcpClient> FTcp;
    mutable std::mutex FConThreadMutex; // guards FConThread for writers on other threads
    std::shared_ptr<TCvConnection2SvrThread> FConThread;
    // Reading threads told to stop that could not be joined at once (one that waits for its own
    // hand-over to return); they are joined at the next login or at the end.
    std::vector<std::shared_ptr<TCvConnection2SvrThread>> FRetiredThreads;
    std::shared_ptr<TEvent> FThdEnded;
    TCvConnection2SvrThread* FHandOverThread = nullptr; // whose hand-over runs on the UI thread now
    bool FDestroying = false;
};
