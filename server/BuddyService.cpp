/*
 * Serves buddy-list requests from logged-in sessions and pushes presence changes to their
 * watchers. Install registers one member per request type with the comm server and chains
 * NotifyWatchers onto its presence callback. Each handler reads fields from the request stream,
 * checks any claimed number against the session's own, works on the contacts, groups, ignores,
 * offline-message and account tables through FDb.WithDb, and sends a reply made of numbered
 * fields. One visibility rule is shared by several handlers: a user's status and addresses reach a
 * viewer only when the user lists the viewer and does not ignore it (Authorised, Authorising), and
 * an invisible user shows as offline to others (ShownStatus).
 */
#include "server/BuddyService.h"

#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "server/CommServer.h"
#include "server/OfflineStore.h"
#include "server/ServiceDb.h"
#include "server/ServiceLog.h"

#include <algorithm>
#include <set>

namespace {
// Upper bound for the entries Search writes; the client's MR value is clamped into 0..100.
constexpr int kMaxSearchResults = 100;
// Group names and contact nicknames are cut to this many bytes before they are stored or sent.
constexpr size_t kMaxName = 255;

using TValues = std::vector<std::pair<std::string, std::string>>;

std::string Num(int64_t n) {
    return std::to_string(n);
}

// Counts bytes; a string of max bytes or fewer comes back unchanged.
std::string Cut(const std::string& s, size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

// A LIKE pattern that matches text anywhere, with the client's wildcards taken literally.
std::string ContainsPattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

// Splits on commas and trims each piece. Pieces that read as 0, including any that fall back to
// the default 0, are dropped, and duplicates merge in the set. For example, " 5, x,7,5" gives {5,
// 7}.
std::set<int64_t> ParseIdList(const std::string& text) {
    std::set<int64_t> out;
    for (const std::string& piece : SplitText(text, ",")) {
        const int64_t n = StrToInt64Def(Trim(piece), 0);
        if (n != 0)
            out.insert(n);
    }
    return out;
}

// Comma-separated with no trailing comma: {3, 9} gives "3,9"; an empty vector gives "".
std::string JoinIds(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids)
        out += (out.empty() ? "" : ",") + Num(id);
    return out;
}
} // namespace

// The relay host and port are what ContactData reports to clients as SIP and SPO.
TBuddyService::TBuddyService(TServiceDb& db, TCommServer& comm, std::string relayHost, uint16_t relayPort)
    : FDb(db), FComm(comm), FRelayHost(std::move(relayHost)), FRelayPort(relayPort) {}

// Only replies built after this call carry the new relay values.
void TBuddyService::SetRelay(std::string host, uint16_t port) {
    FRelayHost = std::move(host);
    FRelayPort = port;
}

// Ignore/Unignore and AddContact/ChangeContact share one member each and are told apart by the
// bool passed in. The handlers run only for requests that arrive after this registration.
void TBuddyService::Install() {
    using R = const TCvComRequest&;
    using S = TCommSession&;
    FComm.RegisterHandler(TRequestType::ContactData, [this](S s, R r) { ContactData(s, r); });
    FComm.RegisterHandler(TRequestType::StatusPoll, [this](S s, R r) { StatusPoll(s, r); });
    FComm.RegisterHandler(TRequestType::SenderContacts, [this](S s, R r) { SenderContacts(s, r); });
    FComm.RegisterHandler(TRequestType::ContactList, [this](S s, R r) { ContactList(s, r); });
    FComm.RegisterHandler(TRequestType::BlockLists, [this](S s, R r) { BlockLists(s, r); });
    FComm.RegisterHandler(TRequestType::Ignore, [this](S s, R r) { Ignore(s, r, true); });
    FComm.RegisterHandler(TRequestType::Unignore, [this](S s, R r) { Ignore(s, r, false); });
    FComm.RegisterHandler(TRequestType::OfflineMessages, [this](S s, R r) { OfflineMessages(s, r); });
    FComm.RegisterHandler(TRequestType::DeleteOfflineMessages, [this](S s, R r) { DeleteOffline(s, r); });
    FComm.RegisterHandler(TRequestType::StoreOfflineMessage, [this](S s, R r) { StoreOffline(s, r); });
    FComm.RegisterHandler(TRequestType::AddContact, [this](S s, R r) { SaveContact(s, r, true); });
    FComm.RegisterHandler(TRequestType::ChangeContact, [this](S s, R r) { SaveContact(s, r, false); });
    FComm.RegisterHandler(TRequestType::DeleteContact, [this](S s, R r) { DeleteContact(s, r); });
    FComm.RegisterHandler(TRequestType::AddGroup, [this](S s, R r) { AddGroup(s, r); });
    FComm.RegisterHandler(TRequestType::ChangeGroup, [this](S s, R r) { UpdateGroup(s, r); });
    FComm.RegisterHandler(TRequestType::DeleteGroup, [this](S s, R r) { DeleteGroup(s, r); });
    FComm.RegisterHandler(TRequestType::SearchUsers, [this](S s, R r) { Search(s, r); });
    // The callback installed before this one is captured by value and still runs first, so other
    // presence observers keep working; watchers are notified after it.
    auto previous = FComm.OnPresenceChanged;
    FComm.OnPresenceChanged = [this, previous](TCommSession& s) {
        if (previous)
            previous(s);
        NotifyWatchers(s);
    };
}

// Returns 0 when there is no session, the session is logged off, or its presence has not been
// announced yet. Otherwise it returns the raw status, invisible included; the away message is
// written only in that case.
int TBuddyService::LiveStatus(uint32_t number, std::string* awayMessage) {
    const auto session = FComm.FindSession(number);
    if (!session || session->LoggedOff())
        return 0;
    const TCommSession::TPresence p = session->Presence();
    if (!p.Announced)
        return 0;
    if (awayMessage)
        *awayMessage = p.AwayMessage;
    return p.Status;
}

// True when number's own list holds viewer and number does not ignore viewer; a user is always
// authorised to see itself. Both statements are prepared before either is stepped.
bool TBuddyService::Authorised(uint32_t number, uint32_t viewer) {
    if (number == viewer)
        return true;
    return FDb.WithDb([&](TSqlConnection* db) {
        TStatement listed(db, "SELECT 1 FROM contacts WHERE owner = ? AND contact = ?");
        listed.Bind(1, number).Bind(2, viewer);
        TStatement ignored(db, "SELECT 1 FROM ignores WHERE owner = ? AND ignored = ?");
        ignored.Bind(1, number).Bind(2, viewer);
        return listed.Step() && !ignored.Step();
    });
}

// The batch form of Authorised: the set holds every owner that lists viewer without ignoring it,
// so one query serves a whole list of contacts instead of two queries per contact.
std::set<int64_t> TBuddyService::Authorising(uint32_t viewer) {
    return FDb.WithDb([&](TSqlConnection* db) {
        std::set<int64_t> out;
        TStatement st(db, "SELECT owner FROM contacts WHERE contact = ? AND owner NOT IN "
                          "(SELECT owner FROM ignores WHERE ignored = ?)");
        st.Bind(1, viewer).Bind(2, viewer);
        while (st.Step())
            out.insert(st.Int(0));
        return out;
    });
}

// Applies authorisation first, then the invisible rule. The viewer still sees its own invisible
// status. awayMessage is left untouched when either rule hides the user.
int TBuddyService::ShownStatus(uint32_t viewer, uint32_t number, bool authorised, std::string* awayMessage) {
    if (!authorised)
        return 0;
    std::string away;
    const int status = LiveStatus(number, &away);
    // An invisible user is offline to everyone else.
    if (status == kInvisible && viewer != number)
        return 0;
    if (awayMessage)
        *awayMessage = away;
    return status;
}

// Prefers a group marked main and then the lowest id, so an owner with groups but no main one gets
// its oldest group. Only an owner with no group at all gets a new main group named 'Contacts', and
// that new row's id is returned.
int64_t TBuddyService::MainGroup(uint32_t owner) {
    return FDb.WithDb([&](TSqlConnection* db) -> int64_t {
        TStatement find(db, "SELECT id FROM groups WHERE owner = ? ORDER BY is_main DESC, id LIMIT 1");
        find.Bind(1, owner);
        if (find.Step())
            return find.Int(0);
        TStatement create(db, "INSERT INTO groups (owner, name, is_main) VALUES (?, 'Contacts', 1)");
        create.Bind(1, owner).Execute();
        return db->LastInsertId();
    });
}

// --- ContactData: one contact's data ------------------------------------------------------------

void TBuddyService::ContactData(TCommSession& s, const TCvComRequest& r) {
    // An id of 0, a negative id or one above the 32-bit range ends the request with no reply at
    // all.
    const int64_t id = StrToInt64Def(r.Stream().ReadString("ID", "0"), 0);
    if (id <= 0 || id > UINT32_MAX)
        return;
    const uint32_t number = static_cast<uint32_t>(id);
    // Addresses, ports and status go only to users this one lists itself and does not ignore.
    const auto session = FComm.FindSession(number);
    std::string away;
    // The contact's own list and ignores decide, so the asker's list plays no part here.
    const int status = ShownStatus(s.Number(), number, Authorised(number, s.Number()), &away);
    // Hidden, offline or session-less contacts get only the ID, OS 0 and an empty AM, so no
    // address or port leaks out.
    if (status == 0 || !session) {
        s.Send(MakeReply(TRequestType::ContactData, {{"ID", Num(number)}, {"OS", "0"}, {"AM", ""}}));
        return;
    }
    const TCommSession::TPresence p = session->Presence();
    // CIP is the address the server sees the session's peer at, LIP the local address the client
    // reported; SIP/SPO point to the relay.
    s.Send(MakeReply(TRequestType::ContactData, {{"ID", Num(number)},
                                                 {"CIP", session->PeerAddress()},
                                                 {"LIP", p.LocalIP},
                                                 {"SIP", FRelayHost},
                                                 {"SPO", Num(FRelayPort)},
                                                 {"CPO", Num(p.ClientPort)},
                                                 {"APO", Num(p.AudioPort)},
                                                 {"VPO", Num(p.CamPort)},
                                                 {"VER", p.Version},
                                                 {"OS", Num(status)},
                                                 {"AM", away},
                                                 {"bFW", p.BehindFirewall ? "1" : "0"},
                                                 {"CY", Num(p.ClientType)}}));
}

// --- StatusPoll: the status of every listed contact that is online ------------------------------

void TBuddyService::StatusPoll(TCommSession& s, const TCvComRequest&) {
    // The caller's own contacts, minus those that ignore the caller. Authorising below also drops
    // contacts that do not list the caller back, so only mutual, unignored listings report a
    // status.
    const std::vector<int64_t> contacts = FDb.WithDb([&](TSqlConnection* db) {
        std::vector<int64_t> out;
        TStatement st(db, "SELECT contact FROM contacts WHERE owner = ? AND contact NOT IN "
                          "(SELECT owner FROM ignores WHERE ignored = ?)");
        st.Bind(1, s.Number()).Bind(2, s.Number());
        while (st.Step())
            out.push_back(st.Int(0));
        return out;
    });
    const std::set<int64_t> authorising = Authorising(s.Number());
    TCvComRequest reply;
    int count = 0;
    for (int64_t contact : contacts) {
        // Numbers of 0 or below cannot be looked up as sessions, so they are skipped.
        if (contact <= 0)
            continue;
        std::string away;
        const int status =
            ShownStatus(s.Number(), static_cast<uint32_t>(contact), authorising.count(contact) > 0, &away);
        // Only nonzero statuses are written, so the indexes stay dense: contacts with statuses 1,
        // 0 and 2 become UI_0 and UI_1, and COUNT is 2.
        if (status == 0)
            continue;
        const std::string i = Num(count++);
        reply.Stream().WriteString("UI_" + i, Num(contact));
        reply.Stream().WriteString("OS_" + i, Num(status));
        reply.Stream().WriteString("AM_" + i, away);
    }
    // COUNT has to come before the entries but is known only after the loop, so the header is
    // built on its own and the entries are appended to its text.
    TCvComRequest head;
    head.SetRequestType(TRequestType::StatusPoll);
    head.Stream().WriteInteger("COUNT", count);
    s.Send(head.ToText() + reply.Stream().Text());
}

// --- SenderContacts: pay-chat senders on offer --------------------------------------------------

void TBuddyService::SenderContacts(TCommSession& s, const TCvComRequest& r) {
    // FILTER holds the numbers the client already has; they are left out of the reply.
    const std::set<int64_t> listed = ParseIdList(r.Stream().ReadString("FILTER", ""));
    TCvComRequest reply;
    reply.SetRequestType(TRequestType::SenderContacts);
    int count = 0;
    std::string items;
    // The lambda's 0 is only its return value; the rows leave through items and count.
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db,
                      "SELECT number, nickname FROM sender_contacts WHERE online = 1 ORDER BY number DESC");
        TCvComRequest list;
        while (st.Step()) {
            if (listed.count(st.Int(0)))
                continue;
            const std::string i = Num(count++);
            list.Stream().WriteString("UI_" + i, Num(st.Int(0)));
            list.Stream().WriteString("UN_" + i, st.Text(1));
        }
        items = list.Stream().Text();
        return 0;
    });
    // Same layout as StatusPoll: a header with COUNT, then the numbered entries.
    reply.Stream().WriteInteger("COUNT", count);
    s.Send(reply.ToText() + items);
}

// --- ContactList --------------------------------------------------------------------------------

void TBuddyService::ContactList(TCommSession& s, const TCvComRequest&) {
    // Called for its side effect: it creates the main group when the owner has none, so the group
    // list below is never empty.
    MainGroup(s.Number()); // a list always has its main group
    TCvComRequest groups, contacts;
    int groupCount = 0, contactCount = 0;
    // Contact rows are buffered and statuses worked out only after the database call returns.
    struct TRow {
        int64_t Contact, Group, Color, Wc, Aa, Ch, Ca, Vi;
        std::string Nickname;
    };
    std::vector<TRow> rows;
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement g(db, "SELECT id, name, is_main FROM groups WHERE owner = ? ORDER BY id");
        g.Bind(1, s.Number());
        while (g.Step()) {
            const std::string i = Num(groupCount++);
            groups.Stream().WriteString("GI_" + i, Num(g.Int(0)));
            groups.Stream().WriteString("GN_" + i, Cut(g.Text(1), kMaxName));
            groups.Stream().WriteString("GR_" + i, g.Int(2) ? "1" : "0");
        }
        TStatement c(db, "SELECT contact, group_id, color, wc, aa, ch, ca, vi, nickname FROM contacts "
                         "WHERE owner = ? ORDER BY rowid");
        c.Bind(1, s.Number());
        while (c.Step())
            rows.push_back(
                {c.Int(0), c.Int(1), c.Int(2), c.Int(3), c.Int(4), c.Int(5), c.Int(6), c.Int(7), c.Text(8)});
        return 0;
    });
    const std::set<int64_t> authorising = Authorising(s.Number());
    for (const TRow& row : rows) {
        std::string away;
        // Rows with a number of 0 or below are still listed, with status 0 and an empty away
        // message.
        const int status = row.Contact > 0 ? ShownStatus(s.Number(), static_cast<uint32_t>(row.Contact),
                                                         authorising.count(row.Contact) > 0, &away)
                                           : 0;
        const std::string i = Num(contactCount++);
        // Five flag digits in the order wc, aa, ch, ca, vi, padded with three zeros: wc off and
        // the rest on gives "01111000".
        const std::string flags = std::string(row.Wc ? "1" : "0") + (row.Aa ? "1" : "0") +
                                  (row.Ch ? "1" : "0") + (row.Ca ? "1" : "0") + (row.Vi ? "1" : "0") + "000";
        contacts.Stream().WriteString("CI_" + i, Num(row.Contact));
        contacts.Stream().WriteString("CS_" + i, Num(status));
        contacts.Stream().WriteString("AM_" + i, away);
        contacts.Stream().WriteString("CG_" + i, Num(row.Group));
        contacts.Stream().WriteString("CN_" + i, row.Nickname);
        contacts.Stream().WriteString("CC_" + i, Num(row.Color));
        contacts.Stream().WriteString("CF_" + i, flags);
    }
    TCvComRequest reply;
    reply.SetRequestType(TRequestType::ContactList);
    reply.Stream().WriteInteger("GroupCount", groupCount);
    // Record layout: a header with GroupCount, the group entries, a stream holding ConCount, then
    // the contact entries.
    std::string text = reply.ToText() + groups.Stream().Text();
    TCvComStream count;
    count.WriteInteger("ConCount", contactCount);
    text += count.Text() + contacts.Stream().Text();
    s.Send(text);
    // Foreign-network contacts follow as separate records after the main list.
    ForeignContacts(s);
}

// --- ForeignContacts (from the service): contacts of a foreign network --------------------------

void TBuddyService::ForeignContacts(TCommSession& s) {
    // Networks 2 and 3, the same two values AddForeignContact accepts; the record's number field
    // carries the network.
    for (int network : {2, 3}) {
        TCvComRequest reply;
        reply.SetNumber(static_cast<uint32_t>(network));
        reply.SetRequestType(TRequestType::ForeignContacts);
        TCvComStream items;
        int count = 0;
        FDb.WithDb([&](TSqlConnection* db) {
            TStatement st(db, "SELECT ident, group_number, item_number, group_id, nickname, color "
                              "FROM foreign_contacts WHERE owner = ? AND network = ? ORDER BY rowid");
            st.Bind(1, s.Number()).Bind(2, network);
            while (st.Step()) {
                const std::string i = Num(count++);
                items.WriteString("ID_" + i, st.Text(0));
                items.WriteString("IG_" + i, Num(st.Int(1)));
                items.WriteString("II_" + i, Num(st.Int(2)));
                items.WriteString("GI_" + i, Num(st.Int(3)));
                items.WriteString("NA_" + i, st.Text(4));
                items.WriteString("CC_" + i, Num(st.Int(5)));
            }
            return 0;
        });
        // A network with no entries sends no record at all.
        if (count == 0)
            continue;
        reply.Stream().WriteInteger("ConCount", count);
        s.Send(reply.ToText() + items.Text());
    }
}

// --- BlockLists, Ignore, Unignore ---------------------------------------------------------------

void TBuddyService::BlockLists(TCommSession& s, const TCvComRequest&) {
    // mine holds whom the caller ignores; others holds who ignores the caller; both are sorted by
    // number.
    std::vector<int64_t> mine, others;
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement a(db, "SELECT ignored FROM ignores WHERE owner = ? ORDER BY ignored");
        a.Bind(1, s.Number());
        while (a.Step())
            mine.push_back(a.Int(0));
        TStatement b(db, "SELECT owner FROM ignores WHERE ignored = ? ORDER BY owner");
        b.Bind(1, s.Number());
        while (b.Step())
            others.push_back(b.Int(0));
        return 0;
    });
    // For example, a caller ignoring 4 and 9 and ignored by nobody gets myBL "4,9" and inBL "".
    s.Send(MakeReply(TRequestType::BlockLists, {{"myBL", JoinIds(mine)}, {"inBL", JoinIds(others)}}));
}

void TBuddyService::Ignore(TCommSession& s, const TCvComRequest& r, bool on) {
    const int64_t other = StrToInt64Def(r.Stream().ReadString("IGNOREID", "0"), 0);
    // A missing id and the caller's own number are dropped silently; neither branch sends a reply.
    if (other == 0 || other == s.Number())
        return;
    FDb.WithDb([&](TSqlConnection* db) {
        // OR IGNORE makes an insert that breaks a table constraint a no-op instead of an error;
        // deleting a pair that is not stored changes nothing.
        TStatement st(db, on ? "INSERT OR IGNORE INTO ignores (owner, ignored) VALUES (?, ?)"
                             : "DELETE FROM ignores WHERE owner = ? AND ignored = ?");
        return st.Bind(1, s.Number()).Bind(2, other).Execute();
    });
}

// --- OfflineMessages, DeleteOfflineMessages, StoreOfflineMessage --------------------------------

void TBuddyService::OfflineMessages(TCommSession& s, const TCvComRequest&) {
    // Several replies when there is much: each stays below what the client joins into one record.
    for (const std::string& reply : OfflineReplies(FDb, s.Number()))
        s.Send(reply);
}

// No reply is sent. Ids come as a set, so a repeated id is deleted only once.
void TBuddyService::DeleteOffline(TCommSession& s, const TCvComRequest& r) {
    const std::set<int64_t> ids = ParseIdList(r.Stream().ReadString("IDS", ""));
    FDb.WithDb([&](TSqlConnection* db) {
        for (int64_t id : ids) {
            // Only the receiver's own messages: a client cannot delete anyone else's.
            TStatement st(db, "DELETE FROM offline_messages WHERE id = ? AND to_number = ?");
            st.Bind(1, id).Bind(2, s.Number()).Execute();
        }
        return 0;
    });
}

void TBuddyService::StoreOffline(TCommSession& s, const TCvComRequest& r) {
    // Both numbers arrive as strings; a missing or unreadable field gives 0, which the checks
    // below reject.
    const int64_t from = StrToInt64Def(r.Stream().ReadString("FromID", "0"), 0);
    const int64_t to = StrToInt64Def(r.Stream().ReadString("ToID", "0"), 0);
    const std::string text = r.Stream().ReadText("Txt", "");
    // A client may store messages only under its own number; any other sender number is logged and
    // refused.
    if (from != s.Number()) {
        ServiceLog("buddy",
                   "#" + Num(s.Number()) + " tried to store a message as #" + Num(from) + "; refused");
        return;
    }
    // A receiver out of range, empty text or an unknown account drops the message without a reply
    // or log entry.
    if (to <= 0 || to > UINT32_MAX || text.empty() || !FDb.FindAccount(static_cast<uint32_t>(to)))
        return;
    // A receiver that ignores the sender never gets the text, and the sender is not told.
    const bool ignored = FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db, "SELECT 1 FROM ignores WHERE owner = ? AND ignored = ?");
        st.Bind(1, to).Bind(2, from);
        return st.Step();
    });
    if (ignored)
        return;
    // The sender may see the receiver offline while it is online (it hides from the sender, or
    // the sender's view is older than its login): the text goes to it now instead of waiting for
    // its next login.
    if (const auto target = FComm.FindSession(static_cast<uint32_t>(to)); target && !target->LoggedOff()) {
        // Sent as chat text that carries the sender's session nickname.
        TCVComMsg msg;
        msg.Sender().ID = static_cast<int32_t>(s.Number());
        msg.Sender().Name = s.Nickname();
        msg.Receiver().ID = static_cast<int32_t>(to);
        msg.SetMsgType(TPeerMsg::ChatText);
        msg.SetText(text);
        // When the live send fails, control falls through and the text is stored offline instead.
        if (target->Send(msg.ToText()))
            return;
    }
    // A refusal is logged with its reason; any result other than orTooLong is reported as "quota".
    const TOfflineResult result = StoreOfflineMessage(FDb, static_cast<uint32_t>(to), s.Number(), text);
    if (result != TOfflineResult::orStored)
        ServiceLog("buddy", "#" + Num(s.Number()) + " offline message for #" + Num(to) + " refused (" +
                                (result == TOfflineResult::orTooLong ? "too long" : "quota") + ")");
}

// --- AddContact to DeleteGroup: editing the list ------------------------------------------------

void TBuddyService::SaveContact(TCommSession& s, const TCvComRequest& r, bool add) {
    const TCvComStream& v = r.Stream();
    // The claimed UI must be the caller's own number, so nobody can edit another user's list.
    if (StrToInt64Def(v.ReadString("UI", "0"), 0) != s.Number())
        return;
    const int64_t contact = StrToInt64Def(v.ReadString("CI", "0"), 0);
    // A contact of 0 or the caller itself is refused. Negative numbers are stored but never
    // trigger NotifyAdded.
    if (contact == 0 || contact == s.Number())
        return;
    int64_t group = StrToInt64Def(v.ReadString("GI", "0"), 0);
    // A group that does not exist or belongs to someone else is replaced by the caller's main
    // group.
    const bool ownGroup = FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db, "SELECT 1 FROM groups WHERE id = ? AND owner = ?");
        st.Bind(1, group).Bind(2, s.Number());
        return st.Step();
    });
    if (!ownGroup)
        group = MainGroup(s.Number());
    bool inserted = false;
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement exists(db, "SELECT 1 FROM contacts WHERE owner = ? AND contact = ?");
        exists.Bind(1, s.Number()).Bind(2, contact);
        const bool had = exists.Step();
        // A change for a contact not on the list does nothing, while an add for one already there
        // replaces it.
        if (!had && !add)
            return 0;
        // REPLACE rewrites every column, so fields missing from the request take these defaults:
        // nickname empty, colour 0, wc off, aa/ch/ca/vi on.
        TStatement st(db,
                      "INSERT OR REPLACE INTO contacts (owner, contact, group_id, nickname, color, wc, aa, "
                      "ch, ca, vi) VALUES (?,?,?,?,?,?,?,?,?,?)");
        st.Bind(1, s.Number()).Bind(2, contact).Bind(3, group).Bind(4, Cut(v.ReadText("NA", ""), kMaxName));
        st.Bind(5, v.ReadInteger("CC", 0)).Bind(6, v.ReadInteger("WC", 0) ? 1 : 0);
        st.Bind(7, v.ReadInteger("AA", 1) ? 1 : 0).Bind(8, v.ReadInteger("CH", 1) ? 1 : 0);
        st.Bind(9, v.ReadInteger("CA", 1) ? 1 : 0).Bind(10, v.ReadInteger("VI", 1) ? 1 : 0);
        // True only for new rows, so changing an existing contact notifies nobody.
        inserted = st.Execute() && !had;
        return 0;
    });
    if (inserted && contact > 0)
        NotifyAdded(s.Number(), static_cast<uint32_t>(contact));
}

// No reply. Deleting a contact not on the list is a no-op, and a missing CI reads as 0.
void TBuddyService::DeleteContact(TCommSession& s, const TCvComRequest& r) {
    if (StrToInt64Def(r.Stream().ReadString("UI", "0"), 0) != s.Number())
        return;
    const int64_t contact = StrToInt64Def(r.Stream().ReadString("CI", "0"), 0);
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db, "DELETE FROM contacts WHERE owner = ? AND contact = ?");
        return st.Bind(1, s.Number()).Bind(2, contact).Execute();
    });
}

// A reply is always sent: R is the new group id, or 0 when UI is not the caller, the name is
// blank, or the insert fails.
void TBuddyService::AddGroup(TCommSession& s, const TCvComRequest& r) {
    const std::string name = Cut(r.Stream().ReadText("NA", ""), kMaxName);
    int64_t id = 0;
    if (StrToInt64Def(r.Stream().ReadString("UI", "0"), 0) == s.Number() && !Trim(name).empty()) {
        id = FDb.WithDb([&](TSqlConnection* db) -> int64_t {
            // RO sets is_main, so an owner can hold several main groups; MainGroup then picks the
            // lowest id among them.
            TStatement st(db, "INSERT INTO groups (owner, name, is_main) VALUES (?, ?, ?)");
            if (!st.Bind(1, s.Number())
                     .Bind(2, name)
                     .Bind(3, r.Stream().ReadInteger("RO", 0) ? 1 : 0)
                     .Execute())
                return 0;
            return db->LastInsertId();
        });
    }
    s.Send(MakeReply(TRequestType::AddGroup, {{"R", Num(id)}}));
}

// No UI check and no reply; the owner clause in the UPDATE confines the change to the caller's
// groups, and a blank name is ignored.
void TBuddyService::UpdateGroup(TCommSession& s, const TCvComRequest& r) {
    const std::string name = Cut(r.Stream().ReadText("NA", ""), kMaxName);
    if (Trim(name).empty())
        return;
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db, "UPDATE groups SET name = ?, is_main = ? WHERE id = ? AND owner = ?");
        st.Bind(1, name).Bind(2, r.Stream().ReadInteger("RO", 0) ? 1 : 0);
        return st.Bind(3, r.Stream().ReadInteger("GI", 0)).Bind(4, s.Number()).Execute();
    });
}

// The group's contacts are deleted first, then the group. Deleting the main group is allowed; the
// next MainGroup call picks another group or creates 'Contacts'.
void TBuddyService::DeleteGroup(TCommSession& s, const TCvComRequest& r) {
    const int64_t group = r.Stream().ReadInteger("GI", 0);
    FDb.WithDb([&](TSqlConnection* db) {
        TStatement owned(db, "SELECT 1 FROM groups WHERE id = ? AND owner = ?");
        owned.Bind(1, group).Bind(2, s.Number());
        if (!owned.Step())
            return false;
        TStatement members(db, "DELETE FROM contacts WHERE owner = ? AND group_id = ?");
        members.Bind(1, s.Number()).Bind(2, group).Execute();
        TStatement st(db, "DELETE FROM groups WHERE id = ? AND owner = ?");
        return st.Bind(1, group).Bind(2, s.Number()).Execute();
    });
}

// --- SearchUsers --------------------------------------------------------------------------------

void TBuddyService::Search(TCommSession& s, const TCvComRequest& r) {
    const TCvComStream& v = r.Stream();
    // MR 500 becomes 100 and -3 becomes 0; with 0, COUNT is 0 but HITS still reports the matches.
    const int maxResults = std::clamp(v.ReadInteger("MR", kMaxSearchResults), 0, kMaxSearchResults);
    const int64_t number = StrToInt64Def(v.ReadString("UI", "0"), 0);
    const int sex = v.ReadInteger("SE", 0);
    const bool onlineOnly = v.ReadInteger("OO", 0) != 0;
    // Only verified, unlocked accounts can ever be found.
    std::string sql =
        "SELECT number, nickname, surname, first_name, city, postal_code, country, birthday, sex "
        "FROM accounts WHERE verified = 1 AND locked = 0";
    std::vector<std::string> texts;
    // Each non-blank text field adds one contains-match clause; texts keeps the same order as the
    // placeholders added.
    for (const auto& [field, column] :
         {std::pair{"NI", "nickname"}, std::pair{"PN", "first_name"}, std::pair{"SN", "surname"},
          std::pair{"ZI", "postal_code"}, std::pair{"CI", "city"}, std::pair{"CO", "country"}}) {
        const std::string value = Trim(v.ReadText(field, ""));
        if (value.empty())
            continue;
        sql += std::string(" AND ") + column + " LIKE ? ESCAPE '\\'";
        texts.push_back(ContainsPattern(value));
    }
    // UI and SE narrow the search only when they are positive; 0 or a missing field means any.
    if (number > 0)
        sql += " AND number = ?";
    if (sex > 0)
        sql += " AND sex = ?";
    sql += " ORDER BY number";
    struct THit {
        int64_t Number;
        std::string Nick, Surname, First, City, Zip, Country, Birthday;
        int64_t Sex;
        int Status;
    };
    std::vector<THit> hits;
    FDb.WithDb([&](TSqlConnection* db) {
        // Binding must follow the order the clauses were appended: text patterns, then number,
        // then sex.
        TStatement st(db, sql.c_str());
        int index = 1;
        for (const std::string& t : texts)
            st.Bind(index++, t);
        if (number > 0)
            st.Bind(index++, number);
        if (sex > 0)
            st.Bind(index++, sex);
        while (st.Step())
            hits.push_back({st.Int(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4), st.Text(5), st.Text(6),
                            st.Text(7), st.Int(8), 0});
        return 0;
    });
    std::vector<THit> found;
    const std::set<int64_t> authorising = Authorising(s.Number());
    // The online-only filter is applied after the query, on the status the caller may see, so HITS
    // counts only visible matches.
    for (THit& h : hits) {
        // The caller always sees itself, so searching for one's own number shows one's real
        // status, invisible included.
        const bool authorised = h.Number == s.Number() || authorising.count(h.Number) > 0;
        h.Status = ShownStatus(s.Number(), static_cast<uint32_t>(h.Number), authorised);
        if (!onlineOnly || h.Status > 0)
            found.push_back(std::move(h));
    }
    TCvComRequest reply;
    reply.SetRequestType(TRequestType::SearchUsers);
    // HITS is the full match count and COUNT the number of entries written: 250 matches with MR
    // 100 give HITS 250, COUNT 100.
    reply.Stream().WriteInteger("HITS", static_cast<int64_t>(found.size()));
    const int count = std::min<int>(maxResults, static_cast<int>(found.size()));
    reply.Stream().WriteInteger("COUNT", count);
    for (int n = 0; n < count; ++n) {
        const THit& h = found[static_cast<size_t>(n)];
        const std::string i = Num(n);
        reply.Stream().WriteString("UI_" + i, Num(h.Number));
        reply.Stream().WriteString("NI_" + i, h.Nick);
        reply.Stream().WriteString("SN_" + i, h.Surname);
        reply.Stream().WriteString("PN_" + i, h.First);
        reply.Stream().WriteString("CI_" + i, h.City);
        reply.Stream().WriteString("ZI_" + i, h.Zip);
        reply.Stream().WriteString("CO_" + i, h.Country);
        reply.Stream().WriteString("BD_" + i, h.Birthday);
        reply.Stream().WriteString("SE_" + i, Num(h.Sex));
        reply.Stream().WriteString("OS_" + i, Num(h.Status));
    }
    s.Send(reply.ToText());
}

// --- presence and additions pushed by the service -----------------------------------------------

void TBuddyService::NotifyWatchers(TCommSession& s) {
    // What the others see: offline while logged off or invisible.
    TCommSession::TPresence p = s.Presence();
    // Logged off, not yet announced and invisible all show as 0.
    const int shown = s.LoggedOff() || !p.Announced || p.Status == kInvisible ? 0 : p.Status;
    // Shown holds the last value watchers were told, so comparing it with the new one shows what
    // changed.
    const int before = p.Shown;
    // From hidden to hidden nothing is sent, so going invisible while already offline to others
    // tells nobody anything.
    if (shown == 0 && before == 0)
        return; // an invisible user's comings and goings are nobody's business
    p.Shown = shown;
    // The new shown value is stored only for a live session; a logged-off session is not updated.
    if (!s.LoggedOff())
        s.SetPresence(p);
    const std::vector<int64_t> watchers = FDb.WithDb([&](TSqlConnection* db) {
        std::vector<int64_t> out;
        // Only users this one lists itself and does not ignore are told about it.
        TStatement st(db, "SELECT owner FROM contacts WHERE contact = ? AND owner IN "
                          "(SELECT contact FROM contacts WHERE owner = ?) AND owner NOT IN "
                          "(SELECT ignored FROM ignores WHERE owner = ?)");
        st.Bind(1, s.Number()).Bind(2, s.Number()).Bind(3, s.Number());
        while (st.Step())
            out.push_back(st.Int(0));
        return out;
    });
    const auto account = FDb.FindAccount(s.Number());
    // 3 when the user came or went, 5 when an online user changed its status.
    const bool statusOnly = shown != 0 && before != 0;
    for (int64_t watcher : watchers) {
        const auto target = FComm.FindSession(static_cast<uint32_t>(watcher));
        if (!target || target->LoggedOff())
            continue;
        TCVComMsg msg;
        msg.Sender().ID = static_cast<int32_t>(s.Number());
        msg.Sender().Name = account ? account->Nickname : "";
        msg.Receiver().ID = static_cast<int32_t>(watcher);
        msg.SetMsgType(statusOnly ? TPeerMsg::ContactStatusChanged : TPeerMsg::ContactChanged);
        target->Send(msg.ToText());
    }
}

void TBuddyService::NotifyAdded(uint32_t owner, uint32_t contact) {
    if (!FDb.FindAccount(contact))
        return;
    // The added user is told, unless it ignores the adder; its own list stays as it is: the adder
    // gets into it only when the user adds it.
    const bool tell = FDb.WithDb([&](TSqlConnection* db) {
        TStatement listed(db, "SELECT 1 FROM contacts WHERE owner = ? AND contact = ?");
        listed.Bind(1, contact).Bind(2, owner);
        TStatement ignored(db, "SELECT 1 FROM ignores WHERE owner = ? AND ignored = ?");
        ignored.Bind(1, contact).Bind(2, owner);
        return !listed.Step() && !ignored.Step();
    });
    if (!tell)
        return;
    const auto account = FDb.FindAccount(owner);
    const std::string nick = account ? account->Nickname : Num(owner);
    // Sent only to a live session; an offline user is not told later.
    if (const auto target = FComm.FindSession(contact); target && !target->LoggedOff())
        target->Send(
            MakeReply(TRequestType::AddedByServer, {{"COUNT", "1"},
                                                    {"I_0", Num(owner)},
                                                    {"N_0", nick},
                                                    {"S_0", Num(ShownStatus(contact, owner, true))}}));
}

// Adds without any ownership check or notification. Both accounts must exist and differ, and the
// nickname comes from the contact's account.
bool TBuddyService::AddContact(uint32_t owner, uint32_t contact, const std::string& groupName) {
    const auto other = FDb.FindAccount(contact);
    if (!other || !FDb.FindAccount(owner) || owner == contact)
        return false;
    int64_t group = 0;
    if (groupName.empty()) {
        group = MainGroup(owner);
    } else {
        // Finds the owner's group with exactly this name, or creates it as a non-main group.
        group = FDb.WithDb([&](TSqlConnection* db) -> int64_t {
            TStatement find(db, "SELECT id FROM groups WHERE owner = ? AND name = ?");
            find.Bind(1, owner).Bind(2, groupName);
            if (find.Step())
                return find.Int(0);
            TStatement create(db, "INSERT INTO groups (owner, name, is_main) VALUES (?, ?, 0)");
            create.Bind(1, owner).Bind(2, groupName).Execute();
            return db->LastInsertId();
        });
    }
    // REPLACE writes only the four listed columns, so values set earlier through SaveContact are
    // not carried over.
    return FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(
            db, "INSERT OR REPLACE INTO contacts (owner, contact, group_id, nickname) VALUES (?,?,?,?)");
        return st.Bind(1, owner).Bind(2, contact).Bind(3, group).Bind(4, other->Nickname).Execute();
    });
}

bool TBuddyService::AddForeignContact(uint32_t owner, int network, const std::string& ident,
                                      const std::string& nickname) {
    // Only networks 2 and 3, the ones ForeignContacts sends, are accepted; an empty ident is
    // refused.
    if ((network != 2 && network != 3) || ident.empty())
        return false;
    return FDb.WithDb([&](TSqlConnection* db) {
        TStatement st(db, "INSERT OR REPLACE INTO foreign_contacts (owner, network, ident, nickname) "
                          "VALUES (?, ?, ?, ?)");
        return st.Bind(1, owner)
            .Bind(2, network)
            .Bind(3, ident)
            .Bind(4, nickname.empty() ? ident : nickname)
            .Execute();
    });
}
