#pragma once
// The merged buddy store: for the logged-in Colvane user, one merged group per group name and
// one merged contact per contact of any network (Colvane, ICQ, MSN), with what the program
// keeps beyond the network's own data. All users' stores share "buddylist_addon.xml", one
// section per Colvane number.
//
// The lists are used from the user-interface thread and from the avatar loader: every list
// access locks the list; Lock() holds a list across several calls. When both are needed,
// the group list is locked first.
#include "platform/SyncObjects.h"
#include "platform/TextCodec.h"
#include "settings/uChatFont.h"
#include "settings/uChatbackground.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TKZXML;
class TBuddyListExtended;
class TExtContactGroupList;
class TExtContactList;

// The network of a contact or group entry, as the contact types number them: 1 Colvane,
// 2 ICQ, 3 MSN.
using TExtNetworkType = uint8_t;

class TExtContactGroup {
public:
    explicit TExtContactGroup(TExtContactGroupList* owner = nullptr) : FOwner(owner) {}

    TExtContactGroupList* Owner() const { return FOwner; }

    // Member entries "<type>|<group key>", sorted, each once.
    std::set<std::string> Members;
    int32_t GroupNumber = 0;
    std::string Name = "Init...";
    int32_t Position = -1;
    void* TreeNode = nullptr;      // the group's node in the buddy tree, not owned
    void* NetworkObject = nullptr; // the last network group reported for it, not owned

    static std::string MemberEntry(TExtNetworkType type, std::string_view key);
    // The network and the key of a member entry; false when it is not one.
    static bool SplitMemberEntry(std::string_view entry, TExtNetworkType& type, std::string& key);
    bool AddMember(TExtNetworkType type, std::string_view key);
    bool HasMember(TExtNetworkType type, std::string_view key) const;
    // The networks that appear in the member entries.
    std::set<TExtNetworkType> NetworkTypes() const;
    // The key of the first member entry of that network (at most 1024 characters), or "".
    std::string FirstMemberKey(TExtNetworkType type) const;

private:
    friend class TExtContactGroupList;
    TExtContactGroupList* FOwner;
};

class TExtContactGroupList {
public:
    explicit TExtContactGroupList(TBuddyListExtended* store = nullptr) : FStore(store) {}

    TBuddyListExtended* Store() const { return FStore; }
    std::unique_lock<TCriticalSection> Lock() { return std::unique_lock<TCriticalSection>(FLock); }

    // Takes the group; returns it.
    TExtContactGroup* Add(std::unique_ptr<TExtContactGroup> group);
    void Delete(int index);
    void Clear();
    int Count();
    TExtContactGroup* Items(int index);
    TExtContactGroup* FindByName(std::string_view name);
    TExtContactGroup* FindByMember(TExtNetworkType type, std::string_view key);
    TExtContactGroup* FindByNumber(int32_t groupNumber);
    int IndexOf(const TExtContactGroup* group);
    // The number for a new group: the highest handed out or read, plus one.
    int32_t NextGroupNumber();
    int32_t HighestGroupNumber();
    void RaiseHighestGroupNumber(int32_t groupNumber);

private:
    TBuddyListExtended* FStore;
    TCriticalSection FLock;
    int32_t FHighest = 0;
    std::vector<std::unique_ptr<TExtContactGroup>> FItems;
};

class TExtContact {
public:
    TExtContact(TExtNetworkType networkType, std::string key, TExtContactList* owner = nullptr)
        : NetworkType(networkType), Key(std::move(key)), FOwner(owner) {}

    TExtContactList* Owner() const { return FOwner; }

    // A contact is found by these two; they do not change.
    const TExtNetworkType NetworkType;
    const std::string Key; // the Colvane number in decimal, the ICQ number or the MSN address
    int32_t GroupNumber = 0;
    void* NetworkObject = nullptr; // the network's contact object, not owned; none for ICQ
    WideString DisplayName;
    std::unique_ptr<TChatBackground> Background; // the contact's own chat background
    std::unique_ptr<TChatFont> UserFont;         // the contact's text in the chat
    std::unique_ptr<TChatFont> OwnFont;          // the user's own text in this chat
    void* TreeNode = nullptr;
    // The chat history is kept for a contact new to the store; a stored contact keeps its choice.
    bool History = true;
    // False while a Colvane contact sits under the pay-chat root node.
    bool InGroup = true;
    std::string AvatarFile; // file name in the avatar cache folder
    std::string AvatarChecksum;

private:
    friend class TExtContactList;
    TExtContactList* FOwner;
};

class TExtContactList {
public:
    explicit TExtContactList(TBuddyListExtended* store = nullptr) : FStore(store) {}

    TBuddyListExtended* Store() const { return FStore; }
    std::unique_lock<TCriticalSection> Lock() { return std::unique_lock<TCriticalSection>(FLock); }

    TExtContact* Add(std::unique_ptr<TExtContact> contact);
    // Both free the contact.
    void Remove(TExtContact* contact);
    void Delete(int index);
    void Clear();
    int Count();
    TExtContact* Items(int index);
    // Exact, case-sensitive key.
    TExtContact* Find(std::string_view key, TExtNetworkType type);
    int IndexOf(const TExtContact* contact);

private:
    static std::string IndexKey(std::string_view key, TExtNetworkType type);
    void Unindex(const TExtContact* contact);

    TBuddyListExtended* FStore;
    TCriticalSection FLock;
    std::vector<std::unique_ptr<TExtContact>> FItems;
    // The first contact of each network and key, so that loading thousands stays linear.
    std::unordered_map<std::string, TExtContact*> FIndex;
};

class TBuddyListExtended {
public:
    TBuddyListExtended();
    TBuddyListExtended(const TBuddyListExtended&) = delete;
    TBuddyListExtended& operator=(const TBuddyListExtended&) = delete;

    // "buddylist_addon.xml" in the program's data folder.
    static std::string FileName();

    int32_t AccountID() const { return FAccountID.load(); }
    TExtContactGroupList& Groups() { return FGroups; }
    TExtContactList& Contacts() { return FContacts; }

    // Clears the store and reads the section of that Colvane number, when there is one.
    void Load(int32_t accountID);
    // Writes the section of the loaded number and keeps every other section of the file.
    // Saves from several threads are done one after the other. False when nothing was
    // written (no number loaded, or the file could not be written).
    bool Save();
    bool SaveContact(const TExtContact* contact);
    // Frees every group and contact; the number goes back to 0.
    void Clear();

    // The same on a document in memory.
    void LoadFromDocument(const TKZXML& doc, int32_t accountID);
    void WriteToDocument(TKZXML& doc);

    // The copy kept of the last file that could not be read before a save replaced it.
    std::string BackupFileName();

private:
    std::atomic<int32_t> FAccountID{0}; // changed only while both lists are locked
    TExtContactGroupList FGroups;
    TExtContactList FContacts;
    std::mutex FSaveLock;
    std::string FBackupFileName;
};
