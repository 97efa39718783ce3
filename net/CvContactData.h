#pragma once
// The contact data of a TCvClient: the groups, the buddy list, the sender contacts, the pay-chat
// contact, the own nickname and the ignore lists, with the requests that change them on the
// server. Requests go out through the client's session; a contact that joins a list raises the
// client's OnReceiveContact. The reply handler fills it from the server's answers.
// Used on the user-interface thread (the sending thread copies contacts under the list's lock).
#include "net/CvContacts.h"
#include "net/CvWireTypes.h"
#include "platform/TextCodec.h"

#include <cstdint>
#include <memory>
#include <string>

class TCvClient;

class TCvContactData {
public:
    explicit TCvContactData(TCvClient& client);
    ~TCvContactData();
    TCvContactData(const TCvContactData&) = delete;
    TCvContactData& operator=(const TCvContactData&) = delete;

    // Own state the replies fill in.
    const WideString& Nickname() const { return FNickname; }
    void SetNickname(WideString value) { FNickname = std::move(value); }
    int32_t WebmasterID() const { return FWebmasterID; }
    void SetWebmasterID(int32_t value) { FWebmasterID = value; }
    const std::string& PycCID() const { return FPycCID; }
    void SetPycCID(std::string value) { FPycCID = std::move(value); }
    // Comma-separated numbers: the users I ignore, and the users who ignore me.
    const std::string& IgnoreList() const { return FIgnoreList; }
    const std::string& IgnoredByList() const { return FIgnoredByList; }
    void SetBlockLists(std::string ignoreList, std::string ignoredByList) {
        FIgnoreList = std::move(ignoreList);
        FIgnoredByList = std::move(ignoredByList);
    }
    void AddIgnoredBy(int32_t id);
    void RemoveIgnoredBy(int32_t id);

    // Contacts and groups; see TCvClient for each.
    TCvContactGroupList& Groups() { return FGroups; }
    TCvContactList& Contacts() { return FContacts; }
    TCvContactList& SenderContacts() { return FSenderContacts; }
    TCvContact* PayChatContact() const { return FPayChatContact; }
    void SetPayChatContact(TCvContact* value) { FPayChatContact = value; }
    TCvContactGroup* PendingGroup() const { return FPendingGroup.get(); }
    // The reply with the new group's number takes it.
    std::unique_ptr<TCvContactGroup> TakePendingGroup() { return std::move(FPendingGroup); }
    void DropPendingGroup() { FPendingGroup.reset(); }
    TCvContact* FindContactByID(int32_t id);
    int SenderContactCount();
    std::string SenderContactFilter();

    // Requests (each needs a connection and returns whether the line was sent).
    bool RequestContactList();
    bool RequestContactData(int32_t id);
    bool RequestSenderContacts();
    bool RequestBlockLists();
    bool AddContact(std::unique_ptr<TCvContact> contact);
    bool AddContact(TCvContact& listed);
    bool UpdateContact(const TCvContact& contact);
    bool DeleteContact(int32_t id);
    bool InsertContact(std::unique_ptr<TCvContact> contact);
    TCvContact* ReceiveContact(TCvContactList& list, std::unique_ptr<TCvContact> contact);
    bool AddGroup(std::unique_ptr<TCvContactGroup> group);
    bool UpdateGroup(const TCvContactGroup& group);
    bool DeleteGroup(int32_t id);
    bool IgnoreContact(int32_t id);
    bool UnignoreContact(int32_t id);
    bool IsIgnored(int32_t id) const;
    bool IsIgnoredBy(int32_t id) const;
    bool SearchContacts(int32_t maxResults, int32_t userID, bool onlineOnly, int32_t sex,
                        const std::string& country, const std::string& city, const std::string& zip,
                        const std::string& surname, const std::string& prename, const std::string& nickname);

    // The log-off: the groups and both lists are emptied (the pay-chat contact stays).
    void FreeLists();

private:
    bool SendContactRequest(TRequestType requestType, const TCvContact& contact);

    TCvClient& FClient;
    WideString FNickname;
    int32_t FWebmasterID = 0;
    std::string FPycCID;
    std::string FIgnoreList;
    std::string FIgnoredByList;
    TCvContactGroupList FGroups;
    TCvContactList FContacts;
    TCvContactList FSenderContacts;
    TCvContact* FPayChatContact = nullptr;
    std::unique_ptr<TCvContactGroup> FPendingGroup;
};
