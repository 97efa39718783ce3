/*
 * Builds the modal dialog for adding a buddy on a connected network, and carries out the add. The
 * constructor makes one tab per connected network (Colvane, Icq, Msn). Each tab has an ident
 * field, an alias field and a target group list filled from the merged group store, and is
 * recorded in Pages in the order the tabs are added. Add runs AddBuddy, which hands the page of
 * the current tab to AddOnPage. AddOnPage checks the input, checks a Colvane number with the
 * service, creates the target group on the network when needed, stores the contact and asks the
 * network to add it, reporting each outcome through Warn.
 */
#include "shell/f_AddBuddy.h"

#include "chat/f_CustomMessageDlg.h"
#include "net/CvClient.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"
#include "shell/f_Main.h"
#include "shell/uBuddyCommands.h"
#include "shell/uBuddyDialogs.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uForeignNetwork.h"
#include "shell/uImageList.h"
#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr const char* kForm = "frmAddBuddy";

// The label text is taken as Latin-1, and the label gets an object name built from the page
// suffix, e.g. "lab_AliasIcq".
QLabel* NamedLabel(const std::string& name, const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromStdString(name));
    return label;
}
} // namespace

TfrmAddBuddy::TfrmAddBuddy(TfrmMain& main, TBuddyTree& tree, QWidget* parent)
    : QDialog(parent), FMain(main), FTree(tree) {
    setObjectName(QString::fromLatin1(kForm));
    setWindowTitle(QStringLiteral("Add buddy"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* header = new QLabel(QStringLiteral("Add a new buddy to your buddylist"), this);
    header->setObjectName(QStringLiteral("lab_AddBuddyHeaderCaption"));
    column->addWidget(header);
    pc_Messenger = new QTabWidget(this);
    pc_Messenger->setObjectName(QStringLiteral("pc_Messenger"));
    column->addWidget(pc_Messenger);

    struct TPageDesign {
        uint8_t Type;
        const char* Name;
        const char* Suffix;
        const char* IdentLabel;
        const char* Caption;
        int Image;
    };
    TCvClient& client = main.CvClient();
    // Indexed by Type - 1. Type 1 (Colvane) has no foreign network and is served by the client
    // instead.
    TForeignNetwork* foreign[] = {nullptr, tree.Context().Icq, tree.Context().Msn};
    const TPageDesign designs[] = {{1, "TabS_CV", "CV", "Colvane-Number:", "Colvane: ", 4},
                                   {2, "TabS_Icq", "Icq", "Icq-Number:", "Icq: ", 11},
                                   {3, "TabS_Msn", "Msn", "Msn-Ident:", "Msn: ", 19}};
    // Only connected networks get a page; the group lists hold the merged groups.
    TExtContactGroupList& groups = tree.Context().Store->Groups();
    for (const TPageDesign& d : designs) {
        TForeignNetwork* network = foreign[d.Type - 1];
        // Colvane counts as connected through the client; Icq and Msn need a non-null network
        // object that reports itself connected.
        const bool connected = d.Type == 1 ? client.IsConnected() : network && network->Connected();
        if (!connected)
            continue;
        // A page that is skipped gets no tab and no entry in Pages, so tab index i always matches
        // Pages[i].
        TPage page;
        page.Type = d.Type;
        page.Page = new QWidget(pc_Messenger);
        page.Page->setObjectName(QString::fromLatin1(d.Name));
        SetComponentTag(page.Page, d.Type);
        auto* form = new QFormLayout(page.Page);
        page.Ident = new QLineEdit(page.Page);
        page.Ident->setObjectName(QStringLiteral("ed_Ident") + QString::fromLatin1(d.Suffix));
        page.Alias = new QLineEdit(page.Page);
        page.Alias->setObjectName(QStringLiteral("ed_Alias") + QString::fromLatin1(d.Suffix));
        page.TargetGroup = new QComboBox(page.Page);
        page.TargetGroup->setObjectName(QStringLiteral("cb_TargetGroup") +
                                        QString::fromLatin1(d.Type == 1 ? "Cv" : d.Suffix));
        // Each entry shows the group name and carries its GroupNumber as item data, which
        // AddOnPage later uses to find the group again.
        for (int i = 0; i < groups.Count(); ++i)
            page.TargetGroup->addItem(AnsiToQ(groups.Items(i)->Name), groups.Items(i)->GroupNumber);
        // Sorting by name reorders the entries but keeps each entry's data, so the selection by
        // data below still works.
        page.TargetGroup->model()->sort(0);
        // The group that holds the Colvane main group is chosen until the user picks another.
        const TExtContactGroup* main = nullptr;
        if (const TCvContactGroup* cvMain = client.MainGroup())
            main = groups.FindByMember(1, std::to_string(cvMain->ID()));
        // findData gives -1 when no entry matches, and -1 leaves nothing selected. AddOnPage then
        // refuses to add until a group is picked.
        page.TargetGroup->setCurrentIndex(main ? page.TargetGroup->findData(main->GroupNumber) : -1);
        auto* identLabel = new QLabel(QString::fromLatin1(d.IdentLabel), page.Page);
        SetComponentTag(identLabel, -1);
        form->addRow(identLabel, page.Ident);
        form->addRow(NamedLabel("lab_Alias" + std::string(d.Suffix), "Alias(Optional)", page.Page),
                     page.Alias);
        form->addRow(NamedLabel("lab_TargetGroup" + std::string(d.Suffix), "Add buddy to group:", page.Page),
                     page.TargetGroup);
        // The tab caption ends with the user's own ident on that network, e.g. "Colvane: "
        // followed by the client's user number.
        const QString own = d.Type == 1 ? QString::number(client.UserID()) : AnsiToQ(network->OwnIdent());
        pc_Messenger->addTab(page.Page, TvImage(d.Image), QString::fromLatin1(d.Caption) + own);
        Pages.push_back(page);
    }

    // Cancel only rejects the dialog. A page that was added successfully stays in the store.
    const TAddCancelRow row = AddWorkingBarAndButtons(this, column);
    Img_Working = row.Working;
    cmd_Add = row.Add;
    cmd_Cancel = row.Cancel;
    connect(cmd_Add, &QPushButton::clicked, this, [this] { AddBuddy(); });
    connect(cmd_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TranslateControls(main.Language(), this);
}

// Linear search over Pages; gives nullptr when the network of that type was not connected at
// construction.
TfrmAddBuddy::TPage* TfrmAddBuddy::Page(uint8_t type) {
    for (TPage& page : Pages)
        if (page.Type == type)
            return &page;
    return nullptr;
}

// The text for the ident is taken from the main window, with def as the fallback.
QString TfrmAddBuddy::Text(const char* ident, const char* def) {
    return FMain.MessageText(ident, def);
}

void TfrmAddBuddy::Warn(int kind, const QString& text) {
    // The modal dialog blocks every window outside it, and a notice behind it could never be
    // closed: the notice becomes a window of the dialog, above it and answering clicks.
    TfrmMessage* message = ShowMessageBoxOver(kind, text, this);
    // setParent hides the widget and may move it, so the position is taken beforehand and
    // restored, and the notice is shown again.
    const QPoint at = message->pos();
    message->setParent(this, message->windowFlags());
    message->move(at);
    message->show();
    message->raise();
}

bool TfrmAddBuddy::AddBuddy() {
    const int index = pc_Messenger->currentIndex();
    // Covers a dialog with no pages at all (no network connected), where currentIndex is -1.
    if (index < 0 || index >= static_cast<int>(Pages.size()))
        return false;
    // AddOnPage can wait on the service with the dialog still responsive; if the dialog is
    // destroyed meanwhile, nothing of it is touched again.
    QPointer<TfrmAddBuddy> alive(this);
    const QString caption = cmd_Add->text();
    const bool added = AddOnPage(Pages[static_cast<size_t>(index)]);
    if (!alive)
        return false;
    // The working indicator and the Add button are restored here on every outcome, including the
    // early refusals in AddOnPage.
    Img_Working->hide();
    cmd_Add->setText(caption);
    cmd_Add->setEnabled(true);
    return added;
}

bool TfrmAddBuddy::AddOnPage(TPage& page) {
    // Both fields are cleaned before any check, so a value that is empty after cleaning counts as
    // empty.
    const WideString ident = CleanTypedText(page.Ident->text().toStdU16String());
    const WideString alias = CleanTypedText(page.Alias->text().toStdU16String());
    if (ident.empty()) {
        Warn(1, Text("ADD_BUDDY_NO_IDENT", "Please enter buddy ident"));
        page.Ident->setFocus();
        return false;
    }
    const std::string key = WideToAnsi(ident);
    // A Colvane buddy is a number above 0.
    const int32_t number = page.Type == 1 ? ParseColvaneNumber(key) : 0;
    if (page.Type == 1 && number <= 0) {
        Warn(1, Text("PLEASE_ENTER_VALID_CVNUMBER", "Please enter a valid Colvane number!"));
        page.Ident->setFocus();
        return false;
    }
    // Used in the missing-group notice, e.g. alias "Bob" and ident "123" give "Bob(123)". An empty
    // alias gives "(123)".
    const QString nameForText = QString::fromStdU16String(alias) + QStringLiteral("(") +
                                QString::fromStdU16String(ident) + QStringLiteral(")");
    if (page.TargetGroup->currentIndex() < 0) {
        Warn(1, Text("ADD_BUDDY_NO_TARGETGROUP_SELECTED", "Please select target group for \"[$NAME]\"")
                    .replace(QStringLiteral("[$NAME]"), nameForText));
        page.TargetGroup->setFocus();
        return false;
    }
    TBuddyListExtended& store = *FTree.Context().Store;
    const int32_t groupNumber = page.TargetGroup->currentData().toInt();
    TExtContactGroup* group = store.Groups().FindByNumber(groupNumber);
    // The combo list was filled at construction, so the group may have left the store since then.
    if (!group) {
        Warn(2, Text("ADD_BUDDY_TARGETGROUP_NOT_FOUND", "Target group not found(internal error)"));
        return false;
    }
    // A Colvane buddy is keyed by the parsed number written out in decimal; other networks use the
    // typed ident.
    const std::string storeKey = page.Type == 1 ? std::to_string(number) : key;
    // Duplicates are matched on key and network type together, so the same ident may exist on
    // another network.
    if (TExtContact* existing = store.Contacts().Find(storeKey, page.Type)) {
        const std::string def = "Buddy(" + storeKey + ") already exist in buddylist with name \"[$NAME]";
        Warn(0, Text("ADD_BUDDY_ALREADY_EXIST", def.c_str())
                    .replace(QStringLiteral("[$NAME]"), QString::fromStdU16String(existing->DisplayName)));
        return false;
    }
    // The button stays disabled through the server calls below, so a second click cannot start a
    // parallel add.
    cmd_Add->setEnabled(false);
    Img_Working->show();
    QPointer<TfrmAddBuddy> alive(this);
    TCvClient& client = FMain.CvClient();
    if (page.Type == 1) {
        // Only a number the service knows becomes a buddy.
        cmd_Add->setText(AnsiToQ(
            FMain.Language().ControlText(kForm, "cmd_Add", "Checking number...", "Caption_checking_number")));
        const TUserLookup lookup = LookUpColvaneUser(client, number, this);
        if (!alive)
            return false;
        // A number that is not found and a lookup with no answer are reported with different kinds
        // (1 and 2) and different texts.
        if (lookup != TUserLookup::Found) {
            Warn(
                lookup == TUserLookup::NotFound ? 1 : 2,
                lookup == TUserLookup::NotFound
                    ? Text("ADD_BUDDY_NO_SUCH_USER", "There is no Colvane user with the number [$NUMBER].")
                          .replace(QStringLiteral("[$NUMBER]"), QString::number(number))
                    : Text(
                          "ADD_BUDDY_CHECK_NO_ANSWER",
                          "The service did not answer whether [$NUMBER] is a Colvane user. Please try again.")
                          .replace(QStringLiteral("[$NUMBER]"), QString::number(number)));
            page.Ident->setFocus();
            return false;
        }
    }
    TForeignNetwork* network = page.Type == 2   ? FTree.Context().Icq
                               : page.Type == 3 ? FTree.Context().Msn
                                                : nullptr;
    const std::string groupName = group->Name;
    // A merged group may lack a member on this network. It is created there first, because the
    // buddy is placed in that network's group.
    if (group->NetworkTypes().count(page.Type) == 0) {
        cmd_Add->setText(AnsiToQ(FMain.Language().ControlText(kForm, "cmd_Add", "Adding group to server...",
                                                              "Caption_adding_group")));
        if (page.Type == 1) {
            // A result of 0 is failure. beep runs only if the dialog still exists, and no notice
            // is shown.
            if (CreateColvaneGroup(client, groupName, this) == 0) {
                if (alive)
                    QApplication::beep();
                return false;
            }
        } else if (network) {
            // The result of this call is not used; success is judged by looking the group up again
            // below.
            CreateForeignGroup(*network, store, AnsiToWide(groupName), this);
        }
        if (!alive)
            return false;
        // The group is looked up again by number, so the check sees the store as it is after the
        // creation.
        group = store.Groups().FindByNumber(groupNumber);
        if (!group || group->NetworkTypes().count(page.Type) == 0) {
            Warn(2, Text("ADD_BUDDY_ADDGROUP_FAILED", "Add of target group failed(internal error)"));
            return false;
        }
    }
    cmd_Add->setText(AnsiToQ(
        FMain.Language().ControlText(kForm, "cmd_Add", "Adding buddy to server...", "Caption_adding_buddy")));
    const WideString displayName = alias.empty() ? ident : alias;
    // The contact is added to the local store before the server is asked, and is removed again
    // below if the server does not accept it.
    auto fresh = std::make_unique<TExtContact>(page.Type, storeKey, &store.Contacts());
    fresh->GroupNumber = group->GroupNumber;
    fresh->DisplayName = displayName;
    TExtContact* ext = store.Contacts().Add(std::move(fresh));
    // The key of the group's member on this network. For Colvane, StrToIntDef turns a key that is
    // not a number into 0.
    const std::string networkGroup = group->FirstMemberKey(page.Type);
    bool accepted = false;
    if (page.Type == 1) {
        // The buddy is stored in the user's list on the server, in the group's Colvane group.
        accepted = client.AddContact(
            NewStoredCvBuddy(number, displayName, StrToIntDef(networkGroup, 0), FMain.CurrentAccount()));
    } else if (network) {
        accepted = network->AddBuddy(key, displayName, networkGroup);
    }
    if (!accepted) {
        // Undoes the local add above, so a refused buddy leaves no contact behind.
        FTree.RemoveContactNode(storeKey, page.Type);
        Warn(2, Text("ADD_BUDDY_FAILED", "[$NAME] could not be added")
                    .replace(QStringLiteral("[$NAME]"), QString::fromStdU16String(displayName)));
        return false;
    }
    (void)ext;
    // The store is saved only after the network has accepted the buddy.
    store.Save();
    Warn(0, Text("CONTACT_ADDED_SUCCESSFULL", "[$NAME] added successfull to [$GROUPNAME]")
                .replace(QStringLiteral("[$NAME]"), QString::fromStdU16String(displayName))
                .replace(QStringLiteral("[$GROUPNAME]"), AnsiToQ(groupName)));
    // The fields are emptied so another buddy can be typed. The dialog stays open for further
    // adds.
    page.Ident->clear();
    page.Alias->clear();
    return true;
}
