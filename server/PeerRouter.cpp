#include "server/PeerRouter.h"

#include "net/CvComMsg.h"
#include "platform/DateTime.h"
#include "platform/TcpClient.h"
#include "server/CommServer.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

namespace {
constexpr int kRelayIdleMs = 60000;
constexpr size_t kMaxLine = 163840;
const std::string kMessageMarker = "<0>[CV-MSG]</0>";
} // namespace

TPeerRouter::TPeerRouter(TServiceDb& db, TCommServer& comm) : FDb(db), FComm(comm) {}

void TPeerRouter::Install() {
    FComm.OnPeerMessage = [this](TCommSession& session, const std::string& line) {
        Route(session.Number(), line);
    };
}

bool TPeerRouter::Route(uint32_t sender, const std::string& line) {
    if (!IsCompleteMessage(line))
        return false;
    TCVComMsg msg;
    msg.FromText(line);
    msg.Sender().ID = static_cast<int32_t>(sender);
    const int32_t receiver = msg.Receiver().ID;
    if (receiver <= 0 || static_cast<uint32_t>(receiver) == sender)
        return false;
    const bool ignored = FDb.WithDb([&](sqlite3* db) {
        TStatement st(db, "SELECT 1 FROM ignores WHERE owner = ? AND ignored = ?");
        st.Bind(1, receiver).Bind(2, sender);
        return st.Step();
    });
    if (ignored)
        return false;
    const auto target = FComm.FindSession(static_cast<uint32_t>(receiver));
    if (target && !target->LoggedOff() && target->Send(msg.ToText()))
        return true;
    // The receiver went offline meanwhile: chat text is kept for it, signalling is dropped.
    if (msg.MsgType() != 0 || msg.Text().empty() || !FDb.FindAccount(static_cast<uint32_t>(receiver)))
        return false;
    return FDb.WithDb([&](sqlite3* db) {
        TStatement st(db, "INSERT INTO offline_messages (to_number, from_number, sent, text, kind) "
                          "VALUES (?, ?, ?, ?, 0)");
        return st.Bind(1, receiver)
            .Bind(2, sender)
            .Bind(3, FormatDateTimeIso(Now()))
            .Bind(4, msg.Text())
            .Execute();
    });
}

void TPeerRouter::HandleRelayConnection(TTcpClient& conn) {
    const std::string peer = conn.PeerAddress();
    std::string line;
    while (conn.ReadLine(line, kRelayIdleMs, kMaxLine) == TReadResult::rrLine) {
        if (line == "QUIT")
            break;
        if (line.compare(0, kMessageMarker.size(), kMessageMarker) != 0)
            continue;
        TCVComMsg msg;
        msg.FromText(line);
        // The relay has no login of its own: a record is taken only from the address that the
        // named sender is logged in from.
        const auto session =
            msg.Sender().ID > 0 ? FComm.FindSession(static_cast<uint32_t>(msg.Sender().ID)) : nullptr;
        if (!session || session->LoggedOff() || session->PeerAddress() != peer) {
            ServiceLog("relay", "record from " + peer + " for a sender not logged in there; dropped");
            continue;
        }
        Route(session->Number(), line);
    }
}
