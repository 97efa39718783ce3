#pragma once
// The client component of the Colvane network: finds a communication server through the
// directory servers, logs in, keeps the connection with its reading thread and logs off.
// Every event is raised on the user-interface thread, and only when its handler is set.
#include "net/CvContactStatus.h"
#include "net/CvServiceConfig.h"
#include "platform/DateTime.h"
#include "platform/SystemInfo.h" // GetLocalComputerName, the name sent with the login
#include "platform/TextCodec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

class TCvClient;
class TCvComStream;
class TCvConnection2SvrThread;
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
};

// Why the server connection ended.
enum class TConnectionThreadError : uint8_t { teNoError, teReadLnException, teConnectionLost };

enum class TInternetSpeed : uint8_t { isDslOrFaster, isISDN, isModem };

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

class TCvClient {
public:
    static constexpr uint32_t DeclaredConnectTimeout = 6500;
    static constexpr size_t LoginLineLength = 16384;    // longest line read before the login ends
    static constexpr size_t SessionLineLength = 163840; // a contact list of thousands arrives as one line
    static constexpr int ServerReadTimeout = 5500;
    static constexpr int AnnounceReadTimeout = 4500;
    static constexpr int ThreadEndTimeout = 2000;

    TCvClient();
    virtual ~TCvClient();
    TCvClient(const TCvClient&) = delete;
    TCvClient& operator=(const TCvClient&) = delete;

    // Published properties.
    uint32_t UserID() const { return FUserID; }
    void SetUserID(uint32_t value) { FUserID = value; }
    const WideString& Password() const { return FPassword; }
    void SetPassword(WideString value) { FPassword = std::move(value); }
    uint32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(uint32_t value) { FConnectTimeout = value; }
    TInternetSpeed InternetSpeed() const { return FInternetSpeed; }
    void SetInternetSpeed(TInternetSpeed value) { FInternetSpeed = value; }
    uint16_t CvPort() const { return FCvPort; }
    void SetCvPort(uint16_t value) { FCvPort = value; }
    bool CvPortOpen() const { return FCvPortOpen; }
    uint16_t CvAudioPort() const { return FCvAudioPort; }
    void SetCvAudioPort(uint16_t value) { FCvAudioPort = value; }
    uint16_t CvCamPort() const { return FCvCamPort; }
    void SetCvCamPort(uint16_t value) { FCvCamPort = value; }
    uint16_t CvFileSendPort() const { return FCvFileSendPort; }
    void SetCvFileSendPort(uint16_t value) { FCvFileSendPort = value; }
    TCvContactStatus Status() const { return FStatus; }
    const std::string& StatusMsg() const { return FStatusMsg; }
    const std::string& AppVersion() const { return FAppVersion; }
    void SetAppVersion(std::string value);
    bool ShowPyc() const { return FShowPyc; }
    void SetShowPyc(bool value) { FShowPyc = value; }
    int32_t WebmasterID() const { return FWebmasterID; }

    // Connection state.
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
    bool CamPortOpen() const { return FCamPortOpen; }
    bool FileSendPortOpen() const { return FFileSendPortOpen; }
    bool AudioPortOpen() const { return FAudioPortOpen; }
    TCvServerList& ServerList() { return FServerList; }

    // Where the directory servers and the service's web scripts are: the deployment's
    // "service.conf" over the compiled-in defaults unless set.
    const TCvServiceConfig& ServiceConfig() const { return FServiceConfig; }
    void SetServiceConfig(const TCvServiceConfig& config) { FServiceConfig = config; }

    // The clock of the connection's timers (default Now). Set it before Login: the reading
    // thread reads it.
    void SetNowFunc(std::function<TDateTime()> nowFunc);
    TDateTime CurrentTime() const { return FNowFunc(); }

    // Runs the whole login on the calling (user-interface) thread and blocks while it connects.
    // True when logged in; a failure has raised OnLoginFailed.
    bool Login();
    // Ends the session; raises OnLogoff.
    void Logoff();
    bool IsConnected() const;
    // Hands a line to the reading thread's writer while connected; false otherwise.
    bool SendLine(const std::string& line);

    static std::string ErrorText(TClientError code) { return ::ErrorText(code); }

    // Requests the login and the reading thread send.
    bool RequestOnlineStatus();
    bool RequestSenderContacts();
    bool RequestOwnNickname();
    bool RequestWebmasterID();

    // Port checks against the port-check server of the server list.
    bool CheckPort(uint16_t port, uint32_t timeoutMs, bool tcp);
    void CheckFileSendPort();
    void CheckCamPort();
    void CheckAudioPort();

    // Every complete record from the server connection arrives here, on the user-interface
    // thread, while the reading thread waits.
    virtual void HandleServerRecord(const std::string& line);

    // Events.
    std::function<void(TCvClient& sender, const WideString& logGroup, const WideString& logMsg)> OnLogEvent;
    std::function<void(TCvClient& sender)> OnLogin;
    std::function<void(TCvClient& sender, TClientError errorCode, const WideString& errorMsg)> OnLoginFailed;
    std::function<void(TConnectionThreadError error)> OnLogoff;
    std::function<void(TCvClient& sender, const std::string& oldServer, const std::string& newServer)>
        OnServerReconnect; // kept for the handlers that set it; the component never reconnects

    // Log lines go to OnLogEvent on the user-interface thread; from any other thread they are
    // posted, so a logging worker never waits for the user-interface thread.
    void Log(const std::string& group, const std::string& message);

protected:
    // Used only before the reading thread runs and after it has stopped.
    bool ReadLine(std::string& line, int timeoutMs, size_t maxLength);
    bool WriteLine(const std::string& line, const std::string& logText = {});

private:
    friend class TCvConnection2SvrThread;

    bool ReadServerList();
    bool DetectExternalIP();
    void CheckMainPort();
    bool LoginOnCommunicationServer();
    void LoginFailed(TClientError code, const std::string* reason = nullptr);
    bool ConnectTcp(TTcpClient& tcp, const std::string& host, uint16_t port, int timeoutMs);
    int EffectiveConnectTimeout() const;
    std::string BuildLoginData() const;
    std::string BuildAnnouncement(uint8_t requestType) const;
    bool SendRequest(uint8_t requestType, const std::function<void(TCvComStream&)>& fill);

    void StartThreads();
    void StopThreads();
    void StopReadingThread();
    bool WaitForThreadEnd(const std::function<bool()>& ended, int timeoutMs);
    void JoinRetiredThreads();
    bool NoThreadReading() const;
    std::shared_ptr<TCvConnection2SvrThread> CurrentThread() const;
    void StartSendThread() {}    // the sending thread and its direct connections start here
    void StopSendThread() {}     // ... and end here, before the reading thread
    void StartLocalListener() {} // the listener for direct messages on CvPort
    void StopLocalListener() {}
    void FreeLists() {} // the contacts and groups are dropped here

    // Called by the reading thread.
    void RunHandOver(TCvConnection2SvrThread* thread, const std::function<void()>& fn);
    void HandOverRecord(TCvConnection2SvrThread* thread, const std::string& record);
    void ConnectionThreadError(TCvConnection2SvrThread* thread, TConnectionThreadError error);
    void ConnectionThreadEnded(TCvConnection2SvrThread* thread);
    void TouchLastWrite() { FLastWrite = FNowFunc(); }
    void SetLastStatusPoll(TDateTime value) { FLastStatusPoll = value; }
    void SetLastFilterPoll(TDateTime value) { FLastFilterPoll = value; }
    size_t MaxLineLength() const { return FMaxLineLength; }
    std::string SenderContactFilter() const { return {}; } // the pay-chat senders of the contact list

    // Property storage.
    uint32_t FUserID = 0;
    WideString FPassword;
    uint32_t FConnectTimeout = 0;
    TInternetSpeed FInternetSpeed = TInternetSpeed::isDslOrFaster;
    uint16_t FCvPort = 8001;
    uint16_t FCvCamPort = 8002;
    uint16_t FCvFileSendPort = 8003;
    uint16_t FCvAudioPort = 8004;
    bool FCvPortOpen = false;
    bool FCamPortOpen = false;
    bool FFileSendPortOpen = false;
    bool FAudioPortOpen = false;
    TCvContactStatus FStatus = TCvContactStatus::csOffline;
    std::string FStatusMsg;
    std::string FAppVersion;
    std::atomic<bool> FShowPyc{false};
    int32_t FWebmasterID = 0;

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
    std::atomic<size_t> FMaxLineLength{LoginLineLength};
    std::function<TDateTime()> FNowFunc;

    TCvServiceConfig FServiceConfig;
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
    // Posted calls check this before they touch the component; it is cleared at its end.
    const std::shared_ptr<std::atomic<TCvClient*>> FAlive;
};
