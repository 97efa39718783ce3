#pragma once
// The service's buddy lists: groups and contacts per account, contact data and the status poll
// from live presence, pay-chat sender contacts, block lists, contacts added by the service,
// offline messages, user search and foreign-network contacts. Every request is checked against
// the session's own number: a client can only read and change its own lists.
#include <cstdint>
#include <set>
#include <string>

class TCommServer;
class TCommSession;
class TCvComRequest;
class TServiceDb;

class TBuddyService {
public:
    // relayHost/relayPort: where a user behind a firewall is reached through the service.
    TBuddyService(TServiceDb& db, TCommServer& comm, std::string relayHost, uint16_t relayPort);
    // Registers the request handlers and the presence notification with the communication server.
    void Install();

    // Administration (also used by the demo set-up): puts contact into owner's main group, or
    // into the group of that name (created when missing).
    bool AddContact(uint32_t owner, uint32_t contact, const std::string& groupName = "");
    bool AddForeignContact(uint32_t owner, int network, const std::string& ident,
                           const std::string& nickname);
    void SetRelay(std::string host, uint16_t port);

private:
    void ContactData(TCommSession& s, const TCvComRequest& r);           // 0
    void StatusPoll(TCommSession& s, const TCvComRequest& r);            // 1
    void SenderContacts(TCommSession& s, const TCvComRequest& r);        // 2
    void ContactList(TCommSession& s, const TCvComRequest& r);           // 3
    void BlockLists(TCommSession& s, const TCvComRequest& r);            // 7
    void Ignore(TCommSession& s, const TCvComRequest& r, bool on);       // 8, 9
    void OfflineMessages(TCommSession& s, const TCvComRequest& r);       // 11
    void DeleteOffline(TCommSession& s, const TCvComRequest& r);         // 12
    void StoreOffline(TCommSession& s, const TCvComRequest& r);          // 13
    void SaveContact(TCommSession& s, const TCvComRequest& r, bool add); // 14, 15
    void DeleteContact(TCommSession& s, const TCvComRequest& r);         // 16
    void AddGroup(TCommSession& s, const TCvComRequest& r);              // 17
    void UpdateGroup(TCommSession& s, const TCvComRequest& r);           // 18
    void DeleteGroup(TCommSession& s, const TCvComRequest& r);           // 19
    void Search(TCommSession& s, const TCvComRequest& r);                // 20
    void ForeignContacts(TCommSession& s);                               // 24, after the contact list

    // Tells every online user who lists this one that its presence changed (peer message 3 or 5).
    void NotifyWatchers(TCommSession& s);
    // Tells contact (when online) that owner has added it: AddedByServer.
    void NotifyAdded(uint32_t owner, uint32_t contact);
    // The wire status code of a user: 1 to 5 while online, 0 offline.
    int LiveStatus(uint32_t number, std::string* awayMessage = nullptr);
    // True when number lets viewer see its addresses, ports and status: it lists viewer itself
    // (or is viewer) and does not ignore it.
    bool Authorised(uint32_t number, uint32_t viewer);
    // Every user that lists viewer and does not ignore it.
    std::set<int64_t> Authorising(uint32_t viewer);
    // The status viewer may see of number: 0 unless authorised, and 0 for an invisible user.
    int ShownStatus(uint32_t viewer, uint32_t number, bool authorised, std::string* awayMessage = nullptr);
    int64_t MainGroup(uint32_t owner);

    static constexpr int kInvisible = 5;

    TServiceDb& FDb;
    TCommServer& FComm;
    std::string FRelayHost;
    uint16_t FRelayPort;
};
