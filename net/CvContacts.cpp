/*
 * Implements contacts, groups and the lists that own them. A contact or group tells its owning
 * client when it is destroyed. The lists hold entries as unique pointers behind a lock and hand
 * out raw pointers, which stay valid until the entry is removed or the list is cleared. Every
 * removal moves entries out under the lock and frees them after the lock is released, so destroy
 * handlers run unlocked and may read the list again. CloneDetached and CloneByID give another
 * thread an ownerless copy instead of a pointer into the list.
 */
#include "net/CvContacts.h"

#include "net/CvClient.h"

#include <algorithm>

namespace {
// Truncates to at most max bytes and never pads: with AddressLength 15, a 20-character value keeps
// only its first 15 bytes.
std::string Cut(std::string_view s, size_t max) {
    return std::string(s.substr(0, std::min(s.size(), max)));
}
} // namespace

TIcqContactData::TIcqContactData() : Created(Now()) {}

TMsnContactData::TMsnContactData() : Created(Now()) {}

// ---------------------------------------------------------------------------------------------
// TCvContact

TCvContact::TCvContact(TCvClient* owner) : FOwner(owner) {}

// The event fires while every field is still set, so the handler can read the contact. The two
// view references are only cleared here, not freed.
TCvContact::~TCvContact() {
    if (FOwner && FOwner->OnDestroyContact)
        FOwner->OnDestroyContact(*this);
    FViewData = 0;
    FExtContact = nullptr;
}

void TCvContact::SetExternalIP(std::string_view value) {
    FExternalIP = Cut(value, AddressLength);
}

void TCvContact::SetLocalIP(std::string_view value) {
    FLocalIP = Cut(value, AddressLength);
}

void TCvContact::SetVersion(std::string_view value) {
    FVersion = Cut(value, VersionLength);
}

void TCvContact::SetServerHost(std::string_view value) {
    FServerHost = Cut(value, ServerHostLength);
}

// Bits outside 0 to 31 are ignored, matching HasFlag, which reads them as false.
void TCvContact::SetFlag(int bit, bool value) {
    if (bit < 0 || bit >= 32)
        return;
    if (value)
        FFlags |= 1u << bit;
    else
        FFlags &= ~(1u << bit);
}

// Copies every data field and deep-copies the ICQ and MSN records, so the clone shares nothing
// with the original. The view data and external contact stay at their defaults, and the null owner
// means its destructor raises no event.
std::unique_ptr<TCvContact> TCvContact::CloneDetached() const {
    auto c = std::make_unique<TCvContact>(nullptr);
    c->FID = FID;
    c->FNickname = FNickname;
    c->FExternalIP = FExternalIP;
    c->FLocalIP = FLocalIP;
    c->FClientPort = FClientPort;
    c->FAudioPort = FAudioPort;
    c->FCamPort = FCamPort;
    c->FFlags = FFlags;
    c->FVersion = FVersion;
    c->FStatus = FStatus;
    c->FAwayMessage = FAwayMessage;
    c->FColor = FColor;
    c->FServerHost = FServerHost;
    c->FServerPort = FServerPort;
    c->FClientType = FClientType;
    c->FGroupID = FGroupID;
    c->FContactType = FContactType;
    if (FIcqData)
        c->FIcqData = std::make_unique<TIcqContactData>(*FIcqData);
    if (FMsnData)
        c->FMsnData = std::make_unique<TMsnContactData>(*FMsnData);
    return c;
}

// ---------------------------------------------------------------------------------------------
// TCvContactGroup

TCvContactGroup::TCvContactGroup(TCvClient* owner) : FOwner(owner) {}

TCvContactGroup::~TCvContactGroup() {
    if (FOwner && FOwner->OnDestroyContactGroup)
        FOwner->OnDestroyContactGroup(*this);
    FViewData = 0;
    FViewData2 = 0;
}

void TCvContactGroup::SetName(std::string_view value) {
    FName = Cut(value, NameLength);
}

// ---------------------------------------------------------------------------------------------
// TCvContactGroupList

TCvContactGroup* TCvContactGroupList::Add(std::unique_ptr<TCvContactGroup> group) {
    if (!group)
        return nullptr;
    TCvContactGroup* raw = group.get();
    LockList()->push_back(std::move(group));
    return raw;
}

// The whole vector is swapped out under the lock and freed afterwards, so each destroy handler
// sees an already empty list.
void TCvContactGroupList::ClearAll() {
    std::vector<std::unique_ptr<TCvContactGroup>> freed;
    {
        auto items = LockList();
        freed.swap(*items);
    }
    for (auto& g : freed)
        g.reset(); // in list order, each raising its destroy event
}

void TCvContactGroupList::Remove(TCvContactGroup* group) {
    // Declared before the locked block, so the found group is destroyed only after the lock is
    // released. A group that is not in the list is left alone.
    std::unique_ptr<TCvContactGroup> freed;
    {
        auto items = LockList();
        const auto it =
            std::find_if(items->begin(), items->end(), [&](const auto& g) { return g.get() == group; });
        if (it == items->end())
            return;
        freed = std::move(*it);
        items->erase(it);
    }
}

// Returns the first match. The pointer outlives the lock and is valid only while the group stays
// in the list.
TCvContactGroup* TCvContactGroupList::FindGroup(int32_t id) {
    auto items = LockList();
    for (const auto& g : *items)
        if (g->ID() == id)
            return g.get();
    return nullptr;
}

TCvContactGroup* TCvContactGroupList::MainGroup() {
    auto items = LockList();
    for (const auto& g : *items)
        if (g->IsMain())
            return g.get();
    return nullptr;
}

size_t TCvContactGroupList::Count() {
    return LockList()->size();
}

TCvContactGroup* TCvContactGroupList::Items(size_t index) {
    auto items = LockList();
    return index < items->size() ? (*items)[index].get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TCvContactList

TCvContact* TCvContactList::Add(std::unique_ptr<TCvContact> contact) {
    if (!contact)
        return nullptr;
    TCvContact* raw = contact.get();
    LockList()->push_back(std::move(contact));
    return raw;
}

// Splits the entries into kept and freed, keeping each side in list order, and swaps the kept ones
// back under the lock. The rest are freed unlocked. With fromEnd the freeing order is reversed, so
// the last matching entry raises its destroy event first.
void TCvContactList::FreeWhere(const std::function<bool(const TCvContact&)>& pred, bool fromEnd) {
    std::vector<std::unique_ptr<TCvContact>> freed;
    {
        auto items = LockList();
        std::vector<std::unique_ptr<TCvContact>> kept;
        kept.reserve(items->size());
        for (auto& c : *items)
            (pred(*c) ? freed : kept).push_back(std::move(c));
        items->swap(kept);
    }
    if (fromEnd)
        std::reverse(freed.begin(), freed.end());
    for (auto& c : freed)
        c.reset();
}

void TCvContactList::ClearAll() {
    // The pay-chat contact is spared only if it is this very object, compared by address. Without
    // an owner nothing is spared.
    const TCvContact* payChat = FOwner ? FOwner->PayChatContact() : nullptr;
    FreeWhere([payChat](const TCvContact& c) { return &c != payChat; });
}

void TCvContactList::ClearOfType(TCvContactType contactType) {
    const TCvContact* payChat = FOwner ? FOwner->PayChatContact() : nullptr;
    FreeWhere([&](const TCvContact& c) { return &c != payChat && c.ContactType() == contactType; });
}

TCvContact* TCvContactList::FindByIDLocked(std::vector<std::unique_ptr<TCvContact>>& items, int32_t id) {
    // Number 0 never matches, so an identity FindContact reads as 0 finds nothing. Negative sender
    // numbers are searched like any other, but only among Colvane contacts.
    if (id == 0)
        return nullptr;
    for (const auto& c : items)
        if (c->ContactType() == TCvContactType::ctColvane && c->ID() == id)
            return c.get();
    return nullptr;
}

TCvContact* TCvContactList::FindContact(TCvContactType contactType, std::string_view ident) {
    auto items = LockList();
    if (contactType == TCvContactType::ctColvane)
        return FindByIDLocked(*items, StrToIntDef(ident, 0));
    for (const auto& c : *items) {
        if (c->ContactType() != contactType)
            continue;
        // ICQ and MSN entries without their network record are skipped rather than matched.
        if (contactType == TCvContactType::ctICQ && c->IcqData() && c->IcqData()->Ident == ident)
            return c.get();
        if (contactType == TCvContactType::ctMSN && c->MsnData() && c->MsnData()->Ident == ident)
            return c.get();
    }
    return nullptr;
}

TCvContact* TCvContactList::FindByID(int32_t id) {
    auto items = LockList();
    return FindByIDLocked(*items, id);
}

void TCvContactList::OnlineIDs(std::vector<std::string>& list) {
    list.clear();
    auto items = LockList();
    for (const auto& c : *items)
        if (c->ContactType() == TCvContactType::ctColvane && c->IsOnline())
            list.push_back(std::to_string(c->ID()));
}

std::string TCvContactList::SenderIDs() {
    std::string out;
    auto items = LockList();
    for (const auto& c : *items)
        if (c->ContactType() == TCvContactType::ctColvane && c->ID() < 0)
            out += (out.empty() ? "" : ",") + std::to_string(c->ID());
    return out;
}

std::unique_ptr<TCvContact> TCvContactList::Extract(TCvContact* contact) {
    auto items = LockList();
    const auto it =
        std::find_if(items->begin(), items->end(), [&](const auto& c) { return c.get() == contact; });
    if (it == items->end())
        return nullptr;
    // Moved out before erasing, so erasing the emptied slot frees nothing and the caller takes
    // ownership.
    std::unique_ptr<TCvContact> out = std::move(*it);
    items->erase(it);
    return out;
}

void TCvContactList::Remove(TCvContact* contact) {
    // Freed once Extract has returned and dropped its lock, so the destroy handler runs unlocked.
    // A pointer that is not in the list frees nothing.
    Extract(contact).reset();
}

void TCvContactList::RemoveGroupMembers(int32_t groupID) {
    FreeWhere([groupID](const TCvContact& c) { return c.GroupID() == groupID; }, /*fromEnd=*/true);
}

size_t TCvContactList::Count() {
    return LockList()->size();
}

TCvContact* TCvContactList::Items(size_t index) {
    auto items = LockList();
    return index < items->size() ? (*items)[index].get() : nullptr;
}

std::unique_ptr<TCvContact> TCvContactList::CloneByID(int32_t id) {
    auto items = LockList();
    const TCvContact* c = FindByIDLocked(*items, id);
    // The copy is made while the lock is held, so no other thread can free the contact in the
    // middle of the copy.
    return c ? c->CloneDetached() : nullptr;
}
