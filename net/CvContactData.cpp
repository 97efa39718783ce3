/*
 * Keeps the client's contact list, its sender contacts, its groups and two comma-separated ignore
 * lists, and turns each change into a request sent through the client. Adds and deletes touch the
 * local lists only after SendRequest reports the request sent, while the own ignore list is
 * changed before sending. Contacts enter a list in this file only through ReceiveContact, which
 * sets their owner and raises OnReceiveContact. Adding or inserting a contact also removes it from
 * the sender contacts and asks the server for its full data.
 */
#include "net/CvContactData.h"

#include "net/CvClient.h"
#include "net/CvComBasic.h"
#include "net/CvStrTools.h"
#include "platform/TextCodec.h"

#include <algorithm>

TCvContactData::TCvContactData(TCvClient& client)
    : FClient(client), FContacts(&client), FSenderContacts(&client) {}

TCvContactData::~TCvContactData() = default;

namespace {

// Compares whole pieces, so 12 is not found in "112,120".
bool InCommaList(const std::string& list, int32_t id) {
    const std::string number = std::to_string(id);
    for (const std::string& piece : SplitText(list, ","))
        if (piece == number)
            return true;
    return false;
}

// Puts "," only between pieces: {"3","7"} gives "3,7", an empty vector gives "".
std::string JoinComma(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces)
        out += (out.empty() ? "" : ",") + p;
    return out;
}
} // namespace

// The failure callback is raised only when the request could not be sent, not on a later failed
// reply.
bool TCvContactData::RequestContactList() {
    const bool sent = FClient.SendRequest(TRequestType::ContactList,
                                          [this](TCvComStream& s) { s.WriteFloat("ID", FClient.UserID()); });
    if (!sent && FClient.OnReceiveContactListFailed)
        FClient.OnReceiveContactListFailed(FClient);
    return sent;
}

bool TCvContactData::RequestContactData(int32_t id) {
    return FClient.SendRequest(TRequestType::ContactData,
                               [id](TCvComStream& s) { s.WriteInteger("ID", id); });
}

// The filter is the SenderIDs text of the contact list, sent as one string.
bool TCvContactData::RequestSenderContacts() {
    return FClient.SendRequest(TRequestType::SenderContacts,
                               [this](TCvComStream& s) { s.WriteString("FILTER", SenderContactFilter()); });
}

bool TCvContactData::RequestBlockLists() {
    return FClient.SendRequest(TRequestType::BlockLists,
                               [this](TCvComStream& s) { s.WriteFloat("ID", FClient.UserID()); });
}

TCvContact* TCvContactData::FindContactByID(int32_t id) {
    if (TCvContact* c = FContacts.FindByID(id))
        return c;
    return FSenderContacts.FindByID(id);
}

int TCvContactData::SenderContactCount() {
    const std::string ids = FContacts.SenderIDs();
    // Counts the comma pieces, so "4,9,15" gives 3; an empty text gives 0 without splitting.
    return ids.empty() ? 0 : static_cast<int>(SplitText(ids, ",").size());
}

// The one field set for both adding and changing a contact. "AA" is always 1, each flag travels as
// 1 or 0, and the group number is written as a string.
bool TCvContactData::SendContactRequest(TRequestType requestType, const TCvContact& contact) {
    return FClient.SendRequest(requestType, [&](TCvComStream& s) {
        s.WriteFloat("UI", FClient.UserID());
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
    // The copy starts without an owner; it keeps ID, nickname, colour and group of the sender
    // entry, clears WC and sets the four permission flags.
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

bool TCvContactData::AddContact(std::unique_ptr<TCvContact> contact) {
    if (!contact)
        return false;
    contact->SetOwner(nullptr); // not announced until it is in the list
    // When the request cannot be sent, no local list changes and the contact is destroyed with its
    // pointer.
    if (!SendContactRequest(TRequestType::AddContact, *contact))
        return false;
    const int32_t id = contact->ID();
    // When the ID is a sender contact, the stored entry is built from that sender entry and the
    // given contact is dropped.
    if (TCvContact* sender = FSenderContacts.FindByID(id)) {
        contact = FromSenderContact(*sender);
        FSenderContacts.Remove(sender);
    }
    // An ID already in the list keeps its existing entry; the new one is destroyed here.
    if (!FContacts.Contains(id))
        ReceiveContact(FContacts, std::move(contact));
    // Contact data is asked for even when nothing new was added.
    RequestContactData(id);
    return true;
}

bool TCvContactData::AddContact(TCvContact& listed) {
    if (!SendContactRequest(TRequestType::AddContact, listed))
        return false;
    // The ID is read before any removal because listed may be the very sender entry that is
    // removed below.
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

bool TCvContactData::UpdateContact(const TCvContact& contact) {
    return SendContactRequest(TRequestType::ChangeContact, contact);
}

bool TCvContactData::DeleteContact(int32_t id) {
    const bool sent = FClient.SendRequest(TRequestType::DeleteContact, [&](TCvComStream& s) {
        s.WriteFloat("UI", FClient.UserID());
        s.WriteInteger("CI", id);
    });
    if (sent)
        if (TCvContact* c = FContacts.FindByID(id))
            FContacts.Remove(c);
    return sent;
}

// contact must not be null. The owner is set before the list takes it, and the handler sees the
// entry as it is stored.
TCvContact* TCvContactData::ReceiveContact(TCvContactList& list, std::unique_ptr<TCvContact> contact) {
    contact->SetOwner(&FClient);
    TCvContact* added = list.Add(std::move(contact));
    if (FClient.OnReceiveContact)
        FClient.OnReceiveContact(*added);
    return added;
}

// Stores a contact without sending a request. An ordinary contact leaves the sender list, is added
// when its ID is new and has its data requested either way; the result tells whether it was added.
// ICQ and MSN contacts need their matching data and are refused when their ident is already
// listed. Every other type is refused.
bool TCvContactData::InsertContact(std::unique_ptr<TCvContact> contact) {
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

bool TCvContactData::AddGroup(std::unique_ptr<TCvContactGroup> group) {
    if (!group)
        return false;
    group->SetOwner(&FClient);
    // The group waits in FPendingGroup, which the request body reads, so it must be set before
    // SendRequest; a second call replaces a group still pending.
    FPendingGroup = std::move(group);
    const bool sent = FClient.SendRequest(TRequestType::AddGroup, [this](TCvComStream& s) {
        s.WriteFloat("UI", FClient.UserID());
        s.WriteString("NA", FPendingGroup->Name());
        s.WriteInteger("RO", FPendingGroup->IsMain() ? 1 : 0);
    });
    if (!sent)
        FPendingGroup.reset();
    return sent;
}

bool TCvContactData::UpdateGroup(const TCvContactGroup& group) {
    return FClient.SendRequest(TRequestType::ChangeGroup, [&](TCvComStream& s) {
        s.WriteInteger("GI", group.ID());
        s.WriteString("NA", group.Name());
        s.WriteInteger("RO", group.IsMain() ? 1 : 0);
    });
}

bool TCvContactData::DeleteGroup(int32_t id) {
    const bool sent =
        FClient.SendRequest(TRequestType::DeleteGroup, [id](TCvComStream& s) { s.WriteInteger("GI", id); });
    if (sent) {
        // Members are removed before the group itself, even when the group is not in the local
        // list.
        FContacts.RemoveGroupMembers(id);
        if (TCvContactGroup* g = FGroups.FindGroup(id))
            FGroups.Remove(g);
    }
    return sent;
}

bool TCvContactData::IgnoreContact(int32_t id) {
    if (!FClient.IsConnected())
        return false;
    // The ID is added once, and stays in the list even when the request below cannot be sent.
    if (!InCommaList(FIgnoreList, id))
        FIgnoreList += (FIgnoreList.empty() ? "" : ",") + std::to_string(id);
    const bool sent = FClient.SendRequest(TRequestType::Ignore, [&](TCvComStream& s) {
        s.WriteFloat("ID", FClient.UserID());
        s.WriteInteger("IGNOREID", id);
    });
    if (sent)
        FClient.SendIgnoreNotice(id);
    return sent;
}

bool TCvContactData::UnignoreContact(int32_t id) {
    if (!FClient.IsConnected())
        return false;
    std::vector<std::string> pieces = SplitText(FIgnoreList, ",");
    // Every copy of the ID is removed, and the list is rewritten even when the request cannot be
    // sent.
    std::erase(pieces, std::to_string(id));
    FIgnoreList = JoinComma(pieces);
    const bool sent = FClient.SendRequest(TRequestType::Unignore, [&](TCvComStream& s) {
        s.WriteFloat("ID", FClient.UserID());
        s.WriteInteger("IGNOREID", id);
    });
    if (sent)
        FClient.SendUnignoreNotice(id);
    return sent;
}

bool TCvContactData::IsIgnored(int32_t id) const {
    return InCommaList(FIgnoreList, id);
}

bool TCvContactData::IsIgnoredBy(int32_t id) const {
    return InCommaList(FIgnoredByList, id);
}

bool TCvContactData::SearchContacts(int32_t maxResults, int32_t userID, bool onlineOnly, int32_t sex,
                                    const std::string& country, const std::string& city,
                                    const std::string& zip, const std::string& surname,
                                    const std::string& prename, const std::string& nickname) {
    // Every search field travels, empty texts included; "SV" carries the ShowPyc setting.
    return FClient.SendRequest(TRequestType::SearchUsers, [&](TCvComStream& s) {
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
        s.WriteInteger("SV", FClient.ShowPyc() ? 1 : 0);
    });
}

void TCvContactData::FreeLists() {
    FSenderContacts.ClearAll();
    FContacts.ClearAll();
    FGroups.ClearAll();
}

std::string TCvContactData::SenderContactFilter() {
    return FContacts.SenderIDs();
}

void TCvContactData::AddIgnoredBy(int32_t id) {
    std::vector<std::string> list = SplitText(FIgnoredByList, ",");
    const std::string number = std::to_string(id);
    // An ID already listed is not added again.
    if (std::find(list.begin(), list.end(), number) == list.end())
        FIgnoredByList += (FIgnoredByList.empty() ? "" : ",") + number;
}

void TCvContactData::RemoveIgnoredBy(int32_t id) {
    std::vector<std::string> list = SplitText(FIgnoredByList, ",");
    // Every copy of the ID is removed before the list is joined again.
    std::erase(list, std::to_string(id));
    FIgnoredByList = JoinComma(list);
}
