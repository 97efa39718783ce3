#include "server/CommServer.h"

#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TextCodec.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr int kLoginTimeoutMs = 10000;
constexpr size_t kLoginLineMax = 1024;
// A contact list or a long chat text arrives as one line; anything longer is not a client's.
constexpr size_t kMaxLine = 163840;

const std::string kRequestMarker = "<0>[CV-REQ]</0>";
const std::string kMessageMarker = "<0>[CV-MSG]</0>";

std::string Who(uint32_t number) {
    return "#" + std::to_string(number);
}
} // namespace

TCommSession::TCommSession(uint32_t number, TTcpClient& conn)
    : FNumber(number), FConn(conn), FPeerAddress(conn.PeerAddress()) {
    FWriter = std::thread([this] { WriteLoop(); });
}

TCommSession::~TCommSession() {
    Detach();
}

namespace {
bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::vector<std::string> SplitForClient(const std::string& record, size_t chunk) {
    std::vector<std::string> lines;
    if (chunk < 16)
        chunk = 16;
    size_t pos = 0;
    while (record.size() - pos > chunk) {
        // A piece must not end in ">" (the client would take the joined text as complete too soon),
        // and no blank may stand at a cut (the client trims every line it reads).
        size_t cut = pos + chunk;
        while (cut > pos + 1 &&
               (record[cut - 1] == '>' || IsBlankByte(record[cut - 1]) || IsBlankByte(record[cut])))
            --cut;
        if (cut <= pos + 1)
            break; // nothing to cut at: the rest goes as one line
        lines.push_back(record.substr(pos, cut - pos));
        pos = cut;
    }
    lines.push_back(record.substr(pos));
    return lines;
}

bool TCommSession::Send(const std::string& line) {
    // A record longer than a client reads in one line (a large contact list) goes as several
    // lines, which the client joins until the record is complete.
    std::vector<std::string> pieces;
    if (line.size() <= kClientLineLimit)
        pieces.push_back(line);
    else
        pieces = SplitForClient(line, kClientLineLimit / 2);
    size_t bytes = 0;
    for (const std::string& piece : pieces)
        bytes += piece.size() + 2;
    {
        std::lock_guard lock(FQueueMutex);
        if (FStopping || FOverflowed)
            return false;
        if (FQueuedBytes + bytes > MaxQueuedBytes) {
            FOverflowed = true;
            FQueue.clear();
            FQueuedBytes = 0;
            // Shutting the socket down ends the session's reads and any write in progress.
            FConn.Disconnect();
        } else {
            for (std::string& piece : pieces)
                FQueue.push_back(std::move(piece));
            FQueuedBytes += bytes;
        }
    }
    FQueueChanged.notify_all();
    if (Overflowed())
        ServiceLog("comm", Who(FNumber) + " does not read what is sent to it; dropped");
    return !Overflowed();
}

bool TCommSession::Overflowed() const {
    std::lock_guard lock(FQueueMutex);
    return FOverflowed;
}

void TCommSession::WriteLoop() {
    std::unique_lock lock(FQueueMutex);
    for (;;) {
        FQueueChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            break; // stopping, and everything is out
        std::string line = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        const bool written = FConn.WriteLine(line);
        lock.lock();
        FQueuedBytes -= std::min(FQueuedBytes, line.size() + 2);
        FQueueChanged.notify_all();
        if (!written) {
            FQueue.clear();
            FQueuedBytes = 0;
            FStopping = true;
            FConn.Disconnect();
            break;
        }
    }
}

void TCommSession::Close() {
    std::lock_guard lock(FQueueMutex);
    if (!FDetached)
        FConn.Interrupt();
}

void TCommSession::Detach() {
    constexpr auto kDrainTime = std::chrono::seconds(2);
    {
        std::unique_lock lock(FQueueMutex);
        if (FDetached)
            return;
        FStopping = true;
        FQueueChanged.notify_all();
        // The last answers (a log-off's) still go out, unless the client does not take them.
        if (!FQueueChanged.wait_for(lock, kDrainTime, [this] { return FQueue.empty() && FQueuedBytes == 0; }))
            FConn.Disconnect();
        FDetached = true;
    }
    if (FWriter.joinable())
        FWriter.join();
}

TCommSession::TPresence TCommSession::Presence() {
    std::lock_guard lock(FMutex);
    return FPresence;
}

void TCommSession::SetPresence(const TPresence& presence) {
    std::lock_guard lock(FMutex);
    FPresence = presence;
}

bool TCommSession::LoggedOff() const {
    std::lock_guard lock(FMutex);
    return FLoggedOff;
}

void TCommSession::SetLoggedOff() {
    std::lock_guard lock(FMutex);
    FLoggedOff = true;
    FPresence.Status = 0;
}

std::string MakeReply(uint8_t requestType, const std::vector<std::pair<std::string, std::string>>& values) {
    TCvComRequest reply;
    reply.SetRequestType(requestType);
    for (const auto& [name, value] : values)
        reply.Stream().WriteString(name, value);
    return reply.ToText();
}

TCommServer::TCommServer(TServiceDb& db) : FDb(db), FGuard(db) {
    RegisterHandler(4, [this](TCommSession& s, const TCvComRequest& r) { Announce(s, r, 4); });
    RegisterHandler(5, [this](TCommSession& s, const TCvComRequest& r) { Announce(s, r, 5); });
    RegisterHandler(6, [this](TCommSession& s, const TCvComRequest&) {
        s.SetLoggedOff();
        s.Send(MakeReply(6, {{"R", "1"}}));
        ServiceLog("comm", Who(s.Number()) + " logged off");
        if (OnPresenceChanged)
            OnPresenceChanged(s);
    });
    RegisterHandler(21, [this](TCommSession& s, const TCvComRequest&) {
        const auto account = FDb.FindAccount(s.Number());
        s.Send(MakeReply(21, {{"ID", std::to_string(s.Number())}, {"N", account ? account->Nickname : ""}}));
    });
    RegisterHandler(23, [this](TCommSession& s, const TCvComRequest&) {
        const auto account = FDb.FindAccount(s.Number());
        s.Send(MakeReply(23, {{"WI", std::to_string(account ? account->WebmasterID : 0)}}));
    });
}

void TCommServer::RegisterHandler(uint8_t requestType, TRequestHandler handler) {
    FHandlers[requestType] = std::move(handler);
}

std::shared_ptr<TCommSession> TCommServer::FindSession(uint32_t number) {
    std::lock_guard lock(FSessionsMutex);
    const auto it = FSessions.find(number);
    return it == FSessions.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TCommSession>> TCommServer::Sessions() {
    std::lock_guard lock(FSessionsMutex);
    std::vector<std::shared_ptr<TCommSession>> out;
    for (const auto& [number, session] : FSessions)
        out.push_back(session);
    return out;
}

bool TCommServer::Login(TTcpClient& conn, uint32_t& number) {
    std::string line;
    if (conn.ReadLine(line, kLoginTimeoutMs, kLoginLineMax) != TReadResult::rrLine || line.empty() ||
        line[0] != '~') {
        ServiceLog("comm", "no login line from " + conn.PeerAddress());
        return false;
    }
    // number|password|computer|user[|1]
    const std::vector<std::string> parts = SplitText(ScrambleText(line), "|");
    const int64_t parsed = parts.empty() ? 0 : StrToInt64Def(parts[0], 0);
    const std::string password = parts.size() > 1 ? parts[1] : std::string();
    if (parsed <= 0 || parsed > UINT32_MAX) {
        conn.WriteLine("-4");
        ServiceLog("comm", "malformed login from " + conn.PeerAddress());
        return false;
    }
    number = static_cast<uint32_t>(parsed);
    std::string reason;
    switch (FGuard.Check(number, password, conn.PeerAddress(), TLoginStage::lsCommunication, &reason)) {
    case TLoginCheck::lcWrong:
        conn.WriteLine("-4");
        ServiceLog("comm", Who(number) + " wrong number or password from " + conn.PeerAddress());
        return false;
    case TLoginCheck::lcUnverified:
        conn.WriteLine("-5");
        ServiceLog("comm", Who(number) + " not verified");
        return false;
    case TLoginCheck::lcLocked:
        // The client shows everything after "-6 "; an empty reason would lose the blank.
        conn.WriteLine("-6 " + (reason.empty() ? std::string("Account locked") : reason));
        ServiceLog("comm", Who(number) + " locked");
        return false;
    case TLoginCheck::lcThrottled:
        conn.WriteLine("-6 " + reason);
        ServiceLog("comm", Who(number) + " login refused after repeated failures from " + conn.PeerAddress());
        return false;
    case TLoginCheck::lcOk:
        break;
    }
    const bool repeated = parts.size() > 4 && parts[4] == "1";
    ServiceLog("comm", Who(number) + " logged in from " + conn.PeerAddress() + (repeated ? " (again)" : ""));
    return conn.WriteLine("1");
}

void TCommServer::HandleConnection(TTcpClient& conn) {
    TPreLoginGate::TTicket ticket = FGate.Enter(conn.PeerAddress());
    if (!ticket) {
        ServiceLog("comm",
                   "too many connections waiting for their login; " + conn.PeerAddress() + " refused");
        return;
    }
    uint32_t number = 0;
    if (!Login(conn, number))
        return;
    ticket.Release();
    auto session = std::make_shared<TCommSession>(number, conn);
    std::shared_ptr<TCommSession> previous;
    {
        std::lock_guard lock(FSessionsMutex);
        previous = FSessions[number];
        FSessions[number] = session;
    }
    if (previous) {
        // One connection per user: a new login ends the old one.
        ServiceLog("comm", Who(number) + " replaces an older connection");
        previous->Close();
    }

    std::string line;
    for (;;) {
        const TReadResult r = conn.ReadLine(line, IdleTimeoutMs, kMaxLine);
        if (r == TReadResult::rrTooLong) {
            ServiceLog("comm", Who(number) + " sent an oversized line; dropped");
            break;
        }
        if (r == TReadResult::rrTimeout) {
            ServiceLog("comm", Who(number) + " silent too long; dropped");
            break;
        }
        if (r != TReadResult::rrLine)
            break;
        if (line.empty() || line == "NOOP")
            continue;
        if (line == "QUIT")
            break;
        Dispatch(*session, line);
    }

    bool wasCurrent = false;
    {
        std::lock_guard lock(FSessionsMutex);
        const auto it = FSessions.find(number);
        if (it != FSessions.end() && it->second == session) {
            FSessions.erase(it);
            wasCurrent = true;
        }
    }
    // The connection dies with this handler; whoever still holds the session can no longer reach it.
    session->Detach();
    const bool wasOnline = !session->LoggedOff() && session->Presence().Announced;
    session->SetLoggedOff();
    ServiceLog("comm", Who(number) + " disconnected");
    if (wasCurrent && wasOnline && OnPresenceChanged)
        OnPresenceChanged(*session);
}

void TCommServer::Dispatch(TCommSession& session, const std::string& line) {
    if (line.compare(0, kRequestMarker.size(), kRequestMarker) == 0) {
        TCvComRequest request;
        request.FromText(line);
        const auto it = FHandlers.find(request.RequestType());
        if (it == FHandlers.end()) {
            ServiceLog("comm", Who(session.Number()) + " request type " +
                                   std::to_string(request.RequestType()) + " is not served; ignored");
            return;
        }
        it->second(session, request);
        return;
    }
    if (line.compare(0, kMessageMarker.size(), kMessageMarker) == 0) {
        if (OnPeerMessage)
            OnPeerMessage(session, line);
        else
            ServiceLog("comm", Who(session.Number()) + " peer message not routed");
        return;
    }
    ServiceLog("comm",
               Who(session.Number()) + " unknown line ignored (" + std::to_string(line.size()) + " bytes)");
}

void TCommServer::Announce(TCommSession& session, const TCvComRequest& request, uint8_t replyType) {
    const TCvComStream& s = request.Stream();
    TCommSession::TPresence p = session.Presence();
    p.Announced = true;
    p.LocalIP = s.ReadString("LIP", "");
    p.BehindFirewall = s.ReadInteger("BFW", 1) != 0;
    p.ClientPort = s.ReadInteger("CP", 8001);
    p.AudioPort = s.ReadInteger("AP", 8004);
    p.CamPort = s.ReadInteger("VP", 8002);
    p.Version = s.ReadString("VE", "");
    const int status = s.ReadInteger("OS", 1);
    p.Status = status >= 1 && status <= 5 ? status : 1;
    p.AwayMessage = s.ReadString("AM", "");
    p.ClientType = s.ReadInteger("CT", 0);
    p.StatusChanged = replyType == 5;
    session.SetPresence(p);
    session.Send(MakeReply(replyType, {{"R", "1"}}));
    ServiceLog("comm", Who(session.Number()) + " status " + std::to_string(p.Status));
    if (OnPresenceChanged)
        OnPresenceChanged(session);
}
