#include "net/CvClient.h"

#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvConnection2SvrThread.h"
#include "net/CvFileTransfer.h"
#include "net/CvHandleServerReply.h"
#include "net/CvPortCheck.h"
#include "net/CvSendMsgThread.h"
#include "net/CvStrTools.h"
#include "platform/SyncObjects.h"
#include "platform/SystemInfo.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace {
const char* const kLogOut = "CLI -->> SVR";
const char* const kLogIn = "CLI <<-- SVR";
const char* const kLogTcp = "TCP-Connection-Status";
const char* const kLogPortCheck = "PORT-CHECK";
const char* const kLogConThread = "Con2SvrThread";
const char* const kRedacted = "<redacted>";

constexpr int kAddressPicks = 3;
constexpr int kPortCheckTimeout = 3500;
constexpr int kAudioPortCheckTimeout = 4500;
constexpr int kCommAttempts = 3;
constexpr size_t kLockReasonLength = 255;
constexpr int32_t kMaxServerEntries = 4096;

std::string UIntText(uint64_t value) {
    return std::to_string(value);
}
} // namespace

std::string ErrorText(TClientError code) {
    switch (code) {
    case TClientError::ceNoInternet:
        return "No active internet connection";
    case TClientError::ceGetServerListFailed:
        return "Error while receiving server list";
    case TClientError::ceNoServer:
        return "No server available";
    case TClientError::ceIPcheckFailed:
        return "Error while detecting internet IP";
    case TClientError::ceWrongUsernsameOrPassword:
        return "User-ID or password wrong";
    case TClientError::ceUsernotVerifyed:
        return "Account not verfifyed at the moment, please verify your Account";
    case TClientError::ceUserAccountLocked:
        return "Your account is LOCKED by an administrator please contact the support";
    case TClientError::ceConnect2ClientLoginServerFailed:
        return "Connection to communication server failed";
    }
    return "Unknown error (" + std::to_string(static_cast<int>(code)) + ")";
}

// ---------------------------------------------------------------------------------------------
// TCvServerList

TCvServerList::TCvServerList() : FRandom(std::random_device{}()) {}

void TCvServerList::Add(std::unique_ptr<TCvServer> server) {
    if (server)
        FItems.push_back(std::move(server));
}

TCvServer* TCvServerList::PickServer(TCvServerKind kind) {
    int32_t fewest = 10000;
    for (const auto& s : FItems)
        if (s->Kind == kind && s->Failures < fewest)
            fewest = s->Failures;
    std::vector<TCvServer*> candidates;
    for (const auto& s : FItems)
        if (s->Kind == kind && s->Failures <= fewest)
            candidates.push_back(s.get());
    if (candidates.empty())
        return nullptr;
    std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
    return candidates[pick(FRandom)];
}

TCvServer* TCvServerList::FindServer(TCvServerKind kind, const std::string& host) const {
    for (const auto& s : FItems)
        if (s->Kind == kind && s->Host == host)
            return s.get();
    return nullptr;
}

size_t TCvServerList::AddFromDirectoryAnswer(const std::string& answer) {
    TCvComRequest request;
    request.FromText(answer);
    const TCvComStream& stream = request.Stream();
    // A directory lists a handful of servers. A count far beyond that is damage, and reading
    // out billions of indices would stall the login.
    const int32_t count = std::min(stream.ReadInteger("Count", 0), kMaxServerEntries);
    size_t added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        const std::string letter = stream.ReadString("ST_" + index, "X");
        TCvServerKind kind;
        switch (letter.empty() ? 'X' : letter[0]) {
        case 'c':
            kind = TCvServerKind::skCommunication;
            break;
        case 'i':
            kind = TCvServerKind::skAddress;
            break;
        case 'p':
            kind = TCvServerKind::skPortCheck;
            break;
        case 'f':
            kind = TCvServerKind::skRelay;
            break;
        default:
            continue;
        }
        std::string host = stream.ReadString("IP_" + index, "");
        const int32_t port = stream.ReadInteger("P_" + index, 0);
        // A port that does not fit the 16 bits of a TCP port could never be connected.
        if (host.empty() || port <= 0 || port > 65535)
            continue;
        auto server = std::make_unique<TCvServer>();
        server->Kind = kind;
        server->Host = std::move(host);
        server->Port = port;
        Add(std::move(server));
        ++added;
    }
    return added;
}

// The worker of a pending login: runs the blocking steps and posts their end to the
// user-interface thread.
class TCvLoginWorker {
public:
    TCvLoginWorker(TCvClient& client, uint64_t generation) {
        FThread = std::thread([this, &client, generation, alive = client.FAlive] {
            FConnected = client.LoginSteps();
            if (TUiThread* ui = TUiThread::Instance())
                ui->Post([alive, generation] {
                    if (TCvClient* c = alive->load())
                        c->CompletePendingLogin(generation);
                });
        });
    }
    ~TCvLoginWorker() {
        if (FThread.joinable())
            FThread.join();
    }
    bool Join() {
        if (FThread.joinable())
            FThread.join();
        return FConnected;
    }

private:
    std::thread FThread;
    bool FConnected = false;
};

// ---------------------------------------------------------------------------------------------
// TCvClient: construction and state

TCvClient::TCvClient()
    : FNowFunc([] { return Now(); }), FServiceConfig(TCvServiceConfig::LoadDeployment()),
      FTcp(std::make_unique<TTcpClient>()), FAlive(std::make_shared<std::atomic<TCvClient*>>(this)) {}

TCvClient::~TCvClient() {
    CancelLogin();
    FPendingGroup.reset();
    if (IsConnected())
        Logoff();
    ClearAllEvents();
    FDestroying = true;
    StopLocalListener();
    StopThreads();
    JoinRetiredThreads();
    FreeLists();
    // The pay-chat contact outlives every clearing of the lists, but not the component.
    FPayChatContact = nullptr;
    FContacts.ClearAll();
    FAlive->store(nullptr);
}

void TCvClient::ClearAllEvents() {
    OnLogEvent = nullptr;
    OnLogin = nullptr;
    OnLoginFailed = nullptr;
    OnLogoff = nullptr;
    OnServerReconnect = nullptr;
    OnStatusChange = nullptr;
    OnReceiveContact = nullptr;
    OnDestroyContact = nullptr;
    OnReceiveContactList = nullptr;
    OnReceiveContactListFailed = nullptr;
    OnReceiveContactGroup = nullptr;
    OnDestroyContactGroup = nullptr;
    OnReceiveMessage = nullptr;
    OnReceiveOfflineMessage = nullptr;
    OnContactTyping = nullptr;
    OnContactOnline = nullptr;
    OnContactOffline = nullptr;
    OnContactStatusChanged = nullptr;
    OnSearchContact = nullptr;
    OnSearchContactFound = nullptr;
    OnCallRequest = nullptr;
    OnCallAnswer = nullptr;
    OnCallEnd = nullptr;
    OnCamRequest = nullptr;
    OnCamInvite = nullptr;
    OnCamAnswer = nullptr;
    OnCamDisconnect = nullptr;
    OnCamStopViewing = nullptr;
    OnFileSendRequest = nullptr;
    OnFileSendEvent = nullptr;
    OnForeignContactsReceived = nullptr;
    OnDarkArmadaEvent = nullptr;
}

void TCvClient::SetAppVersion(std::string value) {
    if (value.size() > 255)
        value.resize(255);
    FAppVersion = std::move(value);
}

void TCvClient::SetNowFunc(std::function<TDateTime()> nowFunc) {
    FNowFunc = nowFunc ? std::move(nowFunc) : [] { return Now(); };
}

bool TCvClient::IsConnected() const {
    if (!FLoggedIn || !FTcp->Connected())
        return false;
    const std::shared_ptr<TCvConnection2SvrThread> thread = CurrentThread();
    return thread && !thread->Finished();
}

void TCvClient::Log(const std::string& group, const std::string& message) {
    TUiThread* ui = TUiThread::Instance();
    if (!ui || ui->IsUiThread()) {
        if (OnLogEvent)
            OnLogEvent(*this, AnsiToWide(group), AnsiToWide(message));
        return;
    }
    // A worker never waits for the user-interface thread just to log, and never reads the
    // handler itself: it may be changed on the user-interface thread meanwhile.
    ui->Post([alive = FAlive, group, message] {
        TCvClient* client = alive->load();
        if (client && client->OnLogEvent)
            client->OnLogEvent(*client, AnsiToWide(group), AnsiToWide(message));
    });
}

bool TCvClient::ReadLine(std::string& line, int timeoutMs, size_t maxLength) {
    line.clear();
    if (FTcp->ReadLine(line, timeoutMs, maxLength) != TReadResult::rrLine) {
        line.clear();
        Log(kLogIn, "ReadLn error");
        return false;
    }
    Log(kLogIn, line);
    return true;
}

bool TCvClient::WriteLine(const std::string& line, const std::string& logText) {
    const std::string& shown = logText.empty() ? line : logText;
    if (!FTcp->WriteLine(line)) {
        Log(kLogOut, "WriteLn error for " + shown);
        return false;
    }
    Log(kLogOut, shown);
    return true;
}

int TCvClient::EffectiveConnectTimeout() const {
    // 0 is the value after construction; a connect without any limit would hang the login.
    const uint32_t ms = FConnectTimeout > 0 ? FConnectTimeout : DeclaredConnectTimeout;
    return static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
}

bool TCvClient::ConnectTcp(TTcpClient& tcp, const std::string& host, uint16_t port, int timeoutMs) {
    const std::string where = host + ":" + std::to_string(port);
    Log(kLogTcp, "Connecting to " + where);
    if (!tcp.Connect(host, port, timeoutMs)) {
        Log(kLogTcp, "Connection to " + where + " failed");
        return false;
    }
    Log(kLogTcp, "Connected to " + where);
    return true;
}

void TCvClient::LoginFailed(TClientError code, const std::string* reason) {
    std::string text = ErrorText(code);
    if (reason)
        text += " " + *reason;
    Log("ERROR", text);
    // Raised by FinishLogin, on the user-interface thread, after this log line.
    FLoginFailed = true;
    FLoginError = code;
    FLoginErrorText = std::move(text);
}

// ---------------------------------------------------------------------------------------------
// Login

void TCvClient::PrepareLogin() {
    JoinRetiredThreads();
    // A session that ended without a log-off (the server said "QUIT") leaves its finished
    // reading thread behind.
    StopReadingThread();
    FTcp->ClearInterrupt();
    FLoginCancelled = false;
    FLoginFailed = false;
    FReplacedElsewhere = false;
    FMaxLineLength = LoginLineLength;
}

bool TCvClient::LoginSteps() {
    if (!ReadServerList())
        return false;
    if (!DetectExternalIP())
        return false;
    if (!FServerList.PickServer(TCvServerKind::skPortCheck)) {
        LoginFailed(TClientError::ceNoServer);
        return false;
    }
    CheckMainPort();
    return LoginOnCommunicationServer();
}

bool TCvClient::Login() {
    if (LoginPending())
        return false;
    PrepareLogin();
    return FinishLogin(LoginSteps());
}

bool TCvClient::BeginLogin() {
    if (LoginPending() || IsConnected() || !TUiThread::Instance())
        return false;
    PrepareLogin();
    FLoginWorker = std::make_unique<TCvLoginWorker>(*this, ++FLoginGeneration);
    return true;
}

void TCvClient::CompletePendingLogin(uint64_t generation) {
    if (!FLoginWorker || generation != FLoginGeneration)
        return; // cancelled meanwhile
    const bool connected = FLoginWorker->Join();
    FLoginWorker.reset();
    const bool hadStatus = FHasPendingStatus;
    FHasPendingStatus = false;
    if (hadStatus && !connected) {
        FStatus = FPendingStatus;
        FStatusMsg = FPendingStatusMsg;
    }
    if (FinishLogin(connected) && hadStatus)
        SetStatus(FPendingStatus, FPendingStatusMsg);
}

void TCvClient::CancelLogin() {
    if (!FLoginWorker)
        return;
    FLoginCancelled = true;
    FTcp->Interrupt();
    {
        std::lock_guard lock(FCheckerLock);
        if (FActiveChecker)
            FActiveChecker->Cancel();
    }
    const bool connected = FLoginWorker->Join();
    FLoginWorker.reset();
    ++FLoginGeneration;
    FTcp->ClearInterrupt();
    if (connected && FTcp->Connected())
        WriteLine("QUIT");
    FTcp->Disconnect();
    if (FHasPendingStatus) {
        FHasPendingStatus = false;
        FStatus = FPendingStatus;
        FStatusMsg = FPendingStatusMsg;
    }
    FLoginCancelled = false;
    Log(kLogTcp, "Login cancelled");
}

bool TCvClient::FinishLogin(bool connected) {
    if (!connected) {
        if (FLoginFailed && OnLoginFailed) {
            FLoginFailed = false;
            OnLoginFailed(*this, FLoginError, AnsiToWide(FLoginErrorText));
        }
        return false;
    }

    FConnectionError = TConnectionThreadError::teNoError;
    // The previous log-off left the session marked as ended; the new reading thread must read.
    FSessionEnded = false;
    StartThreads();
    if (FCvPortOpen)
        StartLocalListener();
    // A byte: it stays at its top instead of wrapping to 0, which would make the next login a
    // first one again.
    if (FLoginCount < UINT8_MAX)
        ++FLoginCount;
    FMaxLineLength = SessionLineLength;
    FLoggedIn = true;
    RequestOwnNickname();
    RequestWebmasterID();
    if (FStatus < TCvContactStatus::csOnline)
        FStatus = TCvContactStatus::csOnline;
    Log("_OK_", "Logged in as " + UIntText(FUserID));
    if (OnLogin)
        OnLogin(*this);
    return true;
}

std::string TCvClient::BuildLoginData() const {
    std::string data = UIntText(FUserID) + "|" + WideToAnsi(FPassword) + "|" + GetLocalComputerName() + "|" +
                       GetWindowsUserName();
    if (FLoginCount > 0)
        data += "|1";
    return ScrambleText(data);
}

bool TCvClient::ReadServerList() {
    FServerList.Clear();
    const TCvServiceEndpoint directories[] = {FServiceConfig.PrimaryDirectory(),
                                              FServiceConfig.SecondaryDirectory()};
    bool reached = false;
    for (const TCvServiceEndpoint& directory : directories) {
        if (directory.Empty() ||
            !ConnectTcp(*FTcp, directory.Host, directory.Port, EffectiveConnectTimeout()))
            continue;
        reached = true;
        FHadInternet = true;
        FLocalIP = FTcp->LocalAddress();
        // The scrambled login data never reaches the log: scrambling is reversible.
        const std::string request =
            "SVRLIST|" + ScrambleText(UIntText(FUserID) + "|" + WideToAnsi(FPassword));
        std::string answer;
        const bool answered = WriteLine(request, std::string("SVRLIST|") + kRedacted) &&
                              ReadLine(answer, ServerReadTimeout, LoginLineLength);
        FTcp->Disconnect();
        if (!answered)
            continue;
        if (answer == "-4" || answer == "-5" || answer == "-6" || answer == "STFU") {
            LoginFailed(answer == "-4"   ? TClientError::ceWrongUsernsameOrPassword
                        : answer == "-5" ? TClientError::ceUsernotVerifyed
                        : answer == "-6" ? TClientError::ceUserAccountLocked
                                         : TClientError::ceGetServerListFailed);
            return false;
        }
        if (FServerList.AddFromDirectoryAnswer(answer) > 0)
            return true;
    }
    LoginFailed(reached ? TClientError::ceGetServerListFailed : TClientError::ceNoInternet);
    return false;
}

bool TCvClient::DetectExternalIP() {
    // The retry below ends on connection failures only; a server that accepts but never answers
    // must not hold the login for longer than three reads.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(kAddressPicks * ServerReadTimeout);
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        return ms < 0 ? 0 : static_cast<int>(ms);
    };
    for (int picks = 1;; ++picks) {
        TCvServer* server = FServerList.PickServer(TCvServerKind::skAddress);
        if (!server) {
            LoginFailed(TClientError::ceNoServer);
            return false;
        }
        if (ConnectTcp(*FTcp, server->Host, static_cast<uint16_t>(server->Port),
                       std::min(EffectiveConnectTimeout(), left()))) {
            FLocalIP = FTcp->LocalAddress();
            std::string answer;
            if (WriteLine("IPINFOCV") &&
                ReadLine(answer, std::min(ServerReadTimeout, left()), LoginLineLength))
                FExternalIP = answer;
            else
                FExternalIP.clear();
        } else {
            ++server->Failures;
        }
        FTcp->Disconnect();
        if (!FExternalIP.empty() || !FHadInternet || server->Failures > 1 || picks >= kAddressPicks ||
            left() <= 0)
            break;
    }
    if (!FExternalIP.empty())
        return true;
    LoginFailed(FHadInternet ? TClientError::ceIPcheckFailed : TClientError::ceNoInternet);
    return false;
}

std::string TCvClient::BuildAnnouncement(TRequestType requestType) const {
    TCvComRequest request;
    request.SetRequestType(requestType);
    TCvComStream& s = request.Stream();
    s.WriteFloat("ID", FUserID);
    s.WriteString("LIP", FLocalIP);
    s.WriteInteger("BFW", FCvPortOpen ? 0 : 1);
    s.WriteInteger("CP", FCvPort);
    s.WriteInteger("AP", FCvAudioPort);
    s.WriteInteger("VP", FCvCamPort);
    s.WriteString("VE", FAppVersion);
    s.WriteInteger("OS", ContactStatusToServer(FStatus));
    s.WriteString("AM", FStatusMsg);
    s.WriteInteger("CT", 0);
    return request.ToText();
}

bool TCvClient::LoginOnCommunicationServer() {
    TClientError code = TClientError::ceNoServer;
    bool connected = false;
    for (int attempt = 0; attempt < kCommAttempts && !connected; ++attempt) {
        TCvServer* server = FServerList.PickServer(TCvServerKind::skCommunication);
        if (!server)
            break;
        if (ConnectTcp(*FTcp, server->Host, static_cast<uint16_t>(server->Port), EffectiveConnectTimeout())) {
            connected = true;
            FCommHost = server->Host;
        } else {
            ++server->Failures;
            code = TClientError::ceConnect2ClientLoginServerFailed;
        }
    }
    if (!connected) {
        LoginFailed(code);
        return false;
    }

    std::string answer;
    if (!WriteLine(BuildLoginData(), kRedacted) || !ReadLine(answer, ServerReadTimeout, LoginLineLength)) {
        FTcp->Disconnect();
        LoginFailed(TClientError::ceConnect2ClientLoginServerFailed);
        return false;
    }
    if (answer != "1") {
        FTcp->Disconnect();
        if (answer.find("-6 ") != std::string::npos) {
            const std::string reason =
                answer.size() > 3 ? answer.substr(3, kLockReasonLength) : std::string();
            LoginFailed(TClientError::ceUserAccountLocked, &reason);
        } else if (answer == "-4") {
            LoginFailed(TClientError::ceWrongUsernsameOrPassword);
        } else if (answer == "-5") {
            LoginFailed(TClientError::ceUsernotVerifyed);
        } else {
            LoginFailed(TClientError::ceConnect2ClientLoginServerFailed);
        }
        return false;
    }

    // The server accepted the login; now it learns where this client can be reached.
    if (!WriteLine(BuildAnnouncement(TRequestType::Announce)) ||
        !ReadLine(answer, AnnounceReadTimeout, LoginLineLength)) {
        FTcp->Disconnect();
        LoginFailed(TClientError::ceConnect2ClientLoginServerFailed);
        return false;
    }
    TCvComRequest reply;
    reply.FromText(answer);
    if (reply.Stream().ReadInteger("R", 0) <= 0) {
        FTcp->Disconnect();
        LoginFailed(TClientError::ceConnect2ClientLoginServerFailed);
        return false;
    }
    return true;
}

void TCvClient::CheckMainPort() {
    FCvPortOpen = CheckPort(FCvPort, kPortCheckTimeout, true);
}

// ---------------------------------------------------------------------------------------------
// Port checks

bool TCvClient::CheckPort(uint16_t port, uint32_t timeoutMs, bool tcp) {
    TCvServer* server = FServerList.PickServer(TCvServerKind::skPortCheck);
    if (!server)
        return false;
    TCvPortChecker checker;
    checker.SetServerHost(server->Host);
    checker.SetServerPort(static_cast<uint16_t>(server->Port));
    checker.OnLog = [this](TCvPortChecker&, const std::string& text) { Log(kLogPortCheck, text); };
    {
        std::lock_guard lock(FCheckerLock);
        FActiveChecker = &checker;
        if (FLoginCancelled)
            checker.Cancel();
    }
    const bool open = checker.Check(port, timeoutMs, tcp);
    std::lock_guard lock(FCheckerLock);
    FActiveChecker = nullptr;
    return open;
}

void TCvClient::CheckFileSendPort() {
    FFileSendPortOpen = CheckPort(FCvFileSendPort, kPortCheckTimeout, true);
}

void TCvClient::CheckCamPort() {
    FCamPortOpen = CheckPort(FCvCamPort, kPortCheckTimeout, true);
}

void TCvClient::CheckAudioPort() {
    FAudioPortOpen = CheckPort(FCvAudioPort, kAudioPortCheckTimeout, false);
}

// ---------------------------------------------------------------------------------------------
// Requests

bool TCvClient::SendRequest(TRequestType requestType, const std::function<void(TCvComStream&)>& fill) {
    if (!IsConnected())
        return false;
    TCvComRequest request;
    request.SetRequestType(requestType);
    if (fill)
        fill(request.Stream());
    return SendLine(request.ToText());
}

bool TCvClient::SendLine(const std::string& line) {
    const std::shared_ptr<TCvConnection2SvrThread> thread = CurrentThread();
    if (!thread || !IsConnected())
        return false;
    return thread->SendLine(line);
}

void TCvClient::HandleServerRecord(const std::string& line) {
    TCvHandleServerReply handler(*this, line);
    handler.Handle();
}

// ---------------------------------------------------------------------------------------------
// The reading thread

std::shared_ptr<TCvConnection2SvrThread> TCvClient::CurrentThread() const {
    std::lock_guard lock(FConThreadMutex);
    return FConThread;
}

void TCvClient::StartThreads() {
    FThdEnded = TEvent::OpenNamed("CVC_ThdEnded");
    FTcp->ClearInterrupt();
    auto thread = std::make_shared<TCvConnection2SvrThread>(*this, *FTcp, FThdEnded);
    {
        std::lock_guard lock(FConThreadMutex);
        FConThread = thread;
    }
    StartSendThread();
    thread->Start();
}

void TCvClient::StopThreads() {
    StopSendThread();
    StopReadingThread();
    FThdEnded.reset();
}

bool TCvClient::WaitForThreadEnd(const std::function<bool()>& ended, int timeoutMs) {
    const std::shared_ptr<TEvent> event = FThdEnded;
    TUiThread* ui = TUiThread::Instance();
    if (ui && ui->IsUiThread()) {
        // Processing hand-overs while waiting: the thread may be handing over a record just now.
        return ui->WaitUntil(
            [&] {
                if (event)
                    event->TryWait();
                return ended();
            },
            timeoutMs);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (event)
            event->WaitFor(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TCvClient::StopReadingThread() {
    const std::shared_ptr<TCvConnection2SvrThread> thread = CurrentThread();
    if (!thread)
        return;
    thread->Terminate();
    if (thread.get() == FHandOverThread) {
        // Called from a hand-over of this very thread: it waits for us and ends as soon as the
        // hand-over returns, so waiting here could only run into the time-out.
        Log(kLogConThread, "End event pending until the hand-over returns");
        FRetiredThreads.push_back(thread);
    } else {
        const bool ended = WaitForThreadEnd([&] { return thread->Finished(); }, ThreadEndTimeout);
        Log(kLogConThread, ended ? "End event signalt" : "End event timeout");
        if (ended)
            thread->Join();
        else
            FRetiredThreads.push_back(thread);
    }
    std::lock_guard lock(FConThreadMutex);
    FConThread.reset();
}

void TCvClient::JoinRetiredThreads() {
    for (const auto& thread : FRetiredThreads) {
        if (thread.get() == FHandOverThread)
            continue; // still on our stack; it stays retired until the next chance
        while (!WaitForThreadEnd([&] { return thread->Finished(); }, ThreadEndTimeout))
            Log(kLogConThread, "End event timeout");
        thread->Join();
    }
    std::erase_if(FRetiredThreads, [this](const auto& t) { return t.get() != FHandOverThread; });
}

bool TCvClient::NoThreadReading() const {
    if (CurrentThread())
        return false;
    for (const auto& thread : FRetiredThreads)
        if (!thread->Finished() && thread.get() != FHandOverThread)
            return false;
    return true;
}

void TCvClient::RunHandOver(TCvConnection2SvrThread* thread, const std::function<void()>& fn) {
    RunOnUiThread([&] {
        TCvConnection2SvrThread* const outer = FHandOverThread;
        FHandOverThread = thread;
        struct TRestore {
            TCvConnection2SvrThread*& Slot;
            TCvConnection2SvrThread* Value;
            ~TRestore() { Slot = Value; }
        } restore{FHandOverThread, outer};
        if (!FDestroying)
            fn();
    });
}

void TCvClient::HandOverRecord(TCvConnection2SvrThread* thread, const std::string& record) {
    RunHandOver(thread, [&] { HandleServerRecord(record); });
}

void TCvClient::ConnectionThreadError(TCvConnection2SvrThread* thread, TConnectionThreadError error) {
    RunHandOver(thread, [&] {
        Log(kLogConThread, error == TConnectionThreadError::teReadLnException  ? "ReadLN exception"
                           : error == TConnectionThreadError::teConnectionLost ? "Connection lost"
                                                                               : "Unknown error");
        // A log-off under way reports the end itself; a thread of an earlier session has no say.
        if (FLoggingOff || thread != CurrentThread().get())
            return;
        FConnectionError = error;
        Logoff();
    });
}

void TCvClient::ConnectionThreadEnded(TCvConnection2SvrThread* thread) {
    const std::shared_ptr<std::atomic<TCvClient*>> alive = FAlive;
    auto ended = [alive, thread] {
        TCvClient* client = alive->load();
        if (!client || client->FDestroying || thread != client->CurrentThread().get())
            return;
        if (client->IsConnected() && !client->FLoggingOff)
            client->Logoff();
    };
    if (TUiThread* ui = TUiThread::Instance())
        ui->Post(ended);
    else
        ended();
}

// ---------------------------------------------------------------------------------------------
// Log-off

void TCvClient::Logoff() {
    if (FLoggingOff)
        return; // a handler of the running log-off asked again
    FLoggingOff = true;
    if (FReplacedElsewhere.exchange(false))
        FConnectionError = TConnectionThreadError::teLoggedInElsewhere;
    // Queued messages get their bounded chance to leave while the server route still works.
    StopSendThread();
    FLoggedIn = false;
    FStatus = TCvContactStatus::csOffline;
    FSessionEnded = false;

    StopLocalListener();
    StopThreads();

    // The session is closed on the server only when no reading thread can race this read.
    FTcp->ClearInterrupt();
    if (FTcp->Connected() && NoThreadReading()) {
        TCvComRequest request;
        request.SetRequestType(TRequestType::Logoff);
        request.Stream().WriteFloat("ID", FUserID);
        std::string answer;
        if (WriteLine(request.ToText()))
            ReadLine(answer, AnnounceReadTimeout, SessionLineLength);
    }
    FSessionEnded = true;
    if (FTcp->Connected()) {
        WriteLine("QUIT");
        FTcp->Disconnect();
        Log(kLogTcp, "Disconnected");
    } else {
        FTcp->Disconnect();
    }
    FreeLists();

    if (OnLogoff)
        OnLogoff(FConnectionError);
    FLoggingOff = false;
}

// ---------------------------------------------------------------------------------------------
// Requests about the buddy list

namespace {
bool InCommaList(const std::string& list, int32_t id) {
    const std::string number = std::to_string(id);
    for (const std::string& piece : SplitText(list, ","))
        if (piece == number)
            return true;
    return false;
}

std::string JoinComma(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces)
        out += (out.empty() ? "" : ",") + p;
    return out;
}
} // namespace

bool TCvClient::SetStatus(TCvContactStatus status, const std::string& message) {
    if (LoginPending()) {
        // The worker announces the status of the login; this one follows once it is in.
        FHasPendingStatus = true;
        FPendingStatus = status;
        FPendingStatusMsg = message;
        return false;
    }
    FStatus = status;
    FStatusMsg = message;
    if (!IsConnected())
        return false;
    return SendLine(BuildAnnouncement(TRequestType::ChangeStatus));
}

bool TCvClient::RequestContactList() {
    const bool sent =
        SendRequest(TRequestType::ContactList, [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
    if (!sent && OnReceiveContactListFailed)
        OnReceiveContactListFailed(*this);
    return sent;
}

bool TCvClient::RequestContactData(int32_t id) {
    return SendRequest(TRequestType::ContactData, [id](TCvComStream& s) { s.WriteInteger("ID", id); });
}

bool TCvClient::RequestOnlineStatus() {
    return SendRequest(TRequestType::StatusPoll, [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
}

bool TCvClient::RequestSenderContacts() {
    return SendRequest(TRequestType::SenderContacts,
                       [this](TCvComStream& s) { s.WriteString("FILTER", SenderContactFilter()); });
}

bool TCvClient::RequestBlockLists() {
    return SendRequest(TRequestType::BlockLists, [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
}

bool TCvClient::RequestOwnNickname() {
    return SendRequest(TRequestType::OwnNickname, [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
}

bool TCvClient::RequestWebmasterID() {
    return SendRequest(TRequestType::WebmasterID, [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
}

TCvContact* TCvClient::FindContactByID(int32_t id) {
    if (TCvContact* c = FContacts.FindByID(id))
        return c;
    return FSenderContacts.FindByID(id);
}

int TCvClient::SenderContactCount() {
    const std::string ids = FContacts.SenderIDs();
    return ids.empty() ? 0 : static_cast<int>(SplitText(ids, ",").size());
}

bool TCvClient::SendContactRequest(TRequestType requestType, const TCvContact& contact) {
    return SendRequest(requestType, [&](TCvComStream& s) {
        s.WriteFloat("UI", FUserID);
        s.WriteInteger("CI", contact.ID());
        s.WriteString("GI", std::to_string(contact.GroupID()));
        s.WriteString("NA", WideToAnsi(contact.Nickname()));
        s.WriteInteger("CC", contact.Color());
        s.WriteInteger("WC", contact.HasFlag(CvContactFlag::WC) ? 1 : 0);
        s.WriteInteger("AA", 1);
        s.WriteInteger("CH", contact.HasFlag(CvContactFlag::ChatAllowed) ? 1 : 0);
        s.WriteInteger("CA", contact.HasFlag(CvContactFlag::CallAllowed) ? 1 : 0);
        s.WriteInteger("VI", contact.HasFlag(CvContactFlag::CamAllowed) ? 1 : 0);
    });
}

namespace {
// What a sender contact becomes when it is stored in the contact list.
std::unique_ptr<TCvContact> FromSenderContact(const TCvContact& sender) {
    auto c = std::make_unique<TCvContact>(nullptr);
    c->SetID(sender.ID());
    c->SetNickname(sender.Nickname());
    c->SetColor(sender.Color());
    c->SetGroupID(sender.GroupID());
    c->SetFlag(CvContactFlag::WC, false);
    for (const int bit : {CvContactFlag::AllowsChat, CvContactFlag::AllowsCall, CvContactFlag::AllowsCam,
                          CvContactFlag::StoredOnServer})
        c->SetFlag(bit, true);
    return c;
}
} // namespace

bool TCvClient::AddContact(std::unique_ptr<TCvContact> contact) {
    if (!contact)
        return false;
    contact->SetOwner(nullptr); // not announced until it is in the list
    if (!SendContactRequest(TRequestType::AddContact, *contact))
        return false;
    const int32_t id = contact->ID();
    if (TCvContact* sender = FSenderContacts.FindByID(id)) {
        contact = FromSenderContact(*sender);
        FSenderContacts.Remove(sender);
    }
    if (!FContacts.Contains(id))
        ReceiveContact(FContacts, std::move(contact));
    RequestContactData(id);
    return true;
}

bool TCvClient::AddContact(TCvContact& listed) {
    if (!SendContactRequest(TRequestType::AddContact, listed))
        return false;
    const int32_t id = listed.ID();
    if (TCvContact* sender = FSenderContacts.FindByID(id)) {
        std::unique_ptr<TCvContact> contact = FromSenderContact(*sender);
        FSenderContacts.Remove(sender); // the given contact, when it was this entry
        if (!FContacts.Contains(id))
            ReceiveContact(FContacts, std::move(contact));
    }
    RequestContactData(id);
    return true;
}

bool TCvClient::UpdateContact(const TCvContact& contact) {
    return SendContactRequest(TRequestType::ChangeContact, contact);
}

bool TCvClient::DeleteContact(int32_t id) {
    const bool sent = SendRequest(TRequestType::DeleteContact, [&](TCvComStream& s) {
        s.WriteFloat("UI", FUserID);
        s.WriteInteger("CI", id);
    });
    if (sent)
        if (TCvContact* c = FContacts.FindByID(id))
            FContacts.Remove(c);
    return sent;
}

TCvContact* TCvClient::ReceiveContact(TCvContactList& list, std::unique_ptr<TCvContact> contact) {
    contact->SetOwner(this);
    TCvContact* added = list.Add(std::move(contact));
    if (OnReceiveContact)
        OnReceiveContact(*added);
    return added;
}

bool TCvClient::InsertContact(std::unique_ptr<TCvContact> contact) {
    if (!contact)
        return false;
    contact->SetOwner(nullptr);
    switch (contact->ContactType()) {
    case TCvContactType::ctColvane: {
        const int32_t id = contact->ID();
        if (TCvContact* sender = FSenderContacts.FindByID(id))
            FSenderContacts.Remove(sender);
        const bool added = !FContacts.Contains(id);
        if (added)
            ReceiveContact(FContacts, std::move(contact));
        RequestContactData(id);
        return added;
    }
    case TCvContactType::ctICQ:
    case TCvContactType::ctMSN: {
        const bool icq = contact->ContactType() == TCvContactType::ctICQ;
        if ((icq && !contact->IcqData()) || (!icq && !contact->MsnData()))
            return false;
        const std::string ident = icq ? contact->IcqData()->Ident : contact->MsnData()->Ident;
        if (FContacts.ContainsIdent(contact->ContactType(), ident))
            return false;
        ReceiveContact(FContacts, std::move(contact));
        return true;
    }
    default:
        return false;
    }
}

bool TCvClient::AddGroup(std::unique_ptr<TCvContactGroup> group) {
    if (!group)
        return false;
    group->SetOwner(this);
    FPendingGroup = std::move(group);
    const bool sent = SendRequest(TRequestType::AddGroup, [this](TCvComStream& s) {
        s.WriteFloat("UI", FUserID);
        s.WriteString("NA", FPendingGroup->Name());
        s.WriteInteger("RO", FPendingGroup->IsMain() ? 1 : 0);
    });
    if (!sent)
        FPendingGroup.reset();
    return sent;
}

bool TCvClient::UpdateGroup(const TCvContactGroup& group) {
    return SendRequest(TRequestType::ChangeGroup, [&](TCvComStream& s) {
        s.WriteInteger("GI", group.ID());
        s.WriteString("NA", group.Name());
        s.WriteInteger("RO", group.IsMain() ? 1 : 0);
    });
}

bool TCvClient::DeleteGroup(int32_t id) {
    const bool sent =
        SendRequest(TRequestType::DeleteGroup, [id](TCvComStream& s) { s.WriteInteger("GI", id); });
    if (sent) {
        FContacts.RemoveGroupMembers(id);
        if (TCvContactGroup* g = FGroups.FindGroup(id))
            FGroups.Remove(g);
    }
    return sent;
}

bool TCvClient::IgnoreContact(int32_t id) {
    if (!IsConnected())
        return false;
    if (!InCommaList(FIgnoreList, id))
        FIgnoreList += (FIgnoreList.empty() ? "" : ",") + std::to_string(id);
    const bool sent = SendRequest(TRequestType::Ignore, [&](TCvComStream& s) {
        s.WriteFloat("ID", FUserID);
        s.WriteInteger("IGNOREID", id);
    });
    if (sent)
        SendIgnoreNotice(id);
    return sent;
}

bool TCvClient::UnignoreContact(int32_t id) {
    if (!IsConnected())
        return false;
    std::vector<std::string> pieces = SplitText(FIgnoreList, ",");
    std::erase(pieces, std::to_string(id));
    FIgnoreList = JoinComma(pieces);
    const bool sent = SendRequest(TRequestType::Unignore, [&](TCvComStream& s) {
        s.WriteFloat("ID", FUserID);
        s.WriteInteger("IGNOREID", id);
    });
    if (sent)
        SendUnignoreNotice(id);
    return sent;
}

bool TCvClient::IsIgnored(int32_t id) const {
    return InCommaList(FIgnoreList, id);
}

bool TCvClient::IsIgnoredBy(int32_t id) const {
    return InCommaList(FIgnoredByList, id);
}

bool TCvClient::RequestOfflineMessages() {
    return SendRequest(TRequestType::OfflineMessages,
                       [this](TCvComStream& s) { s.WriteFloat("ID", FUserID); });
}

bool TCvClient::DeleteOfflineMessages(const std::string& ids) {
    return SendRequest(TRequestType::DeleteOfflineMessages,
                       [&](TCvComStream& s) { s.WriteString("IDS", ids); });
}

bool TCvClient::SendOfflineMessage(int32_t id, const std::string& text) {
    return SendRequest(TRequestType::StoreOfflineMessage, [&](TCvComStream& s) {
        s.WriteFloat("FromID", FUserID);
        s.WriteInteger("ToID", id);
        s.WriteString("Txt", text);
    });
}

bool TCvClient::SearchContacts(int32_t maxResults, int32_t userID, bool onlineOnly, int32_t sex,
                               const std::string& country, const std::string& city, const std::string& zip,
                               const std::string& surname, const std::string& prename,
                               const std::string& nickname) {
    return SendRequest(TRequestType::SearchUsers, [&](TCvComStream& s) {
        s.WriteInteger("MR", maxResults);
        s.WriteInteger("UI", userID);
        s.WriteString("NI", nickname);
        s.WriteString("PN", prename);
        s.WriteString("SN", surname);
        s.WriteString("ZI", zip);
        s.WriteString("CI", city);
        s.WriteString("CO", country);
        s.WriteInteger("SE", sex);
        s.WriteInteger("OO", onlineOnly ? 1 : 0);
        s.WriteInteger("SV", ShowPyc() ? 1 : 0);
    });
}

void TCvClient::FreeLists() {
    // Chat text still waiting for the buddy list is delivered rather than lost.
    ReleaseHeldChats();
    FDirectGate.Clear();
    FSenderContacts.ClearAll();
    FContacts.ClearAll();
    FGroups.ClearAll();
}

void TCvClient::HoldChatMessage(const std::string& line, bool fromListener) {
    if (FHeldChats.size() >= MaxHeldChats) {
        TCvHandleServerReply handler(*this, line);
        handler.SetFromListener(true); // logged already
        handler.SetDeliverUnlisted(true);
        handler.Handle();
        return;
    }
    FHeldChats.push_back({line, fromListener});
}

void TCvClient::ReleaseHeldChats() {
    std::vector<THeldChat> held;
    held.swap(FHeldChats);
    for (const THeldChat& chat : held) {
        TCvHandleServerReply handler(*this, chat.Line);
        handler.SetFromListener(true); // logged when it arrived
        handler.SetDeliverUnlisted(!MainGroup());
        handler.Handle();
    }
}

bool IsSameNetwork(const std::string& ownExternalIP, const std::string& ownLocalIP,
                   const std::string& otherLocalIP, const std::string& otherExternalIP) {
    if (ownExternalIP != otherExternalIP)
        return false;
    const std::vector<std::string> own = SplitText(ownLocalIP, ".");
    const std::vector<std::string> other = SplitText(otherLocalIP, ".");
    return own.size() > 3 && other.size() > 3 && own[0] == other[0] && own[1] == other[1];
}

// ---------------------------------------------------------------------------------------------
// Peer messages and the sending thread

namespace {
const char* const kLogListener = "TCP-SVR <<--";
const char* const kLogSendThread = "MsgSendThread";
const char* const kMessageMarker = "<0>[CV-MSG]</0>";
constexpr uint16_t kDefaultRelayPort = 9096;
} // namespace

std::string TCvClient::CurrentServerHost() const {
    if (IsConnected())
        return FCommHost;
    return FServiceConfig.PrimaryDirectory().Host;
}

uint16_t TCvClient::RelayPort() const {
    if (!IsConnected())
        return kDefaultRelayPort;
    const TCvServer* relay = FServerList.FindServer(TCvServerKind::skRelay, FCommHost);
    return relay ? static_cast<uint16_t>(relay->Port) : kDefaultRelayPort;
}

void TCvClient::FillAddresses(TCVComMsg& msg, const TCvContact* contact) {
    TSender& sender = msg.Sender();
    sender.ID = static_cast<int32_t>(FUserID);
    sender.Name = WideToAnsi(FNickname);
    sender.Version = FAppVersion;
    sender.BehindFirewall = !FCvPortOpen;
    if (FCvPortOpen) {
        sender.Address = FExternalIP;
        sender.Port = FCvPort;
    } else {
        sender.Address = CurrentServerHost();
        sender.Port = RelayPort();
    }
    if (!contact)
        return;
    TReceiver& receiver = msg.Receiver();
    receiver.ID = contact->ID();
    receiver.BehindFirewall = contact->HasFlag(CvContactFlag::BehindFirewall);
    receiver.Version = contact->Version();
    if (receiver.BehindFirewall) {
        receiver.Address = contact->ServerHost();
        receiver.Port = contact->ServerPort();
    } else {
        receiver.Address = IsSameNetwork(FExternalIP, FLocalIP, contact->LocalIP(), contact->ExternalIP())
                               ? contact->LocalIP()
                               : contact->ExternalIP();
        receiver.Port = contact->ClientPort();
    }
}

TCvContact* TCvClient::SendTarget(int32_t id) {
    if (TCvContact* c = FContacts.FindByID(id))
        return c;
    return FPayChatContact;
}

bool TCvClient::EnqueueMessage(std::unique_ptr<TCVComMsg> msg, const TCvContact& contact) {
    const std::shared_ptr<TCvSendMsgThread> thread = FSendThread;
    if (!thread || !FLoggedIn)
        return false;
    std::unique_ptr<TCvContact> copy;
    {
        auto lock = FContacts.LockList();
        copy = contact.CloneDetached();
    }
    thread->Enqueue(std::move(msg), std::move(copy));
    return true;
}

bool TCvClient::SendPeerMessage(int32_t id, TPeerMsg msgType, const std::string& addOn) {
    TCvContact* target = SendTarget(id);
    if (!target)
        return false;
    auto msg = std::make_unique<TCVComMsg>();
    FillAddresses(*msg, target);
    msg->SetMsgType(msgType);
    msg->SetAddOn(addOn);
    return EnqueueMessage(std::move(msg), *target);
}

bool TCvClient::SendChatMessage(int32_t id, const std::string& text, const std::string& addOn, int32_t tag) {
    TCvContact* target = SendTarget(id);
    if (!target)
        return false;
    auto msg = std::make_unique<TCVComMsg>();
    FillAddresses(*msg, target);
    msg->SetMsgType(TPeerMsg::ChatText);
    msg->SetText(text);
    msg->SetAddOn(addOn);
    msg->SetTag(tag);
    return EnqueueMessage(std::move(msg), *target);
}

bool TCvClient::SendTyping(int32_t id, bool typing) {
    return SendPeerMessage(id, typing ? TPeerMsg::TypingStarted : TPeerMsg::TypingStopped);
}

bool TCvClient::AnswerCall(int32_t id, TCallRequestAnswer answer) {
    const std::optional<TPeerMsg> type = TypeOfAnswer(CallAnswerTypes, answer);
    return type && SendPeerMessage(id, *type);
}

bool TCvClient::OfferFile(int32_t id, const std::string& filePath, bool reachable, uint16_t port,
                          uint32_t size, const std::string& token) {
    TCvContact* target = SendTarget(id);
    if (!target)
        return false;
    const size_t slash = filePath.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    auto msg = std::make_unique<TCVComMsg>();
    FillAddresses(*msg, target);
    msg->SetMsgType(TPeerMsg::FileOffer);
    msg->SetAddOn(cvfile::FileOfferAddOn(name, size, token));
    msg->SetTag(reachable ? port : -static_cast<int32_t>(port));
    return EnqueueMessage(std::move(msg), *target);
}

bool TCvClient::AcceptFile(int32_t id, int32_t port, int32_t number, const std::string& token) {
    TCvContact* target = SendTarget(id);
    if (!target)
        return false;
    auto msg = std::make_unique<TCVComMsg>();
    FillAddresses(*msg, target);
    msg->SetMsgType(TPeerMsg::FileAccepted);
    msg->SetTag(port);
    msg->SetAddOn(cvfile::FileAcceptanceAddOn(number, token));
    return EnqueueMessage(std::move(msg), *target);
}

size_t TCvClient::QueuedMessageCount() const {
    const std::shared_ptr<TCvSendMsgThread> thread = FSendThread;
    return thread ? thread->PendingCount() : 0;
}

void TCvClient::OpenDirectConnection(int32_t id) {
    const std::shared_ptr<TCvSendMsgThread> thread = FSendThread;
    TCvContact* contact = FContacts.FindByID(id);
    if (!thread || !contact)
        return;
    const std::string host = IsSameNetwork(FExternalIP, FLocalIP, contact->LocalIP(), contact->ExternalIP())
                                 ? contact->LocalIP()
                                 : contact->ExternalIP();
    if (thread->Connections().Find(id))
        thread->Connections().Update(id, host, contact->ClientPort());
    else
        thread->Connections().Add(id, host, contact->ClientPort());
}

void TCvClient::CloseDirectConnection(int32_t id) {
    if (const std::shared_ptr<TCvSendMsgThread> thread = FSendThread)
        thread->Connections().Remove(id);
}

void TCvClient::StartSendThread() {
    StopSendThread();
    auto thread = std::make_shared<TCvSendMsgThread>(*this);
    thread->Start();
    FSendThread = std::move(thread);
}

void TCvClient::StopSendThread() {
    const std::shared_ptr<TCvSendMsgThread> thread = FSendThread;
    if (!thread)
        return;
    thread->Terminate();
    // The drain has its own bound; a connect or write still under way after it is woken.
    bool ended = WaitForThreadEnd([&] { return thread->Finished(); }, TCvSendMsgThread::DrainTimeoutMs + 500);
    if (!ended) {
        thread->Connections().InterruptAll();
        ended = WaitForThreadEnd([&] { return thread->Finished(); }, ThreadEndTimeout);
    }
    Log(kLogSendThread, ended ? "End event signalt" : "End event timeout");
    if (FThdEnded)
        FThdEnded->SetEvent();
    thread->Join();
    FSendThread.reset();
}

uint16_t TCvClient::ListenerPort() const {
    return FListener && FListener->Active() ? FListener->Port() : 0;
}

void TCvClient::StartLocalListener() {
    StopLocalListener();
    auto listener = std::make_unique<TTcpListener>();
    FListenerOpen = true;
    const bool started = listener->Start(
        FCvPort, [this](TTcpClient& conn) { ServeDirectConnection(conn); }, "0.0.0.0");
    if (!started) {
        FListenerOpen = false;
        Log(kLogListener, "Local listener could not start on port " + std::to_string(FCvPort));
        return;
    }
    FListener = std::move(listener);
}

bool TCvClient::TakeDirectSlot(const std::string& peer) {
    std::lock_guard lock(FListenerPeersLock);
    int& mine = FListenerPeers[peer];
    if (FListenerConnections >= FMaxDirect || mine >= FMaxDirectPerAddress) {
        if (mine == 0)
            FListenerPeers.erase(peer);
        return false;
    }
    ++mine;
    ++FListenerConnections;
    return true;
}

void TCvClient::FreeDirectSlot(const std::string& peer) {
    std::lock_guard lock(FListenerPeersLock);
    --FListenerConnections;
    if (--FListenerPeers[peer] <= 0)
        FListenerPeers.erase(peer);
}

void TCvClient::ServeDirectConnection(TTcpClient& conn) {
    using clock = std::chrono::steady_clock;
    const std::string peer = conn.PeerAddress();
    if (!TakeDirectSlot(peer)) {
        // Answered rather than closed, so that the sender takes the server route; its line is read
        // (briefly) so that the close does not reset the connection before it sees the answer.
        Log(kLogListener, "Too many direct connections; " + peer + " refused");
        conn.WriteLine("-REFUSED");
        std::string ignored;
        conn.ReadLine(ignored, 1000, DirectLineLength);
        return;
    }
    struct TSlot {
        TCvClient& Client;
        const std::string& Peer;
        ~TSlot() { Client.FreeDirectSlot(Peer); }
    } slot{*this, peer};
    bool answered = false;
    auto deadline = clock::now() + std::chrono::milliseconds(FDirectFirstLineMs.load());
    while (FListenerOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return; // a sender notices the close before its next line and connects anew
        switch (ListenerLine(conn, peer, answered, static_cast<int>(std::min<int64_t>(left, 1000)))) {
        case TListenerStep::lsContinue:
            deadline = clock::now() + std::chrono::milliseconds(FDirectIdleMs.load());
            break;
        case TListenerStep::lsIdle:
            break;
        case TListenerStep::lsClose:
            return;
        }
    }
}

void TCvClient::StopLocalListener() {
    FListenerOpen = false;
    if (!FListener)
        return;
    std::unique_ptr<TTcpListener> listener = std::move(FListener);
    TUiThread* ui = TUiThread::Instance();
    if (ui && ui->IsUiThread()) {
        // A connection's thread may be waiting for the user-interface thread to take its line:
        // the listener stops on a helper thread while this one keeps handling hand-overs.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            listener->Stop();
            stopped = true;
            ui->Nudge();
        });
        ui->WaitUntil([&] { return stopped.load(); }, INT_MAX);
        stopper.join();
    } else {
        listener->Stop();
    }
}

TCvClient::TListenerStep TCvClient::ListenerLine(TTcpClient& conn, const std::string& peer, bool& answered,
                                                 int waitMs) {
    std::string line;
    switch (conn.ReadLine(line, waitMs, DirectLineLength)) {
    case TReadResult::rrLine:
        break;
    case TReadResult::rrTimeout:
        return TListenerStep::lsIdle;
    case TReadResult::rrTooLong:
        Log(kLogListener, "Oversized line from " + peer + "; connection dropped");
        return TListenerStep::lsClose;
    default:
        return TListenerStep::lsClose;
    }
    if (line == "QUIT")
        return TListenerStep::lsClose;
    if (line.empty())
        return TListenerStep::lsIdle; // keeps nothing open
    if (answered)
        return TakeDirectLine(line, peer) ? TListenerStep::lsContinue : TListenerStep::lsClose;
    // The first line of a connection is answered once its sender is confirmed: a refused sender
    // delivers it through the server instead, so a line from someone the service does not vouch
    // for here (a sender I do not list) is never lost.
    TDirectVerdictPtr verdict;
    if (!TakeDirectLine(line, peer, &verdict))
        return TListenerStep::lsClose;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DirectVerdictTimeoutMs);
    while (verdict->load() == TDirectVerdict::dvPending && FListenerOpen &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TCvDirectGate::Settle(verdict, TDirectVerdict::dvRefused); // no-op once taken
    if (verdict->load() != TDirectVerdict::dvTaken) {
        conn.WriteLine("-REFUSED");
        return TListenerStep::lsClose;
    }
    answered = true;
    conn.WriteLine("+OK");
    return TListenerStep::lsContinue;
}

bool TCvClient::TakeDirectLine(const std::string& line, const std::string& peer) {
    return TakeDirectLine(line, peer, nullptr);
}

bool TCvClient::TakeDirectLine(const std::string& line, const std::string& peer, TDirectVerdictPtr* verdict) {
    if (verdict)
        *verdict = std::make_shared<std::atomic<TDirectVerdict>>(TDirectVerdict::dvRefused);
    if (line.empty())
        return true;
    Log(kLogListener, line);
    // A client writes whole peer messages and nothing else on this port.
    if (!line.starts_with(kMessageMarker) || !IsCompleteMessage(line)) {
        Log(kLogListener, "Not a peer message from " + peer + "; connection dropped");
        return false;
    }
    const std::shared_ptr<std::atomic<TCvClient*>> alive = FAlive;
    RunOnUiThread([&] {
        if (alive->load() && !FDestroying) {
            TDirectVerdictPtr v = HandleListenerRecord(line, peer);
            if (verdict)
                *verdict = std::move(v);
        }
    });
    return true;
}

TCvDirectGate::THooks TCvClient::DirectGateHooks() {
    TCvDirectGate::THooks hooks;
    hooks.FindContact = [this](int32_t id) -> const TCvContact* { return FContacts.FindByID(id); };
    hooks.RequestContactData = [this](int32_t id) { return RequestContactData(id); };
    hooks.Deliver = [this](const std::string& line) {
        TCvHandleServerReply handler(*this, line);
        handler.SetFromListener(true);
        handler.Handle();
    };
    hooks.Log = [this](const std::string& text) { Log(kLogListener, text); };
    return hooks;
}

TCvClient::TDirectVerdictPtr TCvClient::HandleListenerRecord(const std::string& line,
                                                             const std::string& peer) {
    TCVComMsg probe;
    probe.FromText(line);
    return FDirectGate.Admit(probe.Sender().ID, line, peer);
}
