/*
 * Queues game events as rows of the game_events table and hands them on from a background thread.
 * QueueGameEvent checks the text and the account, then inserts a row stamped with the current
 * time. Start runs a thread that calls Sweep and then waits QueuePollMs, or until Stop wakes it.
 * Sweep reads up to kSweepBatch rows, lowest id first, and deletes each one before handling it. It
 * sends the event to a logged-in session, or else stores it as an offline message with its queued
 * time.
 */
#include "server/GameEvents.h"

#include "net/CvComMsg.h"
#include "platform/DateTime.h"
#include "platform/TextCodec.h"
#include "server/CommServer.h"
#include "server/OfflineStore.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

#include <vector>

namespace {
constexpr size_t kMaxEventText = 4096;
constexpr int kSweepBatch = 200;
} // namespace

// The kind is the text up to the first "|", or all of it when there is none. "3|a|b" gives 3 and
// passes, while "|a" or "x|a" gives the default 0 and is refused.
bool QueueGameEvent(TServiceDb& db, uint32_t to, const std::string& text, std::string& error) {
    const size_t bar = text.find('|');
    if (text.empty() || text.size() > kMaxEventText || text.find_first_of("\r\n") != std::string::npos ||
        StrToIntDef(text.substr(0, bar), 0) <= 0) {
        error =
            "an event is its fields joined by \"|\", the kind (a number above 0) first, on one line of at "
            "most " +
            std::to_string(kMaxEventText) + " bytes";
        return false;
    }
    if (!db.FindAccount(to)) {
        error = "no account " + std::to_string(to);
        return false;
    }
    const bool ok = db.WithDb([&](TSqlConnection* sql) {
        TStatement st(sql, "INSERT INTO game_events (to_number, sent, text) VALUES (?, ?, ?)");
        return st.Bind(1, to).Bind(2, FormatDateTimeIso(Now())).Bind(3, text).Execute();
    });
    if (!ok)
        error = "the event could not be stored";
    return ok;
}

TGameEvents::TGameEvents(TServiceDb& db, TCommServer& comm) : FDb(db), FComm(comm) {}

TGameEvents::~TGameEvents() {
    Stop();
}

// Start must not run while a thread is still joinable: assigning to a joinable std::thread
// terminates the program.
void TGameEvents::Start() {
    FStop = false;
    FThread = std::thread([this] {
        std::unique_lock lock(FMutex);
        // The mutex is released around Sweep so Stop can set FStop during a sweep. The wait's
        // predicate then returns at once, and the loop ends after the current sweep.
        while (!FStop) {
            lock.unlock();
            Sweep();
            lock.lock();
            FWake.wait_for(lock, std::chrono::milliseconds(QueuePollMs), [this] { return FStop; });
        }
    });
}

// The flag is set under the mutex so the thread cannot miss it between its check and its wait. A
// second call, or a call without Start, only sets the flag, since the thread is no longer
// joinable.
void TGameEvents::Stop() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

// Returns the count of rows read, including rows another node deleted first. A result of 200 means
// more rows may be waiting for the next round.
int TGameEvents::Sweep() {
    struct TRow {
        int64_t Id;
        uint32_t To;
        std::string Sent, Text;
    };
    std::vector<TRow> rows;
    FDb.WithDb([&](TSqlConnection* sql) {
        TStatement st(sql, "SELECT id, to_number, sent, text FROM game_events ORDER BY id LIMIT ?");
        st.Bind(1, kSweepBatch);
        while (st.Step())
            rows.push_back({st.Int(0), static_cast<uint32_t>(st.Int(1)), st.Text(2), st.Text(3)});
        return 0;
    });
    for (const TRow& row : rows) {
        // Taken off the queue first: of two nodes sweeping one store, only one hands it on.
        const bool taken = FDb.WithDb([&](TSqlConnection* sql) {
            TStatement del(sql, "DELETE FROM game_events WHERE id = ? RETURNING id");
            del.Bind(1, row.Id);
            return del.Step();
        });
        if (!taken)
            continue;
        // A session that is logged off, or a Send that fails, falls through to the offline store.
        // Only a refusal there drops the event, and that is logged.
        const auto session = FComm.FindSession(row.To);
        if (session && !session->LoggedOff()) {
            TCVComMsg msg;
            msg.Sender().ID = 0;
            msg.Receiver().ID = static_cast<int32_t>(row.To);
            msg.SetMsgType(TPeerMsg::DarkArmadaEvent);
            msg.SetText(row.Text);
            if (session->Send(msg.ToText()))
                continue;
        }
        if (StoreOfflineMessage(FDb, row.To, 0, row.Text, {}, TPeerMsg::DarkArmadaEvent, row.Sent) !=
            TOfflineResult::orStored)
            ServiceLog("game", "event for #" + std::to_string(row.To) + " dropped (offline quota)");
    }
    return static_cast<int>(rows.size());
}
