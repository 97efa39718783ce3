/*
 * Assembles and owns the buddy list. The constructor fills a TBuddyTreeContext with callbacks into
 * the main window and this object, builds the tree over the store, attaches the event handlers,
 * creates the commands and finally the avatar loader. Login, log-off and shutdown then drive these
 * parts in a fixed order, and the destructor takes them down so that nothing outlives what its
 * callbacks use.
 */
#include "shell/uBuddyList.h"

#include "net/CvClient.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"
#include "shell/f_Main.h"
#include "shell/uAvatarLoader.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uForeignNetwork.h"
#include "shell/uNetworkEvents.h"

#include <QAction>

TBuddyList::TBuddyList(TfrmMain& main, TBuddyTreeWidget* view, const TBuddyActions& actions,
                       const std::string& cacheFolder)
    : FMain(main), FStore(std::make_unique<TBuddyListExtended>()) {
    TCvClient& client = main.CvClient();
    TBuddyTreeContext context;
    context.Client = &client;
    context.Store = FStore.get();
    context.CacheFolder = cacheFolder;
    context.Account = [&main] { return main.CurrentAccount(); };
    context.ContactListLoading = [this] { return ContactListLoading(); };
    context.ShowMessage = [&main](int kind, const QString& text) { main.ShowMessage(kind, text); };
    // The captions are read from the main window's direct child actions each time they are asked
    // for, with ampersands removed. A missing action yields an empty caption.
    context.StatusCaptions = [&main] {
        auto caption = [&main](const char* name) {
            QAction* action = main.findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
            return action ? action->text().remove(QLatin1Char('&')).toStdU16String() : WideString();
        };
        return TStatusCaptions{caption("Act_Status_Online"), caption("Act_Status_ShortAway"),
                               caption("Act_Status_Away"), caption("Act_Status_DND"),
                               caption("Act_Status_Offline")};
    };
    // The loader is created after the tree, so any avatar queued before that is dropped rather
    // than sent through a null pointer.
    context.QueueAvatar = [this](int32_t number) {
        if (FAvatarLoader)
            FAvatarLoader->Queue(number);
    };
    FTree = std::make_unique<TBuddyTree>(view, std::move(context));
    // A drop on a group that the contact's network does not know makes the group there; the
    // contact follows when the group has its number.
    FTree->OnCreateGroupOnNetwork = [this, &client](TExtContactGroup& group, uint8_t type) {
        // Only types 1 and 3 are handled. Type 1 also needs a connected client and has its name
        // cut to NameLength characters, and type 3 needs an Msn object in the context. Every other
        // case sends nothing.
        if (type == 1 && client.IsConnected()) {
            auto created = std::make_unique<TCvContactGroup>();
            created->SetName(group.Name.substr(0, TCvContactGroup::NameLength));
            client.AddGroup(std::move(created));
        } else if (type == 3 && FTree->Context().Msn) {
            FTree->Context().Msn->AddGroup(AnsiToWide(group.Name));
        }
    };
    FEvents = std::make_unique<TNetworkEvents>(main, client, *FTree);
    FEvents->Attach();
    FCommands = new TBuddyCommands(main, *FTree, actions);
    FCommands->UpdateBuddyActions();
    // Pictures come into the cache folder; the loader looks there on its own thread and hands
    // what it finds to this thread, which alone touches the tree and the store.
    FAvatarLoader = std::make_unique<TAvatarLoader>(
        [cacheFolder](int32_t number) { return FindCachedAvatar(cacheFolder, number); },
        [this](int32_t number, const std::string& file) {
            // The number is looked up as a decimal key of network type 1. If the contact has been
            // removed in the meantime, the picture is dropped.
            if (TExtContact* contact = FStore->Contacts().Find(std::to_string(number), 1))
                FTree->SetAvatar(contact, file);
        });
    FTree->OnAvatarBroken = [this](int32_t number) { FAvatarLoader->MarkFailed(number); };
}

TBuddyList::~TBuddyList() {
    // The commands go first, then the loader, whose callback reads the store and the tree, so it
    // is gone before either of them is.
    delete FCommands;
    FAvatarLoader.reset();
    FEvents.reset();
    FTree.reset();
    FStore.reset();
}

bool TBuddyList::ContactListLoading() const {
    // FEvents is made after the tree, whose context calls this method, so a missing FEvents counts
    // as not loading.
    return FEvents && FEvents->ContactListLoading();
}

void TBuddyList::LoginStarted() {
    FEvents->SetContactListLoading(true);
}

void TBuddyList::LoggedIn(TCvClient& client, TAccount& account) {
    FStore->Load(static_cast<int32_t>(client.UserID()));
    FCommands->ApplyAccountView();
    FTree->RestoreGroups();
    // The pay-chat root is shown when the client holds any sender contacts, or when the account
    // asks for it.
    FTree->ShowPycRoot(client.SenderContactCount() > 0 || account.ShowPyc);
    FCommands->UpdateBuddyActions();
}

void TBuddyList::LoggedOff() {
    // The tree is cleared before the store, so no node is left pointing at a contact that has been
    // emptied.
    FTree->Clear();
    FStore->Clear();
    FAvatarLoader->Reset();
    FCommands->UpdateBuddyActions();
}

void TBuddyList::ClearTree() {
    FTree->Clear();
}

void TBuddyList::Shutdown(int timeoutMs) {
    FAvatarLoader->Stop(timeoutMs);
}
