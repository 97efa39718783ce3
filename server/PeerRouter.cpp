#include "server/PeerRouter.h"

#include "net/CvComMsg.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TextCodec.h"
#include "server/CommServer.h"
#include "server/GameEvents.h"
#include "server/InboundPacer.h"
#include "server/OfflineStore.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

#include <thread>

namespace {
constexpr int kRelayIdleMs = 60000;
constexpr int kRelayLoginMs = 10000;
constexpr size_t kLoginLineMax = 1024;
constexpr size_t kMaxLine = 163840;
const std::string kMessageMarker = "<0>[CV-MSG]</0>";
} // namespace

TPeerRouter::TPeerRouter(TServiceDb& db, TCommServer& comm) : FDb(db), FComm(comm) {}

void TPeerRouter::Install() {
    FComm.OnPeerMessage = [this](TCommSession& session, const std::string& line) {
        Route(session.Number(), session.Nickname(), line);
    };
}

bool TPeerRouter::Route(uint32_t sender, const std::string& senderName, const std::string& line) {
    if (!IsCompleteMessage(line))
        return false;
    TCVComMsg msg;
    msg.FromText(line);
    msg.Sender().ID = static_cast<int32_t>(sender);
    // The name shown with a record is the sender's account's, never what the record claims.
    msg.Sender().Name = senderName;
    const int32_t receiver = msg.Receiver().ID;
    // Game events are the service's own (see GameEvents); no user sends them.
    if (msg.Type() == TPeerMsg::DarkArmadaEvent)
        return false;
    if (receiver <= 0 || static_cast<uint32_t>(receiver) == sender)
        return false;
    const bool ignored = FDb.WithDb([&](TSqlConnection* db) {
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
    if (msg.Type() != TPeerMsg::ChatText || msg.Text().empty() ||
        !FDb.FindAccount(static_cast<uint32_t>(receiver)))
        return false;
    return StoreOfflineMessage(FDb, static_cast<uint32_t>(receiver), sender, msg.Text()) ==
           TOfflineResult::orStored;
}

void TPeerRouter::HandleRelayConnection(TTcpClient& conn) {
    const std::string peer = conn.PeerAddress();
    // The relay speaks only for a user who proves who it is, with the login line of the
    // communication server, and who has a session there; every record it carries is stamped with
    // that user, whatever its field 1 says.
    uint32_t number = 0;
    {
        TPreLoginGate::TTicket ticket = FComm.Gate().Enter(peer);
        std::string line;
        if (!ticket || conn.ReadLine(line, kRelayLoginMs, kLoginLineMax) != TReadResult::rrLine ||
            line.empty() || line[0] != '~')
            return;
        const std::vector<std::string> parts = SplitText(ScrambleText(line), "|");
        const int64_t parsed = parts.empty() ? 0 : StrToInt64Def(parts[0], 0);
        const std::string password = parts.size() > 1 ? parts[1] : std::string();
        if (parsed > 0 && parsed <= UINT32_MAX)
            number = static_cast<uint32_t>(parsed);
        const auto session = number ? FComm.FindSession(number) : nullptr;
        if (FComm.Guard().Check(number, password, peer, TLoginStage::lsOther) != TLoginCheck::lcOk ||
            !session || session->LoggedOff()) {
            conn.WriteLine("-4");
            ServiceLog("relay", "no logged-in user at " + peer + "; refused");
            return;
        }
        conn.WriteLine("1");
    }
    std::string line;
    TInboundPacer pacer; // as fast as the user's own connection, no faster
    while (conn.ReadLine(line, kRelayIdleMs, kMaxLine) == TReadResult::rrLine) {
        if (line == "QUIT")
            break;
        const auto session = FComm.FindSession(number);
        if (!session || session->LoggedOff())
            break; // the user's session ended: so does what speaks for it
        if (line.compare(0, kMessageMarker.size(), kMessageMarker) == 0)
            Route(number, session->Nickname(), line);
        std::this_thread::sleep_for(
            pacer.Take(line.size(), FComm.InboundBytesPerSecond.load(), FComm.InboundBurstBytes.load()));
    }
}
