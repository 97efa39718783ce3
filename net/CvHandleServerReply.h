#pragma once
// Handles one complete record that reached the client, from the server connection or from another
// client through the local listener, on the user-interface thread: it parses the record, updates
// the contact and group lists and the component's state, sends follow-up requests and raises the
// component's events. One short-lived object per record.
#include "net/CvComMsg.h"
#include "net/CvComRequest.h"
#include "net/CvContacts.h"

#include <memory>
#include <string>

class TCvClient;

class TCvHandleServerReply {
public:
    TCvHandleServerReply(TCvClient& client, std::string line);
    TCvHandleServerReply(const TCvHandleServerReply&) = delete;
    TCvHandleServerReply& operator=(const TCvHandleServerReply&) = delete;

    TCvClient& Client() const { return FClient; }
    const std::string& Line() const { return FLine; }
    TCvComRequest* Request() const { return FRequest.get(); }
    TCVComMsg* Message() const { return FMessage.get(); }
    bool FromListener() const { return FFromListener; }
    void SetFromListener(bool value) { FFromListener = value; }
    // Chat text from an unknown sender is delivered even when the buddy list has no main group
    // (the sender is then not added); used once the list has arrived without one.
    void SetDeliverUnlisted(bool value) { FDeliverUnlisted = value; }

    void Handle();

    // The status-change rule of the replies to requests 0: which event a contact's new status
    // raises, given the old one.
    enum class TStatusEvent { seNone, seStatusChanged, seOnline, seOffline };
    static TStatusEvent StatusChangeEvent(TCvContactStatus oldStatus, TCvContactStatus newStatus);
    // The same for the status poll, where invisible counts as not visibly online.
    static TStatusEvent PollStatusEvent(TCvContactStatus oldStatus, TCvContactStatus newStatus);

private:
    void HandleRequest();
    void HandleMessage();

    void ContactData();     // 0
    void StatusPoll();      // 1
    void SenderContacts();  // 2
    void ContactList();     // 3
    void StatusAccepted();  // 5
    void BlockLists();      // 7
    void AddedByServer();   // 10
    void OfflineMessages(); // 11
    void NewGroup();        // 17
    void SearchResults();   // 20
    void OwnNickname();     // 21
    void WebmasterID();     // 23
    void ForeignContacts(); // 24

    void ChatMessage();
    void FileOffer();
    void FileEvent();
    void DarkArmada();

    void RaiseStatusEvent(TStatusEvent event, TCvContact& contact);
    // How many items a count may name: a count beyond what the line can hold is damage.
    int32_t ItemCount(const char* name) const;
    std::unique_ptr<TCvContact> NewContact() const;

    TCvClient& FClient;
    std::string FLine;
    std::unique_ptr<TCvComRequest> FRequest;
    std::unique_ptr<TCVComMsg> FMessage;
    bool FFromListener = false;
    bool FDeliverUnlisted = false;
};
