/*
 * Turns one line read from the server connection, or handed over by a listener, into changes to
 * the client's lists and calls to its callbacks. Handle picks the kind by the leading marker: a
 * request reply is parsed into FRequest and sent by type through HandleRequest, a peer message
 * into FMessage and through HandleMessage. New contacts start without an owner and pass to
 * FClient.ReceiveContact or AddContact. Item counts from the line are clamped by ItemCount before
 * any loop. Status is read before and after an update under the list lock, and the matching event
 * is raised after the lock is gone.
 */
#include "net/CvHandleServerReply.h"

#include "net/CvClient.h"
#include "net/CvFileTransfer.h"
#include "net/CvSendMsgThread.h"
#include "net/CvStrTools.h"

#include "platform/CaughtError.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace {
const char* const kLogIn = "CLI <<-- SVR";
// A line that starts with this marker is a request reply and one that starts with the next is a
// peer message; Handle drops any other line without a word.
const char* const kRequestMarker = "<0>[CV-REQ]</0>";
const char* const kMessageMarker = "<0>[CV-MSG]</0>";
const char* const kErrorWhileLoading = "Error while loading";

// "PREFIX" followed by the index: the per-item value names.
std::string Item(const char* prefix, int32_t index) {
    // Builds the per-item value name, e.g. Item("UI_", 3) gives "UI_3"; the loops call it for
    // every index from 0 up to the clamped count minus 1.
    std::string name(prefix);
    name += std::to_string(index);
    return name;
}

bool HasCharOne(const std::string& s, size_t index) {
    // True only when the string reaches index and holds '1' there, so a short or missing flag
    // string clears a flag instead of reading past its end; e.g. "10110000" gives index 0 set, 2
    // set, 3 set and 4 clear.
    return index < s.size() && s[index] == '1';
}
} // namespace

// Keeps a reference to the client, so the client must outlive this handler; the line is moved in
// and later parsed by Handle.
TCvHandleServerReply::TCvHandleServerReply(TCvClient& client, std::string line)
    : FClient(client), FLine(std::move(line)) {}

void TCvHandleServerReply::Handle() {
    // Lines handed over by a listener are not logged here.
    if (!FFromListener)
        FClient.Log(kLogIn, FLine);
    if (FLine.starts_with(kRequestMarker)) {
        FRequest = std::make_unique<TCvComRequest>();
        FRequest->FromText(FLine);
        HandleRequest();
    } else if (FLine.starts_with(kMessageMarker)) {
        FMessage = std::make_unique<TCVComMsg>();
        FMessage->FromText(FLine);
        HandleMessage();
    }
}

int32_t TCvHandleServerReply::ItemCount(const char* name) const {
    // A missing count reads 0. The clamp turns a negative count into 0, so the loop does nothing,
    // and caps it at the line's length: COUNT=5000 in a 300-byte line yields 300, so the loop
    // stays near the line's own size.
    const int32_t count = FRequest->Stream().ReadInteger(name, 0);
    // An item takes more than one byte of the line, even with every value missing but its name.
    const auto most = static_cast<int32_t>(std::min<size_t>(FLine.size(), INT32_MAX));
    return std::clamp(count, 0, most);
}

std::unique_ptr<TCvContact> TCvHandleServerReply::NewContact() const {
    // The owner is set only as the contact goes into a list: a contact freed before that was
    // never announced, so its end is not announced either.
    return std::make_unique<TCvContact>(nullptr);
}

TCvHandleServerReply::TStatusEvent TCvHandleServerReply::StatusChangeEvent(TCvContactStatus oldStatus,
                                                                           TCvContactStatus newStatus) {
    // Online means csSenderOn or any later status in the enum. E.g. csOffline to csSenderOn gives
    // seOnline, one online status to another gives seStatusChanged, and equal statuses give
    // seNone.
    if (oldStatus == newStatus)
        return TStatusEvent::seNone;
    const bool wasOnline = oldStatus >= TCvContactStatus::csSenderOn;
    const bool isOnline = newStatus >= TCvContactStatus::csSenderOn;
    if (wasOnline == isOnline)
        return TStatusEvent::seStatusChanged;
    return wasOnline ? TStatusEvent::seOffline : TStatusEvent::seOnline;
}

// Unlike StatusChangeEvent, a poll treats csONInvisible like offline: online to csONInvisible
// gives seOffline, csONInvisible to an online status gives seOnline, and one hidden status to
// another gives only seStatusChanged.
TCvHandleServerReply::TStatusEvent TCvHandleServerReply::PollStatusEvent(TCvContactStatus oldStatus,
                                                                         TCvContactStatus newStatus) {
    if (oldStatus == newStatus)
        return TStatusEvent::seNone;
    const auto hidden = [](TCvContactStatus s) {
        return s < TCvContactStatus::csSenderOn || s == TCvContactStatus::csONInvisible;
    };
    if (hidden(oldStatus))
        return hidden(newStatus) ? TStatusEvent::seStatusChanged : TStatusEvent::seOnline;
    return newStatus == TCvContactStatus::csONInvisible ? TStatusEvent::seOffline
                                                        : TStatusEvent::seStatusChanged;
}

void TCvHandleServerReply::RaiseStatusEvent(TStatusEvent event, TCvContact& contact) {
    // Each event calls its callback only when one is set; seNone calls nothing.
    switch (event) {
    case TStatusEvent::seNone:
        break;
    case TStatusEvent::seStatusChanged:
        if (FClient.OnContactStatusChanged)
            FClient.OnContactStatusChanged(contact);
        break;
    case TStatusEvent::seOnline:
        if (FClient.OnContactOnline)
            FClient.OnContactOnline(contact);
        break;
    case TStatusEvent::seOffline:
        if (FClient.OnContactOffline)
            FClient.OnContactOffline(contact);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Request replies

void TCvHandleServerReply::HandleRequest() {
    // Any request type not listed here is ignored; an accepted status change is handled by
    // StatusAccepted.
    switch (FRequest->Type()) {
    case TRequestType::ContactData:
        ContactData();
        break;
    case TRequestType::StatusPoll:
        StatusPoll();
        break;
    case TRequestType::SenderContacts:
        SenderContacts();
        break;
    case TRequestType::ContactList:
        ContactList();
        break;
    case TRequestType::ChangeStatus:
        StatusAccepted();
        break;
    case TRequestType::BlockLists:
        BlockLists();
        break;
    case TRequestType::AddedByServer:
        AddedByServer();
        break;
    case TRequestType::OfflineMessages:
        OfflineMessages();
        break;
    case TRequestType::AddGroup:
        NewGroup();
        break;
    case TRequestType::SearchUsers:
        SearchResults();
        break;
    case TRequestType::OwnNickname:
        OwnNickname();
        break;
    case TRequestType::WebmasterID:
        WebmasterID();
        break;
    case TRequestType::ForeignContacts:
        ForeignContacts();
        break;
    case TRequestType::SessionReplaced:
        // The connection ends next; its log-off then reports why.
        FClient.Session().NoteReplacedElsewhere();
        break;
    default:
        break;
    }
}

// Replaces the whole buddy list: groups and contacts are cleared first, then rebuilt from the
// reply, groups before contacts.
void TCvHandleServerReply::ContactList() {
    const TCvComStream& s = FRequest->Stream();
    FClient.Groups().ClearAll();
    FClient.Contacts().ClearAll();

    const int32_t groupCount = ItemCount("GroupCount");
    for (int32_t i = 0; i < groupCount; ++i) {
        // Each item is read in its own try, so a failing item is logged and skipped while the rest
        // of the list still loads.
        try {
            auto group = std::make_unique<TCvContactGroup>(&FClient);
            // A missing group ID reads -2 and a missing name the kErrorWhileLoading text.
            group->SetID(s.ReadInteger(Item("GI_", i), -2));
            group->SetName(s.ReadString(Item("GN_", i), kErrorWhileLoading));
            group->SetIsMain(s.ReadInteger(Item("GR_", i), 0) > 0);
            TCvContactGroup* added = FClient.Groups().Add(std::move(group));
            if (FClient.OnReceiveContactGroup)
                FClient.OnReceiveContactGroup(*added);
        } catch (...) {
            FClient.Log("ERROR",
                        "Contact list: group " + std::to_string(i) + " skipped: " + CaughtErrorText());
        }
    }

    const int32_t contactCount = ItemCount("ConCount");
    for (int32_t i = 0; i < contactCount; ++i) {
        try {
            auto contact = NewContact();
            contact->SetContactType(TCvContactType::ctColvane);
            contact->SetID(s.ReadInteger(Item("CI_", i), -2));
            contact->SetStatusFromServer(s.ReadInteger(Item("CS_", i), 0));
            contact->SetAwayMessage(AnsiToWide(s.ReadText(Item("AM_", i), "")));
            contact->SetGroupID(s.ReadInteger(Item("CG_", i), -2));
            contact->SetNickname(AnsiToWide(s.ReadText(Item("CN_", i), kErrorWhileLoading)));
            contact->SetColor(static_cast<uint32_t>(s.ReadInteger(Item("CC_", i), 0)));
            // The flag string defaults to all '0'. Positions 0, 2, 3 and 4 are read; position 1 is
            // not used here.
            const std::string flags = s.ReadString(Item("CF_", i), "00000000");
            contact->SetFlag(CvContactFlag::WC, HasCharOne(flags, 0));
            contact->SetFlag(CvContactFlag::ChatAllowed, HasCharOne(flags, 2));
            contact->SetFlag(CvContactFlag::CallAllowed, HasCharOne(flags, 3));
            contact->SetFlag(CvContactFlag::CamAllowed, HasCharOne(flags, 4));
            contact->SetFlag(CvContactFlag::StoredOnServer, true);
            FClient.ReceiveContact(FClient.Contacts(), std::move(contact));
        } catch (...) {
            FClient.Log("ERROR",
                        "Contact list: contact " + std::to_string(i) + " skipped: " + CaughtErrorText());
        }
    }

    // The list callback and the block-list request run only when at least one group arrived; held
    // chats are released in every case.
    if (FClient.Groups().Count() > 0) {
        if (FClient.OnReceiveContactList)
            FClient.OnReceiveContactList(FClient);
        FClient.RequestBlockLists();
    }
    // Chat text from unknown senders that came before the list had a main group.
    FClient.PeerRoute().ReleaseHeldChats();
}

void TCvHandleServerReply::ContactData() {
    const TCvComStream& s = FRequest->Stream();
    // A missing ID reads 0.
    const int32_t id = s.ReadInteger("ID", 0);
    TCvContact* contact = FClient.FindContactByID(id);
    // For a number with no contact, direct lines held for it are still released, and nothing else
    // happens.
    if (!contact) {
        FClient.PeerRoute().ReleaseHeldDirect(id);
        return;
    }
    TCvContactStatus oldStatus;
    {
        // The sending thread reads the contact's addresses under the same lock.
        auto lock = FClient.Contacts().LockList();
        // Both list locks are held while the addresses change, the main list's lock taken first.
        auto senderLock = FClient.SenderContacts().LockList();
        oldStatus = contact->Status();
        contact->SetExternalIP(s.ReadString("CIP", "0.0.0.0"));
        contact->SetLocalIP(s.ReadString("LIP", "0.0.0.0"));
        contact->SetServerHost(s.ReadString("SIP", ""));
        contact->SetServerPort(static_cast<uint16_t>(s.ReadInteger("SPO", 0)));
        contact->SetClientPort(static_cast<uint16_t>(s.ReadInteger("CPO", 8001)));
        contact->SetAudioPort(static_cast<uint16_t>(s.ReadInteger("APO", 8004)));
        contact->SetCamPort(static_cast<uint16_t>(s.ReadInteger("VPO", 8002)));
        contact->SetVersion(s.ReadString("VER", "3.1.3.19"));
        contact->SetStatusFromServer(s.ReadInteger("OS", 0));
        contact->SetAwayMessage(AnsiToWide(s.ReadText("AM", "")));
        contact->SetFlag(CvContactFlag::BehindFirewall, s.ReadInteger("bFW", 1) > 0);
        contact->SetClientType(static_cast<uint8_t>(s.ReadInteger("CY", 0)));
        // Only an online Colvane contact has its reported addresses passed on to the peer route.
        if (contact->ContactType() == TCvContactType::ctColvane && contact->IsOnline())
            FClient.PeerRoute().NoteReportedAddresses(*contact);
    }
    // Outside the locks, the send thread's table gets the contact's local address when both ends
    // look like one network, otherwise its external one, with the client port.
    if (const std::shared_ptr<TCvSendMsgThread> thread = FClient.PeerRoute().SendThread()) {
        const bool same =
            IsSameNetwork(FClient.ExternalIP(), FClient.LocalIP(), contact->LocalIP(), contact->ExternalIP());
        thread->Connections().Update(id, same ? contact->LocalIP() : contact->ExternalIP(),
                                     contact->ClientPort());
    }
    const TCvContactStatus newStatus = contact->Status();
    // Direct lines held for this sender are matched against the fresh addresses.
    FClient.PeerRoute().ReleaseHeldDirect(id);
    // The contact is found again instead of reusing the earlier pointer; when it is no longer
    // there, no event is raised.
    if (TCvContact* again = FClient.FindContactByID(id))
        RaiseStatusEvent(StatusChangeEvent(oldStatus, newStatus), *again);
}

void TCvHandleServerReply::StatusPoll() {
    const TCvComStream& s = FRequest->Stream();
    // Contacts by number, and the numbers of those online: whoever is not listed again went off.
    std::unordered_map<int32_t, TCvContact*> byID;
    std::vector<int32_t> online;
    {
        auto items = FClient.Contacts().LockList();
        byID.reserve(items->size());
        for (const auto& c : *items) {
            if (c->ContactType() != TCvContactType::ctColvane || c->ID() == 0)
                continue;
            // emplace keeps the first contact of a number, so duplicates map like FindByID;
            // non-Colvane contacts and ID 0 are left out.
            byID.emplace(c->ID(), c.get()); // the first of a number, as FindByID
            if (c->IsOnline())
                online.push_back(c->ID());
        }
    }
    std::unordered_set<int32_t> listed;
    const int32_t count = ItemCount("COUNT");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = s.ReadInteger(Item("UI_", i), 0);
        // Entries without a number are skipped; numbers not in the snapshot are only marked as
        // listed.
        if (id == 0)
            continue;
        listed.insert(id);
        const auto it = byID.find(id);
        if (it == byID.end())
            continue;
        TCvContact& contact = *it->second;
        TCvContactStatus oldStatus, newStatus;
        {
            // The lock covers one entry's update, and the event is raised after it is released.
            auto lock = FClient.Contacts().LockList();
            oldStatus = contact.Status();
            contact.SetStatusFromServer(s.ReadInteger(Item("OS_", i), 0));
            contact.SetAwayMessage(AnsiToWide(s.ReadText(Item("AM_", i), "")));
            newStatus = contact.Status();
        }
        RaiseStatusEvent(PollStatusEvent(oldStatus, newStatus), contact);
    }
    // Each contact that was online before the poll and is not in it is set offline and reported,
    // looked up again by number.
    for (const int32_t id : online) {
        if (listed.count(id))
            continue;
        TCvContact* contact = FClient.Contacts().FindByID(id);
        if (!contact)
            continue;
        {
            auto lock = FClient.Contacts().LockList();
            // A number at or below 0 becomes csSenderOff and a positive one csOffline, e.g. -5
            // gives csSenderOff and 42 gives csOffline; 0 never gets here.
            contact->SetStatus(id <= 0 ? TCvContactStatus::csSenderOff : TCvContactStatus::csOffline);
        }
        if (FClient.OnContactOffline)
            FClient.OnContactOffline(*contact);
        FClient.Log("Contact went offline", WideToAnsi(contact->Nickname()) + " goes offline");
    }
}

void TCvHandleServerReply::SenderContacts() {
    const TCvComStream& s = FRequest->Stream();
    std::vector<std::string> collected;
    // Starts from the numbers, as text, of the sender contacts online now; each number in the
    // reply strikes its own, and what is left at the end is removed.
    FClient.SenderContacts().OnlineIDs(collected);
    const int32_t count = ItemCount("COUNT");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = s.ReadInteger(Item("UI_", i), 0);
        if (id == 0)
            continue;
        if (FClient.SenderContacts().Contains(id)) {
            // std::erase drops every matching string, so a duplicated number is struck in one
            // step.
            std::erase(collected, std::to_string(id));
            continue;
        }
        // A sender not yet in the list comes in online, with chat, call and cam allowed and not
        // stored on the server.
        auto contact = NewContact();
        contact->SetID(id);
        contact->SetNickname(AnsiToWide(s.ReadString(Item("UN_", i), kErrorWhileLoading)));
        contact->SetFlag(CvContactFlag::StoredOnServer, false);
        contact->SetFlag(CvContactFlag::ChatAllowed, true);
        contact->SetFlag(CvContactFlag::CallAllowed, true);
        contact->SetFlag(CvContactFlag::CamAllowed, true);
        contact->SetColor(TCvContact::AddedColor);
        contact->SetStatus(TCvContactStatus::csSenderOn);
        FClient.ReceiveContact(FClient.SenderContacts(), std::move(contact));
    }
    for (const std::string& gone : collected)
        if (TCvContact* contact = FClient.SenderContacts().FindByID(StrToIntDef(gone, 0)))
            FClient.SenderContacts().Remove(contact);
}

void TCvHandleServerReply::StatusAccepted() {
    // The callback fires only for a positive R; a missing or zero R means the change was not
    // accepted.
    if (FRequest->Stream().ReadInteger("R", 0) > 0 && FClient.OnStatusChange)
        FClient.OnStatusChange(FClient);
}

void TCvHandleServerReply::BlockLists() {
    // Either list missing from the reply reads as empty.
    FClient.ContactData().SetBlockLists(FRequest->Stream().ReadString("myBL", ""),
                                        FRequest->Stream().ReadString("inBL", ""));
}

void TCvHandleServerReply::AddedByServer() {
    const TCvComStream& s = FRequest->Stream();
    const int32_t count = ItemCount("COUNT");
    for (int32_t i = 0; i < count; ++i) {
        // The contact is built before the main group is checked; when there is none it is freed
        // unannounced, as NewContact states.
        auto contact = NewContact();
        contact->SetID(s.ReadInteger(Item("I_", i), -2));
        contact->SetNickname(AnsiToWide(s.ReadString(Item("N_", i), kErrorWhileLoading)));
        contact->SetStatusFromServer(s.ReadInteger(Item("S_", i), 0));
        TCvContactGroup* main = FClient.MainGroup();
        if (!main)
            continue; // freed; the next contact list brings it with its group
        contact->SetGroupID(main->ID());
        contact->SetColor(TCvContact::AddedColor);
        for (const int bit :
             {CvContactFlag::WC, CvContactFlag::ChatAllowed, CvContactFlag::CallAllowed,
              CvContactFlag::CamAllowed, CvContactFlag::AllowsChat, CvContactFlag::StoredOnServer})
            contact->SetFlag(bit, true);
        FClient.ReceiveContact(FClient.Contacts(), std::move(contact));
    }
}

void TCvHandleServerReply::OfflineMessages() {
    const TCvComStream& s = FRequest->Stream();
    // Only what was delivered, or what can never be delivered, is deleted on the server; a
    // message that could not be shown now stays there for the next request.
    std::vector<std::string> done;
    const int32_t count = ItemCount("COUNT");
    for (int32_t i = 0; i < count; ++i) {
        const std::string number = s.ReadString(Item("MI_", i), "0");
        // MI defaults to "0", so a message without a number, or with one that does not parse, is
        // never deleted.
        const bool deletable = StrToInt64Def(number, 0) != 0;
        const std::string from = s.ReadString(Item("FU_", i), "");
        const TDateTime time = ParseServerDateTime(s.ReadString(Item("CT_", i), ""), FClient.CurrentTime());
        // The text travelled as a request value, escaped like the text of a peer message.
        const std::string text = s.ReadText(Item("MT_", i), "");
        // Only the low byte counts as the kind, e.g. 0x102 reads as 0x02.
        const auto kind = static_cast<TPeerMsg>(s.ReadInteger(Item("MK_", i), 0) & 0xFF);
        // No sender, no text or any other kind means the message can never be shown, so it is
        // deleted when it has a number.
        if (from.empty() || text.empty() ||
            (kind != TPeerMsg::ChatText && kind != TPeerMsg::DarkArmadaEvent)) {
            if (deletable)
                done.push_back(number); // nothing that could ever be shown
            continue;
        }
        // The first piece is the event kind and the rest its data, e.g. "3|a|b" gives kind 3 with
        // {"a","b"}; a kind at or below 0 is dropped and deleted.
        if (kind == TPeerMsg::DarkArmadaEvent) {
            std::vector<std::string> data = SplitText(text, "|");
            const int32_t eventKind = data.empty() ? 0 : StrToIntDef(data.front(), 0);
            if (eventKind <= 0) {
                if (deletable)
                    done.push_back(number);
                continue;
            }
            if (!FClient.OnDarkArmadaEvent)
                continue; // kept until a handler takes it
            data.erase(data.begin());
            FClient.OnDarkArmadaEvent(eventKind, data, time);
            if (deletable)
                done.push_back(number);
            continue;
        }
        // A known sender gets a fresh data request; an unknown one is added to the main group
        // first.
        TCvContact* sender = FClient.Contacts().FindContact(TCvContactType::ctColvane, from);
        // A sender that is not a number gives 0.
        const int32_t senderID = StrToIntDef(from, 0);
        if (sender) {
            FClient.RequestContactData(sender->ID());
        } else {
            TCvContactGroup* main = FClient.MainGroup();
            if (!main)
                break; // kept, with every later message, until the buddy list has its main group
            auto contact = NewContact();
            contact->SetID(senderID);
            contact->SetNickname(AnsiToWide(from));
            contact->SetGroupID(main->ID());
            for (const int bit :
                 {CvContactFlag::AllowsChat, CvContactFlag::ChatAllowed, CvContactFlag::CallAllowed,
                  CvContactFlag::CamAllowed, CvContactFlag::StoredOnServer})
                contact->SetFlag(bit, true);
            FClient.AddContact(std::move(contact));
        }
        if (!FClient.OnReceiveOfflineMessage)
            continue; // kept until a handler takes it
        FClient.OnReceiveOfflineMessage(senderID, text, time);
        if (deletable)
            done.push_back(number);
    }
    // Marked numbers are joined by commas, e.g. {"17","23"} gives "17,23", in one delete request.
    if (!done.empty()) {
        std::string ids;
        for (const std::string& n : done)
            ids += (ids.empty() ? "" : ",") + n;
        FClient.DeleteOfflineMessages(ids);
    }
}

void TCvHandleServerReply::NewGroup() {
    // The pending group moves here; when it is refused or there is none, it is freed here.
    std::unique_ptr<TCvContactGroup> group = FClient.ContactData().TakePendingGroup();
    if (!group)
        return;
    group->SetID(FRequest->Stream().ReadInteger("R", 0));
    if (group->ID() == 0)
        return; // refused: discarded
    TCvContactGroup* added = FClient.Groups().Add(std::move(group));
    if (FClient.OnReceiveContactGroup)
        FClient.OnReceiveContactGroup(*added);
}

void TCvHandleServerReply::SearchResults() {
    const TCvComStream& s = FRequest->Stream();
    const int32_t hits = s.ReadInteger("HITS", 0);
    const int32_t shown = s.ReadInteger("COUNT", 0);
    // The callback gets the raw HITS and COUNT, while the loop below runs over the clamped count.
    if (FClient.OnSearchContact)
        FClient.OnSearchContact(shown, hits);
    const int32_t count = ItemCount("COUNT");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = s.ReadInteger(Item("UI_", i), 0);
        const std::string nickname = s.ReadString(Item("NI_", i), "");
        const std::string surname = s.ReadString(Item("SN_", i), "");
        const std::string prename = s.ReadString(Item("PN_", i), "");
        const std::string city = s.ReadString(Item("CI_", i), "");
        const std::string zip = s.ReadString(Item("ZI_", i), "");
        const std::string country = s.ReadString(Item("CO_", i), "");
        const std::string birthdayText = Trim(s.ReadString(Item("BD_", i), ""));
        // A trimmed date gets midnight appended before parsing; an empty one gives 0.
        const TDateTime birthday =
            birthdayText.empty() ? 0 : ParseServerDateTime(birthdayText + " 00:00:00", 0);
        const std::string sex = s.ReadString(Item("SE_", i), "");
        const int32_t os = s.ReadInteger(Item("OS_", i), -1);
        // A missing OS reads -1 and picks offline by the number's sign, csSenderOff at or below 0;
        // otherwise the server value sets the status.
        const TCvContactStatus status =
            os < 0 ? (id <= 0 ? TCvContactStatus::csSenderOff : TCvContactStatus::csOffline)
                   : ContactStatusFromServer(os, id);
        if (FClient.OnSearchContactFound)
            FClient.OnSearchContactFound(id, nickname, surname, prename, city, zip, country, birthday, sex,
                                         status, i == count - 1);
    }
}

void TCvHandleServerReply::OwnNickname() {
    // The ID is parsed as a 64-bit number with -1 as default; the nickname is taken only when it
    // matches this user's own ID.
    const int64_t id = StrToInt64Def(FRequest->Stream().ReadString("ID", "-1"), -1);
    if (id >= 0 && id == static_cast<int64_t>(FClient.UserID()))
        FClient.ContactData().SetNickname(AnsiToWide(FRequest->Stream().ReadText("N", "")));
}

void TCvHandleServerReply::WebmasterID() {
    FClient.ContactData().SetWebmasterID(FRequest->Stream().ReadInteger("WI", 0));
}

void TCvHandleServerReply::ForeignContacts() {
    const TCvComStream& s = FRequest->Stream();
    // The foreign network comes from the low byte of the request number; its contacts are always
    // cleared, but only ICQ and MSN ones are rebuilt.
    const auto type = static_cast<TCvContactType>(static_cast<uint8_t>(FRequest->Number()));
    FClient.Contacts().ClearOfType(type);
    if (type == TCvContactType::ctICQ || type == TCvContactType::ctMSN) {
        const int32_t count = ItemCount("ConCount");
        for (int32_t i = 0; i < count; ++i) {
            auto contact = NewContact();
            contact->SetContactType(type);
            if (type == TCvContactType::ctICQ) {
                auto data = std::make_unique<TIcqContactData>();
                data->Ident = s.ReadString(Item("ID_", i), "");
                // ICQ group and item numbers are stored as 16 bits and lose any higher bits.
                data->GroupNumber = static_cast<int16_t>(s.ReadInteger(Item("IG_", i), 0));
                data->ItemNumber = static_cast<int16_t>(s.ReadInteger(Item("II_", i), 0));
                contact->SetIcqData(std::move(data));
            } else {
                auto data = std::make_unique<TMsnContactData>();
                data->Ident = s.ReadString(Item("ID_", i), "");
                data->GroupNumber = s.ReadInteger(Item("IG_", i), 0);
                data->ItemNumber = s.ReadInteger(Item("II_", i), 0);
                contact->SetMsnData(std::move(data));
            }
            contact->SetGroupID(s.ReadInteger(Item("GI_", i), 0));
            contact->SetNickname(AnsiToWide(s.ReadString(Item("NA_", i), kErrorWhileLoading)));
            contact->SetColor(static_cast<uint32_t>(s.ReadInteger(Item("CC_", i), 0)));
            contact->SetFlag(CvContactFlag::StoredOnServer, true);
            FClient.ReceiveContact(FClient.Contacts(), std::move(contact));
        }
    }
    // The callback fires for every type, including one that was only cleared.
    if (FClient.OnForeignContactsReceived)
        FClient.OnForeignContactsReceived(type);
}

// ---------------------------------------------------------------------------------------------
// Peer messages

void TCvHandleServerReply::HandleMessage() {
    TCVComMsg& m = *FMessage;
    // Every peer message names its sender by this number; message types not listed below are
    // ignored.
    const int32_t id = m.Sender().ID;
    switch (m.Type()) {
    case TPeerMsg::ChatText:
        ChatMessage();
        break;
    case TPeerMsg::TypingStarted:
    case TPeerMsg::TypingStopped:
        if (FClient.OnContactTyping)
            FClient.OnContactTyping(id, m.Type() == TPeerMsg::TypingStarted);
        break;
    case TPeerMsg::ContactChanged:
    case TPeerMsg::ContactStatusChanged:
        FClient.RequestContactData(id);
        break;
    case TPeerMsg::IgnoreNotice: {
        FClient.ContactData().AddIgnoredBy(id);
        break;
    }
    case TPeerMsg::UnignoreNotice: {
        FClient.ContactData().RemoveIgnoredBy(id);
        break;
    }
    case TPeerMsg::Permissions:
        if (TCvContact* contact = FClient.Contacts().FindByID(id)) {
            auto lock = FClient.Contacts().LockList();
            const std::string& p = m.AddOn();
            // Fewer than three characters clear all three permissions; e.g. "101" allows chat and
            // cam but not calls.
            const bool full = p.size() >= 3;
            contact->SetFlag(CvContactFlag::AllowsChat, full && p[0] == '1');
            contact->SetFlag(CvContactFlag::AllowsCall, full && p[1] == '1');
            contact->SetFlag(CvContactFlag::AllowsCam, full && p[2] == '1');
        }
        break;
    case TPeerMsg::CallRequest:
        if (FClient.OnCallRequest)
            FClient.OnCallRequest(id);
        break;
    case TPeerMsg::CallDenied:
    case TPeerMsg::CallNotAuthorized:
    case TPeerMsg::CallUserInCall:
    case TPeerMsg::CallOkButTechnicalProbs:
    case TPeerMsg::CallOk:
        if (FClient.OnCallAnswer) {
            FClient.OnCallAnswer(id, *AnswerOfType(CallAnswerTypes, m.Type()));
        }
        break;
    case TPeerMsg::CallEnd:
        if (FClient.OnCallEnd)
            FClient.OnCallEnd(id);
        break;
    case TPeerMsg::CamRequest:
        if (FClient.OnCamRequest)
            FClient.OnCamRequest(id);
        break;
    case TPeerMsg::CamOk:
    case TPeerMsg::CamOkButTechnicalProbs:
    case TPeerMsg::CamDenied:
    case TPeerMsg::CamNotAuthorized:
    case TPeerMsg::CamInviteRejected:
        if (FClient.OnCamAnswer) {
            FClient.OnCamAnswer(id, *AnswerOfType(CamAnswerTypes, m.Type()));
        }
        break;
    case TPeerMsg::CamInvite:
        if (FClient.OnCamInvite)
            FClient.OnCamInvite(id);
        break;
    case TPeerMsg::CamDisconnect:
        if (FClient.OnCamDisconnect)
            FClient.OnCamDisconnect(id);
        break;
    case TPeerMsg::CamStopViewing:
        if (FClient.OnCamStopViewing)
            FClient.OnCamStopViewing(id);
        break;
    case TPeerMsg::FileOffer:
        FileOffer();
        break;
    case TPeerMsg::FileDenied:
    case TPeerMsg::FileAccepted:
    case TPeerMsg::FileBusy:
    case TPeerMsg::FileCancel:
    case TPeerMsg::FileUploadReady:
    case TPeerMsg::FileError:
    case TPeerMsg::FileTooBig:
        FileEvent();
        break;
    case TPeerMsg::DarkArmadaEvent:
        DarkArmada();
        break;
    default:
        break;
    }
}

void TCvHandleServerReply::ChatMessage() {
    // Without a handler the line is dropped: no contact is created and nothing is held.
    if (!FClient.OnReceiveMessage)
        return;
    const TCVComMsg& m = *FMessage;
    const int32_t id = m.Sender().ID;
    if (!FClient.FindContactByID(id)) {
        TCvContactGroup* main = FClient.MainGroup();
        // With FDeliverUnlisted set and no main group, the text is delivered without creating a
        // contact.
        if (!main && !FDeliverUnlisted) {
            // Before the buddy list has arrived there is no group to put the sender in: the text
            // waits for the list instead of being dropped.
            FClient.PeerRoute().HoldChatMessage(FLine, FFromListener);
            return;
        }
        if (main) {
            auto contact = NewContact();
            contact->SetID(id);
            // A sender without a name is listed under its number as text.
            contact->SetNickname(AnsiToWide(m.Sender().Name.empty() ? std::to_string(id) : m.Sender().Name));
            contact->SetGroupID(main->ID());
            for (const int bit :
                 {CvContactFlag::AllowsChat, CvContactFlag::ChatAllowed, CvContactFlag::CallAllowed,
                  CvContactFlag::CamAllowed, CvContactFlag::StoredOnServer})
                contact->SetFlag(bit, true);
            FClient.AddContact(std::move(contact));
        }
    }
    if (FClient.OnReceiveMessage)
        FClient.OnReceiveMessage(id, m.Sender().Name, m.Text(), m.AddOn(), m.Tag());
}

void TCvHandleServerReply::FileOffer() {
    if (!FClient.OnFileSendRequest)
        return;
    const TCVComMsg& m = *FMessage;
    // The name becomes a file name on this machine and the size a promise the data must keep:
    // an offer without a plain name or with an impossible size is dropped.
    cvfile::TFileOffer offer;
    if (!cvfile::ParseFileOffer(m.AddOn(), offer))
        return;
    // The cast keeps every value because ParseFileOffer refuses any size above 4294967295.
    FClient.OnFileSendRequest(m.Sender().ID, offer.Name, static_cast<uint32_t>(offer.Size), m.Tag(),
                              offer.Token);
}

void TCvHandleServerReply::FileEvent() {
    if (!FClient.OnFileSendEvent)
        return;
    const TCVComMsg& m = *FMessage;
    // The tag carries the port: an acceptance with a negative tag is flipped, e.g. -8005 gives
    // 8005, then only the low 16 bits are kept, e.g. 70000 gives 4464.
    int64_t port = m.Tag();
    if (m.Type() == TPeerMsg::FileAccepted && port < 0)
        port = -port;
    // Only an acceptance carries a token; every other event passes an empty one.
    const std::string token =
        m.Type() == TPeerMsg::FileAccepted ? cvfile::ParseFileAcceptance(m.AddOn()).Token : std::string();
    FClient.OnFileSendEvent(m.Sender().ID, *AnswerOfType(FileEventTypes, m.Type()),
                            static_cast<uint16_t>(port & 0xFFFF), token);
}

void TCvHandleServerReply::DarkArmada() {
    // Game events come from the service itself (sender 0) over the server connection; another
    // user cannot speak for the game, directly or through the service.
    if (!FClient.OnDarkArmadaEvent || FFromListener || FMessage->Sender().ID != 0)
        return;
    // The first piece is the kind and the rest its data, e.g. "3|x" gives kind 3 with {"x"}; a
    // first piece that is not a number reads 0 and is dropped, and the event is passed 0 as its
    // time.
    std::vector<std::string> data = SplitText(FMessage->Text(), "|");
    if (data.empty())
        return;
    const int32_t kind = StrToIntDef(data.front(), 0);
    data.erase(data.begin());
    if (kind == 0)
        return;
    FClient.OnDarkArmadaEvent(kind, data, 0);
}
