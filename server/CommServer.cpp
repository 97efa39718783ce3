#include "server/CommServer.h"

#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TextCodec.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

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
    : FNumber(number), FConn(conn), FPeerAddress(conn.PeerAddress()) {}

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
    std::lock_guard lock(FConnMutex);
    if (FDetached)
        return false;
    if (line.size() <= kClientLineLimit)
        return FConn.WriteLine(line);
    // A record longer than a client reads in one line (a large contact list) goes as several
    // lines, which the client joins until the record is complete.
    for (const std::string& piece : SplitForClient(line, kClientLineLimit / 2))
        if (!FConn.WriteLine(piece))
            return false;
    return true;
}

void TCommSession::Close() {
    std::lock_guard lock(FConnMutex);
    if (!FDetached)
        FConn.Interrupt();
}

void TCommSession::Detach() {
    std::lock_guard lock(FConnMutex);
    FDetached = true;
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

TCommServer::TCommServer(TServiceDb& db) : FDb(db) {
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
    switch (FDb.CheckLogin(number, password, &reason)) {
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
    case TLoginCheck::lcOk:
        break;
    }
    const bool repeated = parts.size() > 4 && parts[4] == "1";
    ServiceLog("comm", Who(number) + " logged in from " + conn.PeerAddress() + (repeated ? " (again)" : ""));
    return conn.WriteLine("1");
}

void TCommServer::HandleConnection(TTcpClient& conn) {
    uint32_t number = 0;
    if (!Login(conn, number))
        return;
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
        // The older client learns why its connection ends, so it does not log in again at once.
        previous->Send(MakeReply(SessionReplacedRequest, {{"R", "1"}}));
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
    p.AwayMessage = s.ReadText("AM", "");
    p.ClientType = s.ReadInteger("CT", 0);
    p.StatusChanged = replyType == 5;
    session.SetPresence(p);
    session.Send(MakeReply(replyType, {{"R", "1"}}));
    ServiceLog("comm", Who(session.Number()) + " status " + std::to_string(p.Status));
    if (OnPresenceChanged)
        OnPresenceChanged(session);
}
