#pragma once
// The buddy list as the main window owns it: the merged store, the tree, the handlers of the
// client's events that feed them, the buddy commands and the avatar loader, made together at
// start-up and driven through the login, the log-off and the shutdown.
#include "shell/uBuddyCommands.h"

#include <memory>
#include <string>

class TAccount;
class TAvatarLoader;
class TBuddyListExtended;
class TBuddyTree;
class TBuddyTreeWidget;
class TCvClient;
class TNetworkEvents;
class TfrmMain;

class TBuddyList {
public:
    TBuddyList(TfrmMain& main, TBuddyTreeWidget* view, const TBuddyActions& actions,
               const std::string& cacheFolder);
    ~TBuddyList();

    TBuddyListExtended& Store() { return *FStore; }
    TBuddyTree& Tree() { return *FTree; }
    TNetworkEvents& Events() { return *FEvents; }
    TBuddyCommands& Commands() { return *FCommands; }
    TAvatarLoader& AvatarLoader() { return *FAvatarLoader; }
    bool ContactListLoading() const;

    // Login: the contact list is on its way.
    void LoginStarted();
    // Login: the store's section of the number, a node for each stored group, the view of the
    // account and the pay-chat root node.
    void LoggedIn(TCvClient& client, TAccount& account);
    // Log-off: the tree lets go of the store, which is emptied; nothing is saved.
    void LoggedOff();
    // The logged-out display: no nodes.
    void ClearTree();
    // Shutdown: the avatar loader gets at most timeoutMs to end.
    void Shutdown(int timeoutMs);

private:
    TfrmMain& FMain;
    std::unique_ptr<TBuddyListExtended> FStore;
    std::unique_ptr<TBuddyTree> FTree;
    std::unique_ptr<TNetworkEvents> FEvents;
    TBuddyCommands* FCommands; // a child of the main window
    std::unique_ptr<TAvatarLoader> FAvatarLoader;
};
