#pragma once
// The handlers of the Colvane client's events in the shell. This unit feeds the buddy tree and
// the merged store: groups and contacts arriving and going, the contact list and its failure,
// and presence changes. Other parts of the shell chain their own reactions through the hooks
// below, which run after the tree is up to date; handlers of the remaining events (messages,
// typing, calls) are set on the client by their own units.
#include "net/CvClient.h"

#include <functional>
#include <string>

class TfrmMain;
class TBuddyTree;

class TNetworkEvents {
public:
    TNetworkEvents(TfrmMain& main, TCvClient& client, TBuddyTree& tree);

    // Sets the client's handlers of the events below.
    void Attach();

    // From the login until the contact list has arrived or failed: group changes are not saved
    // one by one meanwhile.
    bool ContactListLoading() const { return FContactListLoading; }
    void SetContactListLoading(bool value) { FContactListLoading = value; }

    void CvClientReceiveContactGroup(TCvContactGroup& group);
    void CvClientDestroyContactGroup(TCvContactGroup& group);
    void CvClientReceiveContact(TCvContact& contact);
    void CvClientDestroyContact(TCvContact& contact);
    void CvClientReceiveContactList();
    void CvClientReceiveContactListFailed();
    // OnContactOnline, OnContactOffline and OnContactStatusChanged.
    void CvClientContactStatus(TCvContact& contact);
    // The presence change of any network's contact: updates the node, then runs the hook.
    void ContactStatusChanged(const std::string& key, uint8_t type);

    // Hooks, each run after the tree: a presence change that deserves a notice (change kind 1
    // within a class, 2 came online, 3 went offline), and the arrival of the contact list.
    std::function<void(const std::string& key, uint8_t type, int changeKind)> OnContactStatusChanged;
    std::function<void()> OnContactListArrived;

private:
    TfrmMain& FMain;
    TCvClient& FClient;
    TBuddyTree& FTree;
    bool FContactListLoading = false;
};
