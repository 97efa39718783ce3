#pragma once
// The client component of the Colvane network: finds a communication server through the
// directory servers, logs in, keeps the connection with its reading thread and logs off.
// Every event is raised on the user-interface thread, and only when its handler is set.
#include "net/CvContactStatus.h"
#include "net/CvContacts.h"
#include "net/CvDirectGate.h"
#include "net/CvServiceConfig.h"
#include "net/CvWireTypes.h"
#include "platform/DateTime.h"
#include "platform/SystemInfo.h" // GetLocalComputerName, the name sent with the login
#include "platform/TextCodec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

class TCvClient;
class TCvComStream;
class TCvConnection2SvrThread;
class TCvHandleServerReply;
class TCvLoginWorker;
class TCvPortChecker;
class TCvSendMsgThread;
class TCVComMsg;
class TEvent;
class TTcpClient;
class TTcpListener;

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
// teLoggedInElsewhere: the service ended the session because the same number logged in on
// another connection (it says so with TRequestType::SessionReplaced before closing).
enum class TConnectionThreadError : uint8_t {
    teNoError,
    teReadLnException,
    teConnectionLost,
    teLoggedInElsewhere
};

enum class TInternetSpeed : uint8_t { isDslOrFaster, isISDN, isModem };

// TCallRequestAnswer, TCamAnswer and TFileSendEvents live beside the types that carry them
// (net/CvWireTypes.h).

// Two clients behind the same internet address whose local addresses share their first two
// pieces reach each other at the local address.
bool IsSameNetwork(const std::string& ownExternalIP, const std::string& ownLocalIP,
                   const std::string& otherLocalIP, const std::string& otherExternalIP);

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
    // The same login without blocking: the steps that wait for the network (directory, address,
    // port check, login line) run on a worker thread, and OnLogin or OnLoginFailed follows later on
    // the user-interface thread, after the same log lines in the same order. Needs an installed
    // TUiThread. False when a login is pending already (or the component is connected).
    bool BeginLogin();
    // From BeginLogin until its event has been raised or the login was cancelled.
    bool LoginPending() const { return FLoginWorker != nullptr; }
    // Ends a pending login at once, without raising any event.
    void CancelLogin();
    // Ends the session; raises OnLogoff.
    void Logoff();
    bool IsConnected() const;
    // The longest line taken from another client. A direct connection gets DirectFirstLineMs for
    // its first line and stays DirectIdleMs after its last one (empty lines do not count); at most
    // MaxDirectConnections are served at once, MaxDirectConnectionsPerAddress from one address,
    // and one beyond is answered "-REFUSED" so that its sender takes the server route.
    static constexpr size_t DirectLineLength = SessionLineLength;
    static constexpr int DirectFirstLineMs = 10000;
    static constexpr int DirectIdleMs = 600000;
    static constexpr int MaxDirectConnections = 256;
    static constexpr int MaxDirectConnectionsPerAddress = 16;
    void SetDirectFirstLineTimeout(int ms) { FDirectFirstLineMs = ms; }
    void SetDirectIdleTimeout(int ms) { FDirectIdleMs = ms; }
    void SetMaxDirectConnections(int total, int perAddress) {
        FMaxDirect = total;
        FMaxDirectPerAddress = perAddress;
    }
    // How long the sending thread waits for the answer to the first line of a direct connection
    // (the receiver may ask the service about the sender first).
    static constexpr int DirectAnswerMs = 20000;
    int DirectAnswerTimeout() const { return FDirectAnswerMs; }
    void SetDirectAnswerTimeout(int ms) { FDirectAnswerMs = ms; }
    // Direct lines waiting for their sender's addresses: at most this many, for this long.
    static constexpr size_t MaxHeldDirect = TCvDirectGate::MaxHeld;
    static constexpr int HeldDirectSeconds = TCvDirectGate::HeldSeconds;
    static constexpr size_t MaxHeldChats = 1000;
    // Hands a line to the reading thread's writer while connected; false otherwise.
    bool SendLine(const std::string& line);

    static std::string ErrorText(TClientError code) { return ::ErrorText(code); }

    // Port checks against the port-check server of the server list.
    bool CheckPort(uint16_t port, uint32_t timeoutMs, bool tcp);
    void CheckFileSendPort();
    void CheckCamPort();
    void CheckAudioPort();

    // Every complete record from the server connection arrives here, on the user-interface
    // thread, while the reading thread waits; it runs the reply handler.
    virtual void HandleServerRecord(const std::string& line);

    // --- Own state the replies fill in -----------------------------------------------------
    const WideString& Nickname() const { return FNickname; }
    const std::string& PycCID() const { return FPycCID; }
    void SetPycCID(std::string value) { FPycCID = std::move(value); }
    // Comma-separated numbers: the users I ignore, and the users who ignore me.
    const std::string& IgnoreList() const { return FIgnoreList; }
    const std::string& IgnoredByList() const { return FIgnoredByList; }

    // --- Contacts and groups -----------------------------------------------------------------
    TCvContactGroupList& Groups() { return FGroups; }
    TCvContactList& Contacts() { return FContacts; }
    TCvContactList& SenderContacts() { return FSenderContacts; }
    // Set by the pay-chat while one runs; messages to a number in no list go to it. Clearing the
    // lists leaves it where it is (in Contacts, when it was put there).
    TCvContact* PayChatContact() const { return FPayChatContact; }
    void SetPayChatContact(TCvContact* value) { FPayChatContact = value; }
    TCvContactGroup* PendingGroup() const { return FPendingGroup.get(); }

    // Contacts first, then the sender contacts.
    TCvContact* FindContactByID(int32_t id);
    TCvContactGroup* FindGroup(int32_t id) { return FGroups.FindGroup(id); }
    TCvContactGroup* MainGroup() { return FGroups.MainGroup(); }
    int SenderContactCount();
    void ClearSenderContacts() { FSenderContacts.ClearAll(); }

    // --- Requests (each needs IsConnected and returns whether the line was sent) -------------
    bool SetStatus(TCvContactStatus status, const std::string& message);
    bool RequestContactList();
    bool RequestContactData(int32_t id);
    bool RequestOnlineStatus();
    bool RequestSenderContacts();
    bool RequestBlockLists();
    bool RequestOwnNickname();
    bool RequestWebmasterID();
    // A new contact: stored on the server and, once sent, in Contacts (freed when not sent or
    // when its number is there already).
    bool AddContact(std::unique_ptr<TCvContact> contact);
    // A contact of Contacts or SenderContacts; an entry of SenderContacts moves to Contacts.
    bool AddContact(TCvContact& listed);
    bool UpdateContact(const TCvContact& contact);
    bool DeleteContact(int32_t id);
    // Adds a contact that is in neither list without asking the server; false (and freed) when
    // it is not taken.
    bool InsertContact(std::unique_ptr<TCvContact> contact);
    // Puts a new contact into one of the component's lists as its own and raises OnReceiveContact.
    TCvContact* ReceiveContact(TCvContactList& list, std::unique_ptr<TCvContact> contact);
    // The group waits as PendingGroup for its number from the server.
    bool AddGroup(std::unique_ptr<TCvContactGroup> group);
    bool UpdateGroup(const TCvContactGroup& group);
    bool DeleteGroup(int32_t id);
    bool IgnoreContact(int32_t id);
    bool UnignoreContact(int32_t id);
    bool IsIgnored(int32_t id) const;
    bool IsIgnoredBy(int32_t id) const;
    bool RequestOfflineMessages();
    bool DeleteOfflineMessages(const std::string& ids);
    // Also called by the sending thread.
    bool SendOfflineMessage(int32_t id, const std::string& text);
    bool SearchContacts(int32_t maxResults, int32_t userID, bool onlineOnly, int32_t sex,
                        const std::string& country, const std::string& city, const std::string& zip,
                        const std::string& surname, const std::string& prename, const std::string& nickname);

    // --- Peer messages (true when queued for the sending thread) ----------------------------
    bool SendPeerMessage(int32_t id, TPeerMsg msgType, const std::string& addOn = {});
    bool SendChatMessage(int32_t id, const std::string& text, const std::string& addOn = {}, int32_t tag = 0);
    bool SendTyping(int32_t id, bool typing);
    bool SendIgnoreNotice(int32_t id) { return SendPeerMessage(id, TPeerMsg::IgnoreNotice); }
    bool SendUnignoreNotice(int32_t id) { return SendPeerMessage(id, TPeerMsg::UnignoreNotice); }
    bool RequestCall(int32_t id) { return SendPeerMessage(id, TPeerMsg::CallRequest); }
    bool AnswerCall(int32_t id, TCallRequestAnswer answer);
    bool EndCall(int32_t id) { return SendPeerMessage(id, TPeerMsg::CallEnd); }
    bool RequestCam(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamRequest); }
    bool AnswerCamOk(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamOk); }
    bool AnswerCamTechnicalProblems(int32_t id) {
        return SendPeerMessage(id, TPeerMsg::CamOkButTechnicalProbs);
    }
    bool AnswerCamDenied(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamDenied); }
    bool InviteToCam(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamInvite); }
    bool RejectCamInvite(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamInviteRejected); }
    bool DisconnectCam(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamDisconnect); }
    bool StopViewingCam(int32_t id) { return SendPeerMessage(id, TPeerMsg::CamStopViewing); }
    // token: the transfer's one-time token (empty: none, as older clients offer).
    bool OfferFile(int32_t id, const std::string& filePath, bool reachable, uint16_t port, uint32_t size,
                   const std::string& token = {});
    bool DenyFile(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileDenied); }
    // Another transfer runs: the offer is answered busy.
    bool FileBusy(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileBusy); }
    // token: the offer's token, repeated (empty when the offer had none).
    bool AcceptFile(int32_t id, int32_t port, int32_t number, const std::string& token = {});
    bool CancelFile(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileCancel); }
    bool FileUploadReady(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileUploadReady); }
    bool FileSendError(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileError); }
    bool FileTooBig(int32_t id) { return SendPeerMessage(id, TPeerMsg::FileTooBig); }
    // Messages queued or being delivered (0 while there is no sending thread).
    size_t QueuedMessageCount() const;

    // --- Direct connections ------------------------------------------------------------------
    void OpenDirectConnection(int32_t id);
    void CloseDirectConnection(int32_t id);
    // Fills fields 1 to 11 of a peer message: where I can be reached and where it goes.
    void FillAddresses(TCVComMsg& msg, const TCvContact* contact);
    // The relay port of the current communication server (9096 without one).
    uint16_t RelayPort() const;
    std::string CurrentServerHost() const;
    // The port the local listener listens on; 0 while it does not run.
    uint16_t ListenerPort() const;
    // One line the local listener read from a connection of peerAddress, on that connection's
    // thread (or on the user-interface thread): a peer message is handed over, anything else is
    // refused. False when the connection is to be dropped.
    bool TakeDirectLine(const std::string& line, const std::string& peerAddress);
    // Whether peer is an address the service reported for contact id in this session (user-interface
    // thread): what a direct connection must come from to speak for that contact.
    bool IsReportedAddress(int32_t id, const std::string& peer) const {
        return FDirectGate.IsReported(id, peer);
    }
    // The fate of a direct line: taken, refused, or still waiting for the service to confirm
    // its sender.
    using TDirectVerdict = TCvDirectGate::TVerdict;
    using TDirectVerdictPtr = TCvDirectGate::TVerdictPtr;
    // As TakeDirectLine, and verdict (when given) tells what became of the line.
    bool TakeDirectLine(const std::string& line, const std::string& peerAddress, TDirectVerdictPtr* verdict);
    // How long the listener waits for the verdict on the first line of a connection before it
    // answers "-REFUSED": a little longer than a held line waits for the service.
    static constexpr int DirectVerdictTimeoutMs = HeldDirectSeconds * 1000 + 1000;

    // Events.
    std::function<void(TCvClient& sender, const WideString& logGroup, const WideString& logMsg)> OnLogEvent;
    std::function<void(TCvClient& sender)> OnLogin;
    std::function<void(TCvClient& sender, TClientError errorCode, const WideString& errorMsg)> OnLoginFailed;
    std::function<void(TConnectionThreadError error)> OnLogoff;
    std::function<void(TCvClient& sender, const std::string& oldServer, const std::string& newServer)>
        OnServerReconnect; // kept for the handlers that set it; the component never reconnects
    std::function<void(TCvClient& sender)> OnStatusChange;
    std::function<void(TCvContact& contact)> OnReceiveContact;
    std::function<void(TCvContact& contact)> OnDestroyContact;
    std::function<void(TCvClient& sender)> OnReceiveContactList;
    std::function<void(TCvClient& sender)> OnReceiveContactListFailed;
    std::function<void(TCvContactGroup& group)> OnReceiveContactGroup;
    std::function<void(TCvContactGroup& group)> OnDestroyContactGroup;
    std::function<void(int32_t contactID, const std::string& contactName, const std::string& msg,
                       const std::string& addOn, int32_t tag)>
        OnReceiveMessage;
    std::function<void(int32_t contactID, const std::string& msg, TDateTime msgTime)> OnReceiveOfflineMessage;
    std::function<void(int32_t contactID, bool typing)> OnContactTyping;
    std::function<void(TCvContact& contact)> OnContactOnline;
    std::function<void(TCvContact& contact)> OnContactOffline;
    std::function<void(TCvContact& contact)> OnContactStatusChanged;
    std::function<void(int32_t displayMax, int32_t contactsFound)> OnSearchContact;
    std::function<void(int32_t contactID, const std::string& nickname, const std::string& surname,
                       const std::string& prename, const std::string& city, const std::string& zip,
                       const std::string& country, TDateTime birthday, const std::string& sex,
                       TCvContactStatus onlineStatus, bool lastMatch)>
        OnSearchContactFound;
    std::function<void(int32_t contactID)> OnCallRequest;
    std::function<void(int32_t contactID, TCallRequestAnswer answer)> OnCallAnswer;
    std::function<void(int32_t contactID)> OnCallEnd;
    std::function<void(int32_t contactID)> OnCamRequest;
    std::function<void(int32_t contactID)> OnCamInvite;
    std::function<void(int32_t contactID, TCamAnswer answer)> OnCamAnswer;
    std::function<void(int32_t contactID)> OnCamDisconnect;
    std::function<void(int32_t contactID)> OnCamStopViewing;
    // token: the offer's one-time token; for an acceptance (fsOk) the token it repeated. Empty
    // from an older client.
    std::function<void(int32_t contactID, const std::string& filename, uint32_t fileSize, int32_t port,
                       const std::string& token)>
        OnFileSendRequest;
    std::function<void(int32_t contactID, TFileSendEvents event, uint16_t port, const std::string& token)>
        OnFileSendEvent;
    std::function<void(TCvContactType contactType)> OnForeignContactsReceived;
    std::function<void(int32_t eventKind, const std::vector<std::string>& eventData, TDateTime eventTime)>
        OnDarkArmadaEvent;

    // Log lines go to OnLogEvent on the user-interface thread; from any other thread they are
    // posted, so a logging worker never waits for the user-interface thread.
    void Log(const std::string& group, const std::string& message);

protected:
    // Used only before the reading thread runs and after it has stopped.
    bool ReadLine(std::string& line, int timeoutMs, size_t maxLength);
    bool WriteLine(const std::string& line, const std::string& logText = {});

private:
    friend class TCvConnection2SvrThread;
    friend class TCvHandleServerReply;
    friend class TCvSendMsgThread;

    friend class TCvLoginWorker;
    // The user-interface side before the steps: old reading threads gone, interrupts cleared.
    void PrepareLogin();
    // The blocking steps; a failure is noted for FinishLogin.
    bool LoginSteps();
    // User-interface thread: starts the session or raises OnLoginFailed.
    bool FinishLogin(bool connected);
    void CompletePendingLogin(uint64_t generation);
    bool ReadServerList();
    bool DetectExternalIP();
    void CheckMainPort();
    bool LoginOnCommunicationServer();
    void LoginFailed(TClientError code, const std::string* reason = nullptr);
    bool ConnectTcp(TTcpClient& tcp, const std::string& host, uint16_t port, int timeoutMs);
    int EffectiveConnectTimeout() const;
    std::string BuildLoginData() const;
    std::string BuildAnnouncement(TRequestType requestType) const;
    bool SendRequest(TRequestType requestType, const std::function<void(TCvComStream&)>& fill);

    void StartThreads();
    void StopThreads();
    void StopReadingThread();
    bool WaitForThreadEnd(const std::function<bool()>& ended, int timeoutMs);
    void JoinRetiredThreads();
    bool NoThreadReading() const;
    std::shared_ptr<TCvConnection2SvrThread> CurrentThread() const;
    void StartSendThread();
    // Lets the queue drain for a bounded time while the connection still carries the server
    // route, then ends the sending thread.
    void StopSendThread();
    void StartLocalListener();
    void StopLocalListener();
    void FreeLists();
    void ClearAllEvents();

    // The local listener: one call per line on the connection's own thread.
    enum class TListenerStep { lsContinue, lsIdle, lsClose };
    void ServeDirectConnection(TTcpClient& conn);
    // Counts a connection of peer against the caps; false when there is no room for it.
    bool TakeDirectSlot(const std::string& peer);
    void FreeDirectSlot(const std::string& peer);
    TListenerStep ListenerLine(TTcpClient& conn, const std::string& peer, bool& answered, int waitMs);
    TDirectVerdictPtr HandleListenerRecord(const std::string& line, const std::string& peer);
    // Direct lines whose sender could not yet be matched to the connection's address wait for
    // the service's data of that contact; the ContactData reply releases them.
    void ReleaseHeldDirect(int32_t id) { FDirectGate.Release(id); }
    void NoteReportedAddresses(const TCvContact& contact) { FDirectGate.NoteReported(contact); }
    // Chat text from an unknown sender that arrived before the buddy list had its main group.
    void HoldChatMessage(const std::string& line, bool fromListener);
    // Once the list has arrived; without a main group even then, the text is delivered without
    // adding its sender.
    void ReleaseHeldChats();
    bool EnqueueMessage(std::unique_ptr<TCVComMsg> msg, const TCvContact& contact);
    TCvContact* SendTarget(int32_t id);
    bool SendContactRequest(TRequestType requestType, const TCvContact& contact);

    // Called by the reading thread.
    void RunHandOver(TCvConnection2SvrThread* thread, const std::function<void()>& fn);
    void HandOverRecord(TCvConnection2SvrThread* thread, const std::string& record);
    void ConnectionThreadError(TCvConnection2SvrThread* thread, TConnectionThreadError error);
    void ConnectionThreadEnded(TCvConnection2SvrThread* thread);
    void TouchLastWrite() { FLastWrite = FNowFunc(); }
    void SetLastStatusPoll(TDateTime value) { FLastStatusPoll = value; }
    void SetLastFilterPoll(TDateTime value) { FLastFilterPoll = value; }
    size_t MaxLineLength() const { return FMaxLineLength; }
    std::string SenderContactFilter() { return FContacts.SenderIDs(); }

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
    WideString FNickname;
    std::string FPycCID;
    std::string FIgnoreList;
    std::string FIgnoredByList;

    TCvContactGroupList FGroups;
    TCvContactList FContacts{this};
    TCvContactList FSenderContacts{this};
    TCvContact* FPayChatContact = nullptr;
    std::unique_ptr<TCvContactGroup> FPendingGroup;

    std::shared_ptr<TCvSendMsgThread> FSendThread;
    std::unique_ptr<TTcpListener> FListener;
    std::atomic<bool> FListenerOpen{false};
    std::mutex FListenerPeersLock;
    int FListenerConnections = 0;              // guarded by FListenerPeersLock
    std::map<std::string, int> FListenerPeers; // connections per address, the same
    std::atomic<int> FDirectFirstLineMs{DirectFirstLineMs};
    std::atomic<int> FDirectIdleMs{DirectIdleMs};
    std::atomic<int> FMaxDirect{MaxDirectConnections};
    std::atomic<int> FMaxDirectPerAddress{MaxDirectConnectionsPerAddress};
    std::atomic<int> FDirectAnswerMs{DirectAnswerMs};
    std::string FCommHost; // the communication server of the current session
    TCvDirectGate::THooks DirectGateHooks();
    TCvDirectGate FDirectGate{DirectGateHooks()};
    struct THeldChat {
        std::string Line;
        bool FromListener;
    };
    std::vector<THeldChat> FHeldChats;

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
