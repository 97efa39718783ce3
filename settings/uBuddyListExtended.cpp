/*
 * Keeps the per-account additions to the buddy list in "buddylist_addon.xml": named groups with
 * their member identities, and per-contact alias, history flag, fonts, background and avatar.
 * Groups and contacts live in two lists, each guarded by its own lock, and contacts are also
 * indexed by network type and key for lookup. LoadFromDocument fills both lists from one account's
 * element and WriteToDocument replaces only that element. Save reads the current file first so the
 * elements of other accounts survive. Save writes nothing until Load has set an account number
 * other than 0.
 */
#include "settings/uBuddyListExtended.h"

#include "net/KZXml.h"
#include "platform/AppFolders.h"
#include "platform/DateTime.h"
#include "platform/FileUtil.h"

#include <map>

namespace {

// Longest key FirstMemberKey returns; longer keys are cut to this length.
constexpr size_t kMaxMemberKey = 1024;

// A network type read from the file: 1 to 255, else 0.
TExtNetworkType ReadType(const TXmlNodeParamList& params) {
    // Types outside 1 to 255 read as 0, which the loaders below reject.
    const int32_t type = params.ReadInteger("type", 0);
    return type > 0 && type <= 255 ? static_cast<TExtNetworkType>(type) : 0;
}

// True when the text is a whole 32-bit number.
bool IsNumber(std::string_view s) {
    // Parses twice with different fallbacks. A valid number gives the same value both times, while
    // text that does not parse gives 0 and then 1, so "12" passes and "12a" fails.
    return StrToIntDef(s, 0) == StrToIntDef(s, 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TExtContactGroup

std::string TExtContactGroup::MemberEntry(TExtNetworkType type, std::string_view key) {
    // Members are stored as "<type>|<key>"; for example, type 3 with key "abc" becomes "3|abc".
    return std::to_string(type) + "|" + std::string(key);
}

bool TExtContactGroup::SplitMemberEntry(std::string_view entry, TExtNetworkType& type, std::string& key) {
    // Splits at the first bar, so a key may itself contain "|". An entry without a bar, or with a
    // type outside 1 to 255, is rejected and leaves type and key unchanged.
    const size_t bar = entry.find('|');
    if (bar == std::string_view::npos)
        return false;
    const int32_t t = StrToIntDef(entry.substr(0, bar), 0);
    if (t <= 0 || t > 255)
        return false;
    type = static_cast<TExtNetworkType>(t);
    key.assign(entry.substr(bar + 1));
    return true;
}

bool TExtContactGroup::AddMember(TExtNetworkType type, std::string_view key) {
    // True only when the entry was new; a duplicate leaves the members as they were.
    return Members.insert(MemberEntry(type, key)).second;
}

bool TExtContactGroup::HasMember(TExtNetworkType type, std::string_view key) const {
    return Members.count(MemberEntry(type, key)) > 0;
}

std::set<TExtNetworkType> TExtContactGroup::NetworkTypes() const {
    // Entries that fail to split are skipped, and each type appears once in the result.
    std::set<TExtNetworkType> types;
    TExtNetworkType type;
    std::string key;
    for (const std::string& entry : Members)
        if (SplitMemberEntry(entry, type, key))
            types.insert(type);
    return types;
}

std::string TExtContactGroup::FirstMemberKey(TExtNetworkType type) const {
    TExtNetworkType t;
    std::string key;
    // Returns the key of the first matching entry met, cut to 1024 characters. The result is empty
    // when the group has no member of that type.
    for (const std::string& entry : Members)
        if (SplitMemberEntry(entry, t, key) && t == type)
            return key.substr(0, kMaxMemberKey);
    return {};
}

// ---------------------------------------------------------------------------------------------
// TExtContactGroupList

TExtContactGroup* TExtContactGroupList::Add(std::unique_ptr<TExtContactGroup> group) {
    // A null group is not stored. The list takes ownership and records itself as the group's
    // owner.
    if (!group)
        return nullptr;
    std::lock_guard lock(FLock);
    group->FOwner = this;
    FItems.push_back(std::move(group));
    return FItems.back().get();
}

void TExtContactGroupList::Delete(int index) {
    std::lock_guard lock(FLock);
    // An index out of range is ignored. The group is destroyed, so any pointer to it becomes
    // invalid.
    if (index >= 0 && index < static_cast<int>(FItems.size()))
        FItems.erase(FItems.begin() + index);
}

void TExtContactGroupList::Clear() {
    std::lock_guard lock(FLock);
    FItems.clear();
    // Clearing also resets the number counter, so group numbers are handed out from 1 again.
    FHighest = 0;
}

int TExtContactGroupList::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

// Only the lookup is locked; the returned group stays valid until it is deleted or the list is
// cleared.
TExtContactGroup* TExtContactGroupList::Items(int index) {
    std::lock_guard lock(FLock);
    return index >= 0 && index < static_cast<int>(FItems.size()) ? FItems[static_cast<size_t>(index)].get()
                                                                 : nullptr;
}

TExtContactGroup* TExtContactGroupList::FindByName(std::string_view name) {
    std::lock_guard lock(FLock);
    // Names compare without letter case, and the first match in list order wins.
    for (const auto& g : FItems)
        if (SameText(g->Name, name))
            return g.get();
    return nullptr;
}

TExtContactGroup* TExtContactGroupList::FindByMember(TExtNetworkType type, std::string_view key) {
    // The entry is built before locking because it touches no shared state; members are compared
    // as whole entries.
    const std::string entry = TExtContactGroup::MemberEntry(type, key);
    std::lock_guard lock(FLock);
    for (const auto& g : FItems)
        if (g->Members.count(entry) > 0)
            return g.get();
    return nullptr;
}

TExtContactGroup* TExtContactGroupList::FindByNumber(int32_t groupNumber) {
    std::lock_guard lock(FLock);
    for (const auto& g : FItems)
        if (g->GroupNumber == groupNumber)
            return g.get();
    return nullptr;
}

int TExtContactGroupList::IndexOf(const TExtContactGroup* group) {
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == group)
            return static_cast<int>(i);
    return -1;
}

int32_t TExtContactGroupList::NextGroupNumber() {
    std::lock_guard lock(FLock);
    // Pre-increments, so after groups 3 and 7 were loaded (highest raised to 7) the next new group
    // gets 8.
    return ++FHighest;
}

int32_t TExtContactGroupList::HighestGroupNumber() {
    std::lock_guard lock(FLock);
    return FHighest;
}

void TExtContactGroupList::RaiseHighestGroupNumber(int32_t groupNumber) {
    // Never lowers the counter, so loading groups in any order leaves it at the largest number
    // read.
    std::lock_guard lock(FLock);
    if (groupNumber > FHighest)
        FHighest = groupNumber;
}

// ---------------------------------------------------------------------------------------------
// TExtContactList

std::string TExtContactList::IndexKey(std::string_view key, TExtNetworkType type) {
    // One character holding the type, then the key: type 2 with key "abc" gives the byte 2
    // followed by "abc". Because the prefix is always one character, a key cannot shift into the
    // type's place.
    std::string k(1, static_cast<char>(type));
    k.append(key);
    return k;
}

void TExtContactList::Unindex(const TExtContact* contact) {
    // Called with the list's lock held. The index entry is removed only when it points at this
    // very contact, so removing a duplicate that was never indexed leaves the index alone.
    const std::string k = IndexKey(contact->Key, contact->NetworkType);
    const auto it = FIndex.find(k);
    if (it == FIndex.end() || it->second != contact)
        return;
    FIndex.erase(it);
    // A later contact with the same network and key becomes the one that is found.
    for (const auto& c : FItems)
        if (c.get() != contact && c->NetworkType == contact->NetworkType && c->Key == contact->Key) {
            FIndex.emplace(k, c.get());
            break;
        }
}

TExtContact* TExtContactList::Add(std::unique_ptr<TExtContact> contact) {
    if (!contact)
        return nullptr;
    std::lock_guard lock(FLock);
    contact->FOwner = this;
    // try_emplace keeps an existing entry, so with duplicates Find returns the contact added
    // first; the later one is still stored in the list.
    FIndex.try_emplace(IndexKey(contact->Key, contact->NetworkType), contact.get());
    FItems.push_back(std::move(contact));
    return FItems.back().get();
}

void TExtContactList::Remove(TExtContact* contact) {
    std::lock_guard lock(FLock);
    // IndexOf gives -1 for a contact not in the list, and Delete ignores -1.
    Delete(IndexOf(contact));
}

void TExtContactList::Delete(int index) {
    std::lock_guard lock(FLock);
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        return;
    const auto it = FItems.begin() + index;
    // The contact is moved out before erasing so it stays alive while Unindex compares against it;
    // it is destroyed when this method ends. It is already out of the list, so Unindex cannot pick
    // it as a replacement.
    std::unique_ptr<TExtContact> gone = std::move(*it);
    FItems.erase(it);
    Unindex(gone.get());
}

void TExtContactList::Clear() {
    std::lock_guard lock(FLock);
    // The index is cleared first so that no entry is left pointing at a destroyed contact.
    FIndex.clear();
    FItems.clear();
}

int TExtContactList::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

TExtContact* TExtContactList::Items(int index) {
    std::lock_guard lock(FLock);
    return index >= 0 && index < static_cast<int>(FItems.size()) ? FItems[static_cast<size_t>(index)].get()
                                                                 : nullptr;
}

// The lookup is exact: the letter case of the key matters, and the type must match.
TExtContact* TExtContactList::Find(std::string_view key, TExtNetworkType type) {
    std::lock_guard lock(FLock);
    const auto it = FIndex.find(IndexKey(key, type));
    return it == FIndex.end() ? nullptr : it->second;
}

int TExtContactList::IndexOf(const TExtContact* contact) {
    // Compares pointers, not keys, so an equal contact that is a different object is not found.
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == contact)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// TBuddyListExtended

TBuddyListExtended::TBuddyListExtended() : FGroups(this), FContacts(this) {}

std::string TBuddyListExtended::FileName() {
    // One file holds every account on this machine; each account has its own element inside it.
    return AppDataFolder() + "buddylist_addon.xml";
}

void TBuddyListExtended::Clear() {
    // Takes both list locks, groups before contacts as the other methods do, so no other thread
    // sees one list cleared and the other not.
    auto groups = FGroups.Lock();
    auto contacts = FContacts.Lock();
    FGroups.Clear();
    FContacts.Clear();
    // Account 0 makes Save refuse to write until Load sets an account.
    FAccountID = 0;
}

void TBuddyListExtended::Load(int32_t accountID) {
    TKZXML doc;
    const std::string file = FileName();
    // A missing or unreadable file is treated as empty. The account then starts with no groups or
    // contacts but is still set for saving.
    if (!FileExists(file) || !doc.LoadFromFile(file))
        doc.Clear();
    LoadFromDocument(doc, accountID);
}

void TBuddyListExtended::LoadFromDocument(const TKZXML& doc, int32_t accountID) {
    auto groupsLock = FGroups.Lock();
    auto contactsLock = FContacts.Lock();
    // Clear resets the account to 0, so it is set again here. Each early return below still leaves
    // this account set.
    Clear();
    FAccountID = accountID;

    const TXmlNode* root = doc.Root();
    // A root with another name, or a document without this account, yields empty lists.
    if (root->Name() != "cv_contact_addon")
        return;
    const TXmlNode* account = root->Children().FindWithParam("account", "id", std::to_string(accountID));
    if (!account)
        return;

    // Backgrounds equal to the account's default are not the contact's own.
    const TChatBackground accountDefault;

    for (const TXmlNode* groupNode : account->Children()) {
        if (groupNode->Name() != "group")
            continue;
        const TXmlNodeParamList& gp = groupNode->Params();
        const TXmlNodeParam* id = gp.Find("internal_id");
        const TXmlNodeParam* name = gp.Find("name");
        // A group needs both attributes and a whole-number id; otherwise the group and its
        // contacts are skipped.
        if (!id || !name || !IsNumber(id->Value()))
            continue;
        auto group = std::make_unique<TExtContactGroup>();
        group->GroupNumber = id->AsInteger(0);
        group->Name = name->Value();
        // A missing position reads as -1.
        group->Position = gp.ReadInteger("position", -1);
        // Raises the counter for every group read, so NextGroupNumber never hands out a number
        // already in the file.
        FGroups.RaiseHighestGroupNumber(group->GroupNumber);

        for (const TXmlNode* child : groupNode->Children()) {
            if (child->Name() != "group_ident")
                continue;
            const TExtNetworkType type = ReadType(child->Params());
            const std::string key = child->Params().ReadValue("server_ident");
            // Identities with an invalid type or no server key are dropped.
            if (type > 0 && !key.empty())
                group->AddMember(type, key);
        }
        // The number is kept here because the group is moved into the list on the next line.
        const int32_t groupNumber = group->GroupNumber;
        FGroups.Add(std::move(group));

        for (const TXmlNode* node : groupNode->Children()) {
            if (node->Name() != "contact")
                continue;
            const TXmlNodeParamList& cp = node->Params();
            const std::string key = cp.ReadValue("ident");
            const TExtNetworkType type = ReadType(cp);
            // A contact needs an ident and a type from 1 to 255.
            if (key.empty() || type == 0)
                continue;
            // A contact listed twice is one merged contact, in the first group read.
            TExtContact* contact = FContacts.Find(key, type);
            if (!contact) {
                auto fresh = std::make_unique<TExtContact>(type, key);
                fresh->GroupNumber = groupNumber;
                // A missing alias falls back to the ident.
                fresh->DisplayName = AnsiToWide(cp.ReadValue("alias", key));
                fresh->History = false; // as stored: set below when the file says so
                contact = FContacts.Add(std::move(fresh));
            }
            // History only ever turns on here, so a merged duplicate with history set turns it on
            // even when the first entry had it off.
            if (cp.ReadInteger("history", 0) > 0)
                contact->History = true;

            if (const TXmlNode* f = node->Children().Find("my_font")) {
                auto font = std::make_unique<TChatFont>(false);
                if (!font->LoadFromXml(f))
                    continue;
                contact->OwnFont = std::move(font);
            }
            if (const TXmlNode* f = node->Children().Find("user_font")) {
                auto font = std::make_unique<TChatFont>(true);
                if (!font->LoadFromXml(f))
                    continue;
                contact->UserFont = std::move(font);
            }
            if (const TXmlNode* b = node->Children().Find("background")) {
                auto background = std::make_unique<TChatBackground>();
                background->LoadFromXml(b);
                // Only a background that differs from a default TChatBackground is kept; an
                // unchanged one leaves the contact's Background as it was.
                if (!background->Equals(accountDefault))
                    contact->Background = std::move(background);
            }
            if (const TXmlNode* a = node->Children().Find("avatar")) {
                contact->AvatarFile = a->Params().ReadValue("file");
                contact->AvatarChecksum = a->Params().ReadValue("checksum");
            }
        }
    }
}

void TBuddyListExtended::WriteToDocument(TKZXML& doc) {
    auto groupsLock = FGroups.Lock();
    auto contactsLock = FContacts.Lock();
    // The account number is atomic, so it is read with load().
    const std::string id = std::to_string(FAccountID.load());

    TXmlNode* root = doc.Root();
    root->SetName("cv_contact_addon");
    // Only this account's element is replaced; the elements of other accounts in the document are
    // left as they are.
    TXmlNode* account = root->Children().FindWithParam("account", "id", id);
    if (!account) {
        account = root->AddChild("account");
        account->Params().SetParam("id", id);
    }
    // All of this account's old groups and contacts are dropped and rewritten from the lists.
    account->Children().Clear();

    std::map<int32_t, std::vector<const TExtContact*>> byGroup;
    for (int i = 0; i < FContacts.Count(); ++i) {
        const TExtContact* c = FContacts.Items(i);
        // Contacts not marked InGroup are not written, and neither are contacts whose group number
        // matches no group in the list.
        if (c->InGroup)
            byGroup[c->GroupNumber].push_back(c);
    }
    const TChatBackground accountDefault;

    // Groups are written in list order, each followed by its identities and then its contacts.
    for (int i = 0; i < FGroups.Count(); ++i) {
        const TExtContactGroup* g = FGroups.Items(i);
        TXmlNode* groupNode = account->AddChild("group");
        TXmlNodeParamList& gp = groupNode->Params();
        gp.AddParam("internal_id", std::to_string(g->GroupNumber));
        gp.AddParam("name", g->Name);
        gp.AddParam("position", std::to_string(g->Position));
        TExtNetworkType type;
        std::string key;
        for (const std::string& entry : g->Members) {
            if (!TExtContactGroup::SplitMemberEntry(entry, type, key))
                continue;
            TXmlNode* ident = groupNode->AddChild("group_ident");
            ident->Params().AddParam("type", std::to_string(type));
            ident->Params().AddParam("server_ident", key);
        }
        const auto members = byGroup.find(g->GroupNumber);
        if (members == byGroup.end())
            continue;
        for (const TExtContact* c : members->second) {
            TXmlNode* node = groupNode->AddChild("contact");
            TXmlNodeParamList& cp = node->Params();
            cp.AddParam("ident", c->Key);
            cp.AddParam("type", std::to_string(c->NetworkType));
            cp.AddParam("alias", WideToAnsi(c->DisplayName));
            cp.AddParam("history", c->History ? "1" : "0");
            if (c->OwnFont)
                c->OwnFont->SaveToXml(node->AddChild("my_font"));
            if (c->UserFont)
                c->UserFont->SaveToXml(node->AddChild("user_font"));
            // A background equal to the default is left out, matching what LoadFromDocument
            // discards.
            if (c->Background && !c->Background->Equals(accountDefault))
                c->Background->SaveToXml(node->AddChild("background"));
            if (!c->AvatarFile.empty()) {
                TXmlNode* avatar = node->AddChild("avatar");
                avatar->Params().AddParam("file", c->AvatarFile);
                avatar->Params().AddParam("checksum", c->AvatarChecksum);
            }
        }
    }
}

bool TBuddyListExtended::Save() {
    // Lists first, then the save lock, as every caller that holds a list and saves does; the
    // lists are let go once the document is built, so that the UI does not wait for the disk.
    auto groupsLock = FGroups.Lock();
    auto contactsLock = FContacts.Lock();
    std::lock_guard saveLock(FSaveLock);
    // Nothing is written before an account is set, and false is returned.
    if (FAccountID == 0)
        return false;

    const std::string file = FileName();
    TKZXML doc;
    // A file that exists but does not parse is first copied aside byte for byte. If that copy
    // fails, Save returns false and the file is left untouched.
    if (FileExists(file) && !doc.LoadFromFile(file)) {
        // Other users' sections may be in there: keep the file before it is replaced.
        std::string data;
        const std::string backup = ::BackupFileName(file);
        if (!ReadWholeFile(file, data) || !WriteFileAtomic(backup, data, 0600))
            return false;
        // The backup's name is kept for BackupFileName, which reads it under the same save lock.
        FBackupFileName = backup;
        doc.Clear();
    }
    // A document that loaded keeps the other accounts' elements; only this account's element is
    // rewritten.
    WriteToDocument(doc);
    contactsLock.unlock();
    groupsLock.unlock();

    // The save lock is still held, so two saves never write the file at once.
    ForceDirectories(ExtractFilePath(file));
    // The file is written with owner-only permissions 0600, like the backup.
    return doc.SaveToFile(file, 0600);
}

// Saves the whole list; the contact argument is not used.
bool TBuddyListExtended::SaveContact(const TExtContact*) {
    return Save();
}

std::string TBuddyListExtended::BackupFileName() {
    std::lock_guard saveLock(FSaveLock);
    return FBackupFileName;
}
