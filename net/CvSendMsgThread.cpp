/*
 * Runs the sending side of peer messages. Enqueue puts an entry on a queue guarded by FQueueLock
 * and wakes the thread. Execute pops entries one at a time through SendNext, and Deliver routes
 * each to the pay-chat script, an offline message, the server connection or a direct connection.
 * Direct connections sit in TCvClientConnectionList as shared pointers, so other threads can
 * retarget, remove or interrupt one while a delivery still holds it. Terminate stops the loop
 * between messages; the queue then gets at most DrainTimeoutMs to empty, and the rest is dropped.
 */
#include "net/CvSendMsgThread.h"

#include "net/CvClient.h"
#include "net/CvPhpRequest.h"
#include "net/CvStrTools.h"
#include "net/CvThreadResult.h"
#include "platform/TcpClient.h"

#include <algorithm>
#include <chrono>

namespace {
const char* const kLogThread = "SendMsgThread";
const char* const kPayChatScript = "/php/vavuve3.php";

// Log prefix naming a contact; for example id 7 gives "CV Contact(7)".
std::string Contact(int32_t id) {
    return "CV Contact(" + std::to_string(id) + ")";
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TCvClientConnection

TCvClientConnection::TCvClientConnection(int32_t contactID, std::string host, uint16_t port)
    : FContactID(contactID), FHost(std::move(host)), FPort(port), FTcp(std::make_unique<TTcpClient>()) {}

TCvClientConnection::~TCvClientConnection() {
    // DisconnectLocked expects FOpMutex to be held, so the destructor takes it before sending QUIT
    // and closing.
    std::lock_guard lock(FOpMutex);
    DisconnectLocked();
}

std::string TCvClientConnection::Host() const {
    std::lock_guard lock(FTargetMutex);
    return FHost;
}

uint16_t TCvClientConnection::Port() const {
    std::lock_guard lock(FTargetMutex);
    return FPort;
}

void TCvClientConnection::SetTarget(const std::string& host, uint16_t port) {
    std::lock_guard lock(FTargetMutex);
    FHost = host;
    FPort = port;
}

bool TCvClientConnection::ConnectedLocked() const {
    // The receiver writes nothing after its first answer: anything it closed is seen here, before
    // a line is written into a connection that is gone.
    if (!FTcp->Connected())
        return false;
    // A socket opened to an older host or port counts as not connected once SetTarget has changed
    // the target, so the next Send reconnects to the new place.
    std::lock_guard lock(FTargetMutex);
    return FConnectedHost == FHost && FConnectedPort == FPort;
}

bool TCvClientConnection::ConnectLocked() {
    // Any open socket is closed (with QUIT) first, including one to a target that is no longer
    // current.
    if (FTcp->Connected())
        DisconnectLocked();
    std::string host;
    uint16_t port;
    {
        std::lock_guard lock(FTargetMutex);
        host = FHost;
        port = FPort;
    }
    // An empty host or port 0 means no known address, so no connect is tried.
    if (host.empty() || port == 0)
        return false;
    if (!FTcp->Connect(host, port, ConnectTimeout))
        return false;
    // Remembered so ConnectedLocked can tell when SetTarget has moved the target since this
    // connect.
    FConnectedHost = host;
    FConnectedPort = port;
    return true;
}

bool TCvClientConnection::DisconnectLocked() {
    // QUIT is written only on a live socket, just before it is closed; the result tells whether
    // the socket ended up closed.
    if (FTcp->Connected()) {
        FTcp->WriteLine("QUIT");
        FTcp->Disconnect();
    }
    return !FTcp->Connected();
}

bool TCvClientConnection::Connect() {
    std::lock_guard lock(FOpMutex);
    return ConnectLocked();
}

bool TCvClientConnection::Disconnect() {
    std::lock_guard lock(FOpMutex);
    return DisconnectLocked();
}

bool TCvClientConnection::Connected() const {
    std::lock_guard lock(FOpMutex);
    return ConnectedLocked();
}

void TCvClientConnection::SetConnected(bool value) {
    std::lock_guard lock(FOpMutex);
    // Connects only when not already connected to the current target; false disconnects only a
    // socket that is open.
    if (value && !ConnectedLocked())
        ConnectLocked();
    else if (!value && FTcp->Connected())
        DisconnectLocked();
}

bool TCvClientConnection::Send(const std::string& line) {
    std::lock_guard lock(FOpMutex);
    // Within RefusedSeconds of a "-REFUSED" answer nothing is tried, so the caller falls back to
    // the server at once.
    if (std::chrono::steady_clock::now() < FRefusedUntil)
        return false;
    const bool fresh = !ConnectedLocked();
    if (fresh && !ConnectLocked())
        return false;
    if (!FTcp->WriteLine(line))
        return false;
    // Only the first line on a newly made connection waits for an answer; on a connection already
    // open the line counts as delivered without reading.
    if (!fresh)
        return true;
    std::string answer;
    // Reads one line of at most 256 characters, waiting FAnswerTimeoutMs (20000 unless
    // SetAnswerTimeout changed it).
    switch (FTcp->ReadLine(answer, FAnswerTimeoutMs, 256)) {
    case TReadResult::rrLine:
        if (answer != "-REFUSED")
            return true;
        // A refusal at time T blocks Send until T plus 60 seconds; the socket is closed, so the
        // try after that connects anew.
        FRefusedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(RefusedSeconds);
        DisconnectLocked();
        return false;
    case TReadResult::rrTimeout:
        // An older receiver never answers and keeps the connection: it has the line.
        return true;
    default:
        // Closed without an answer (a receiver that has no room, or a stranger on the port): the
        // line was not taken.
        FTcp->Disconnect();
        return false;
    }
}

bool TCvClientConnection::Refused() const {
    std::lock_guard lock(FOpMutex);
    return std::chrono::steady_clock::now() < FRefusedUntil;
}

void TCvClientConnection::Interrupt() {
    FTcp->Interrupt();
}

// ---------------------------------------------------------------------------------------------
// TCvClientConnectionList

void TCvClientConnectionList::ClearAll() {
    std::vector<std::shared_ptr<TCvClientConnection>> freed;
    {
        std::lock_guard lock(FLock);
        freed.swap(FItems);
    }
    // Disconnected as the last reference goes, outside the lock.
}

void TCvClientConnectionList::Add(int32_t contactID, const std::string& host, uint16_t port) {
    auto conn = std::make_shared<TCvClientConnection>(contactID, host, port);
    std::lock_guard lock(FLock);
    FItems.push_back(std::move(conn));
}

void TCvClientConnectionList::Remove(int32_t contactID) {
    // Declared before the lock, so it is destroyed after the lock is released: when this was the
    // last reference, the QUIT and close happen outside FLock.
    std::shared_ptr<TCvClientConnection> freed;
    std::lock_guard lock(FLock);
    const auto it = std::find_if(FItems.begin(), FItems.end(),
                                 [&](const auto& c) { return c->ContactID() == contactID; });
    if (it == FItems.end())
        return;
    freed = *it;
    FItems.erase(it);
    // Wakes a connect or write the sending thread may be running on this connection; that thread's
    // own reference keeps the object alive until its delivery ends.
    freed->Interrupt();
}

// Returns a shared reference, so the caller keeps the connection alive even when Remove or
// ClearAll takes it out of the list meanwhile; nullptr when no entry has the id.
std::shared_ptr<TCvClientConnection> TCvClientConnectionList::Find(int32_t contactID) {
    std::lock_guard lock(FLock);
    for (const auto& c : FItems)
        if (c->ContactID() == contactID)
            return c;
    return nullptr;
}

void TCvClientConnectionList::Update(int32_t contactID, const std::string& host, uint16_t port) {
    const std::shared_ptr<TCvClientConnection> conn = Find(contactID);
    if (!conn || (conn->Host() == host && conn->Port() == port))
        return;
    // The next delivery drops the old connection and connects to the new place; the user-interface
    // thread never waits for a connect.
    conn->SetTarget(host, port);
}

void TCvClientConnectionList::InterruptAll() {
    std::lock_guard lock(FLock);
    for (const auto& c : FItems)
        c->Interrupt();
}

size_t TCvClientConnectionList::Count() {
    std::lock_guard lock(FLock);
    return FItems.size();
}

// ---------------------------------------------------------------------------------------------
// TCvSendMsgThread

TCvSendMsgThread::TCvSendMsgThread(TCvClient& client) : FClient(client) {
    Log(kLogThread, "CVSendBg-Thread successfull created");
}

TCvSendMsgThread::~TCvSendMsgThread() {
    // Terminate comes first: without FEnd the thread would keep waiting on FWake and the join
    // would not return.
    Terminate();
    Join();
}

void TCvSendMsgThread::Start() {
    // The thread captures this, so the object must outlive it; the destructor joins for that
    // reason.
    FThread = std::thread([this] { Execute(); });
}

void TCvSendMsgThread::Terminate() {
    {
        std::lock_guard lock(FQueueLock);
        // Set under FQueueLock, so the wait predicate in Execute cannot miss it between its check
        // and its sleep.
        FEnd = true;
    }
    FWake.notify_all();
}

void TCvSendMsgThread::Join() {
    if (FThread.joinable())
        FThread.join();
}

void TCvSendMsgThread::Log(const std::string& group, const std::string& message) {
    FClient.Log(group, message);
}

void TCvSendMsgThread::Enqueue(std::unique_ptr<TCVComMsg> msg, std::unique_ptr<TCvContact> contact) {
    if (!msg || !contact)
        return;
    auto info = std::make_unique<TCVSendInfo>();
    info->Msg = std::move(msg);
    info->Contact = std::move(contact);
    {
        std::lock_guard lock(FQueueLock);
        FQueue.push_back(std::move(info));
        // FWork records the wake-up, so a notify sent while the thread is busy delivering is not
        // lost: the next wait returns at once.
        FWork = true;
    }
    FWake.notify_all();
}

size_t TCvSendMsgThread::QueueCount() const {
    std::lock_guard lock(FQueueLock);
    return FQueue.size();
}

size_t TCvSendMsgThread::PendingCount() const {
    std::lock_guard lock(FQueueLock);
    // FInFlight rises under the same lock that pops the entry, so a message counts as queued or in
    // flight at every moment until its delivery ends.
    return FQueue.size() + FInFlight;
}

bool TCvSendMsgThread::SendNext() {
    std::unique_ptr<TCVSendInfo> info;
    {
        std::lock_guard lock(FQueueLock);
        if (FQueue.empty()) {
            Log(kLogThread, "SendObj = Nil");
            // An empty queue returns false, which ends the delivery loop in Execute.
            return false;
        }
        info = std::move(FQueue.front());
        FQueue.pop_front();
        ++FInFlight;
    }
    if (!info->Msg || !info->Contact)
        Log("INFO", "SendObj.Msg = Nil or SendObj.Contact = nil");
    else
        Deliver(*info);
    std::lock_guard lock(FQueueLock);
    // Lowered after Deliver returns, whatever route it took; the lock is needed because
    // PendingCount reads FInFlight from other threads.
    --FInFlight;
    return true;
}

void TCvSendMsgThread::Execute() {
    using clock = std::chrono::steady_clock;
    for (;;) {
        {
            std::unique_lock lock(FQueueLock);
            // Sleeps until Enqueue sets FWork or Terminate sets FEnd; FEnd wins even when work is
            // waiting, and that work is left to the drain below.
            FWake.wait(lock, [this] { return FWork || FEnd; });
            if (FEnd)
                break;
            // Cleared before delivering, so a message queued during these deliveries sets it again
            // and starts another round.
            FWork = false;
        }
        // Every queued message leaves now: nothing waits for the next one to be queued.
        Log(kLogThread, "CVSendBg-Thread " + std::to_string(QueueCount()) + " messages in que");
        bool ending = false;
        while (!ending && SendNext()) {
            Log(kLogThread,
                "CVSendBg-Thread after send " + std::to_string(QueueCount()) + " messages in que");
            std::lock_guard lock(FQueueLock);
            // FEnd is checked after each message, so Terminate takes effect between deliveries,
            // never during one.
            ending = FEnd;
        }
        if (ending)
            break;
    }
    // Told to end: what is still queued gets a bounded time to leave.
    const auto deadline = clock::now() + std::chrono::milliseconds(DrainTimeoutMs);
    // With DrainTimeoutMs 2000, entries keep leaving one by one until the queue is empty or two
    // seconds have passed; a delivery started before the deadline may end after it.
    while (QueueCount() > 0 && clock::now() < deadline)
        SendNext();
    std::deque<std::unique_ptr<TCVSendInfo>> dropped;
    {
        std::lock_guard lock(FQueueLock);
        dropped.swap(FQueue);
    }
    if (!dropped.empty())
        Log("ERROR",
            "CVSendBg-Thread " + std::to_string(dropped.size()) + " messages not sent before the end");
    dropped.clear();
    // Closes every direct connection after the last delivery, then frees the web request used for
    // pay-chat messages.
    FConnections.ClearAll();
    FWebRequest.reset();
    FWebResult.reset();
    Log(kLogThread, "CVSendBg-Thread successfull ended");
    // Set last, so Finished reports true only after the connections and the web request are freed.
    FFinished = true;
}

void TCvSendMsgThread::Deliver(TCVSendInfo& info) {
    TCvContact& contact = *info.Contact;
    TCVComMsg& msg = *info.Msg;
    // The freshest data of the target, when it is still in the contact list.
    if (std::unique_ptr<TCvContact> fresh = FClient.Contacts().CloneByID(contact.ID()))
        info.Contact = std::move(fresh);
    TCvContact& target = *info.Contact;
    (void)contact;

    // A chat text to a contact with id 0 or below goes to the pay-chat web script; any other
    // message type for such a contact follows the routes below.
    if (target.ID() <= 0 && msg.Type() == TPeerMsg::ChatText) {
        Log("HTTP-SEND", "Send Message to PYC via http/php");
        SendToPayChat(info);
        return;
    }
    if (target.Status() < TCvContactStatus::csSenderOn) {
        // A receiver seen offline may only hide from this user: notices go through the server,
        // which hands them over when the receiver is online and drops them otherwise.
        if (msg.Type() != TPeerMsg::ChatText) {
            SendOverServer(msg.ToText());
            return;
        }
        // A chat text to an offline receiver goes out as an offline message through the client; a
        // failure is only logged.
        if (!FClient.SendOfflineMessage(target.ID(), msg.Text()))
            Log("OFF-SEND", Contact(target.ID()) + " offline message not sent");
        return;
    }
    Log(kLogThread, Contact(target.ID()) + " online");
    // A contact flagged BehindFirewall is never tried directly; its message always goes over the
    // server connection.
    if (target.HasFlag(CvContactFlag::BehindFirewall)) {
        Log(kLogThread, "CV Contact(behind FW) send message over server connection");
        SendOverServer(msg.ToText());
        return;
    }
    SendDirect(info);
}

void TCvSendMsgThread::SendOverServer(const std::string& line) {
    if (!FClient.SendLine(line))
        Log("ERROR", "Message not sent over the server connection");
}

void TCvSendMsgThread::SendDirect(TCVSendInfo& info) {
    const TCvContact& target = *info.Contact;
    const int32_t id = target.ID();
    const std::string line = info.Msg->ToText();
    Log(kLogThread, Contact(id) + " has open port for directsend");
    std::shared_ptr<TCvClientConnection> conn = FConnections.Find(id);
    if (!conn) {
        FConnections.Add(id, target.ExternalIP(), target.ClientPort());
        Log(kLogThread, Contact(id) + " no connection for directsend found, create connection");
        // Looked up again after Add; if another thread removed the entry in between, none is found
        // and the message falls back to the server below.
        conn = FConnections.Find(id);
    }
    if (!conn) {
        Log(kLogThread, Contact(id) + " no connection for directsend found, try to send over server");
        SendOverServer(line);
        return;
    }
    Log(kLogThread, Contact(id) + " connection for directsend found");
    Log(kLogThread, Contact(id) + " connection: " + conn->Host() + ":" + std::to_string(conn->Port()));
    // The answer timeout comes from the client on each delivery, so a changed setting also reaches
    // connections that are already open.
    conn->SetAnswerTimeout(FClient.DirectAnswerTimeout());
    // False covers a failed connect or write, a refusal, and a close without an answer; each of
    // these resends the same text over the server.
    if (conn->Send(line)) {
        Log("_OK_", Contact(id) + " directsend successfull");
        return;
    }
    Log("ERROR", Contact(id) + " directsend failed, try to send over server");
    SendOverServer(line);
}

void TCvSendMsgThread::SendToPayChat(TCVSendInfo& info) {
    // The request and its result are made once and reused for every pay-chat message until Execute
    // frees them; tries, timeouts, URL and accepted answer are set only here.
    if (!FWebRequest) {
        FWebResult = std::make_unique<TCvThreadResult>();
        FWebRequest = std::make_unique<TCvPHPRequest>(FWebResult.get());
        FWebRequest->SetConnectTimeout(WebTimeoutMs);
        FWebRequest->SetReadTimeout(WebTimeoutMs);
        FWebRequest->SetTries(3);
        FWebRequest->SetURL(FClient.ServiceConfig().PayChatBase() + kPayChatScript);
        FWebRequest->Accepted().push_back("1");
    }
    std::vector<std::string>& params = FWebRequest->Params();
    // Cleared each time, because the one request object is shared by all pay-chat messages.
    params.clear();
    params.push_back("action=text");
    params.push_back("c_id=" + UrlEncode(FClient.PycCID(), true));
    if (info.Contact->ID() < 0)
        params.push_back("sender_id=" + std::to_string(-static_cast<int64_t>(info.Contact->ID())));
    params.push_back("chat_text=" + UrlEncode(info.Msg->Text(), true));
    std::string fields;
    // Joins the params with commas for the log line only.
    for (const std::string& p : params)
        fields += (fields.empty() ? "" : ",") + p;
    const std::string request = "RawData: \"" + FWebRequest->URL() + "\" Params: \"" + fields + "\"";
    Log("PYC-SEND", request);
    const bool ok = FWebRequest->Run();
    Log("PYC-SEND", std::string(ok ? "OK (" : "BAD (") + FWebResult->Text() + ") " + request);
}
