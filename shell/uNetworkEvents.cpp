#include "shell/uNetworkEvents.h"

#include "settings/uBuddyListExtended.h"
#include "shell/f_Main.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uQtText.h"

#include <QGroupBox>

TNetworkEvents::TNetworkEvents(TfrmMain& main, TCvClient& client, TBuddyTree& tree)
    : FMain(main), FClient(client), FTree(tree) {}

void TNetworkEvents::Attach() {
    FClient.OnReceiveContactGroup = [this](TCvContactGroup& g) { CvClientReceiveContactGroup(g); };
    FClient.OnDestroyContactGroup = [this](TCvContactGroup& g) { CvClientDestroyContactGroup(g); };
    FClient.OnReceiveContact = [this](TCvContact& c) { CvClientReceiveContact(c); };
    FClient.OnDestroyContact = [this](TCvContact& c) { CvClientDestroyContact(c); };
    FClient.OnReceiveContactList = [this](TCvClient&) { CvClientReceiveContactList(); };
    FClient.OnReceiveContactListFailed = [this](TCvClient&) { CvClientReceiveContactListFailed(); };
    FClient.OnContactOnline = [this](TCvContact& c) { CvClientContactStatus(c); };
    FClient.OnContactOffline = [this](TCvContact& c) { CvClientContactStatus(c); };
    FClient.OnContactStatusChanged = [this](TCvContact& c) { CvClientContactStatus(c); };
}

void TNetworkEvents::CvClientReceiveContactGroup(TCvContactGroup& group) {
    FTree.AddGroupNode(std::to_string(group.ID()), AnsiToWide(group.Name()), &group, 1);
}

void TNetworkEvents::CvClientDestroyContactGroup(TCvContactGroup& group) {
    // The view keeps the group; the merged group only forgets the object.
    FTree.ForgetGroupObject(&group);
}

void TNetworkEvents::CvClientReceiveContact(TCvContact& contact) {
    FTree.AddContactNode(std::to_string(contact.ID()), 1, &contact);
}

void TNetworkEvents::CvClientDestroyContact(TCvContact& contact) {
    // The client frees its contact objects at every log-off and when a list is replaced; the
    // merged contact keeps the user's fonts, background and history switch. Only deleting the
    // buddy by hand removes it (TBuddyTree::RemoveContactNode).
    FTree.DetachContactNode(std::to_string(contact.ID()), 1);
}

void TNetworkEvents::CvClientReceiveContactList() {
    FContactListLoading = false;
    if (TBuddyListExtended* store = FTree.Context().Store)
        store->Save();
    FTree.View()->show();
    FTree.Sort();
    FClient.RequestOfflineMessages();
    if (OnContactListArrived)
        OnContactListArrived();
}

void TNetworkEvents::CvClientReceiveContactListFailed() {
    FContactListLoading = false;
    FMain.ShowIdle();
    FMain.ShowMessage(
        2, FMain.MessageText("CV_LOAD_CONTACTLIST_FAILED", "LOading serverside contactlist failed"));
}

void TNetworkEvents::CvClientContactStatus(TCvContact& contact) {
    ContactStatusChanged(std::to_string(contact.ID()), 1);
}

void TNetworkEvents::ContactStatusChanged(const std::string& key, uint8_t type) {
    const int change = FTree.UpdateContactStatus(key, type);
    if (change > 0 && OnContactStatusChanged)
        OnContactStatusChanged(key, type, change);
}
