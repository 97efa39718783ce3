#pragma once
// The commands of the buddy menu, the tree's pop-up menu and the view menu: what the selection
// enables and how the actions are captioned, editing and deleting buddies and groups, ignoring
// and authorising, the view switches and sort orders, and opening the buddy dialogs. The main
// window creates the actions and hands them over in TBuddyActions.
#include "platform/TextCodec.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

class QAction;
class QWidget;
class TBuddyNode;
class TBuddyTree;
class TExtContact;
class TfrmBlackList;
class TfrmMain;
class TfrmSearchUser;

struct TBuddyActions {
    QAction* Act_SearchUser = nullptr;
    QAction* Act_AddBuddy = nullptr;
    QAction* Act_EditBuddy = nullptr;
    QAction* Act_DeleteBuddy = nullptr;
    QAction* Act_OpenChat = nullptr;
    QAction* Act_PycConnect = nullptr;
    QAction* Act_ShowProfil = nullptr;
    QAction* Act_IgnoreBuddy = nullptr;
    QAction* Act_AuthorizeBuddy = nullptr;
    QAction* Act_AddGroup = nullptr;
    QAction* Act_EditGroup = nullptr;
    QAction* Act_DeleteGroup = nullptr;
    QAction* Act_ShowBlacklist = nullptr;
    QAction* Act_ShowOfflineBuddys = nullptr;
    QAction* Act_ShowProtocolIcons = nullptr;
    QAction* Act_ShowAvatarImages = nullptr;
    QAction* Act_SortGroupsAlpha = nullptr;
    QAction* Act_SortGroupCustom = nullptr;
    QAction* Act_SortBuddyAlpha = nullptr;
    QAction* Act_SortBuddyStatus = nullptr;
    QAction* mnuAuthorizeUser = nullptr; // the pop-up menu's item of Act_AuthorizeBuddy

    struct TEntry {
        const char* Name;
        const char* Caption;
        QAction* TBuddyActions::*Member;
    };
    // Every action with its name and built-in caption, in menu order.
    static const TEntry Entries[20];
};

// Questions and input boxes of the commands; tests answer them.
using TConfirmHandler = std::function<bool(QWidget* parent, const QString& text)>;
using TInputHandler =
    std::function<bool(QWidget* parent, const QString& title, const QString& label, QString& value)>;
void SetConfirmHandler(TConfirmHandler handler);
void SetInputHandler(TInputHandler handler);
bool ConfirmBox(QWidget* parent, const QString& text);
bool InputBox(QWidget* parent, const QString& title, const QString& label, QString& value);

// Escapes "&" so that a name is never an accelerator in a caption.
QString NoAccelerator(QString text);

class TBuddyCommands : public QObject {
    Q_OBJECT
public:
    TBuddyCommands(TfrmMain& main, TBuddyTree& tree, TBuddyActions actions);
    ~TBuddyCommands() override;

    const TBuddyActions& Actions() const { return FActions; }
    // Enables, shows and captions the buddy actions for the current selection.
    void UpdateBuddyActions();
    // Checks the view and sort actions as the account has them.
    void ApplyAccountView();

    void Act_EditBuddyExecute();
    void Act_DeleteBuddyExecute();
    void Act_EditGroupExecute();
    void Act_DeleteGroupExecute();
    void Act_IgnoreBuddyExecute();
    void Act_AuthorizeBuddyExecute();
    void Act_OpenChatExecute();
    void Act_AddBuddyExecute();
    void Act_AddGroupExecute();
    void Act_SearchUserExecute();
    void Act_ShowBlacklistExecute();
    void ChooseSort(QAction* chosen);
    // Double-click or Enter on a node, and Delete or Backspace.
    void NodeActivated(TBuddyNode* node);
    void DeletePressed(TBuddyNode* node);

    TfrmSearchUser* SearchWindow() const;
    TfrmBlackList* BlacklistWindow() const;

    // Opening a chat, starting a pay-chat and showing a profile belong to other parts.
    std::function<void(TExtContact& contact, bool activate)> OnOpenChat;
    std::function<void(TExtContact& contact)> OnPycConnect;
    std::function<void(TExtContact& contact)> OnShowProfile;
    // A buddy got a new display name: whatever shows the old one follows.
    std::function<void(TExtContact& contact)> OnContactRenamed;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString SelectedCaption(const TBuddyNode* node) const;
    void SetSelectedCaption(QAction* action, const char* name, const char* before,
                            const QString& nodeCaption);

    TfrmMain& FMain;
    TBuddyTree& FTree;
    TBuddyActions FActions;
    QPointer<QWidget> FSearch;
    QPointer<QWidget> FBlackList;
};

class TCvClient;
class TExtContactGroup;
// Sends a new Colvane group with that name (at most 255 characters) and waits, processing
// messages every 150 ms for at most timeoutMs, until the server has numbered it. The wait ends
// early when the guard (the dialog that waits) is gone or the client went offline. The group's
// number, or 0.
int32_t CreateColvaneGroup(TCvClient& client, const std::string& name, const QObject* guard,
                           int timeoutMs = 15000);
// Whether a Colvane number belongs to a user, as the service answers a search for that number
// alone; the wait is the same as above. The client's search events are borrowed for the wait and
// given back, so an open search window keeps its own.
enum class TUserLookup { Found, NotFound, NoAnswer };
TUserLookup LookUpColvaneUser(TCvClient& client, int32_t number, const QObject* guard, int timeoutMs = 15000);
// Asks a foreign network to create a group and waits the same way until the merged group of that
// name has a member entry of the network. True when it has.
bool CreateForeignGroup(class TForeignNetwork& network, class TBuddyListExtended& store,
                        const WideString& name, const QObject* guard, int timeoutMs = 15000);
