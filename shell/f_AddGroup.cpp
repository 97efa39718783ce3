#include "shell/f_AddGroup.h"

#include "net/CvClient.h"
#include "shell/f_Main.h"
#include "shell/uBuddyCommands.h"
#include "shell/uBuddyDialogs.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uForeignNetwork.h"
#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TfrmAddGroup::TfrmAddGroup(TfrmMain& main, TBuddyTree& tree, QWidget* parent)
    : QDialog(parent), FMain(main), FTree(tree) {
    setObjectName(QStringLiteral("frmAddGroup"));
    setWindowTitle(QStringLiteral("Add group"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* gb_Messenger = new QGroupBox(QStringLiteral("Select messenger to add group"), this);
    gb_Messenger->setObjectName(QStringLiteral("gb_Messenger"));
    auto* messenger = new QVBoxLayout(gb_Messenger);
    cb_MessengerType = new QComboBox(gb_Messenger);
    cb_MessengerType->setObjectName(QStringLiteral("cb_MessengerType"));
    TCvClient& client = main.CvClient();
    TForeignNetwork* icq = tree.Context().Icq;
    TForeignNetwork* msn = tree.Context().Msn;
    cb_MessengerType->addItem(client.IsConnected() ? QStringLiteral("Colvane: %1").arg(client.UserID())
                                                   : QStringLiteral("Colvane"));
    cb_MessengerType->addItem(icq && icq->Connected() ? QStringLiteral("Icq: ") + AnsiToQ(icq->OwnIdent())
                                                      : QStringLiteral("ICQ"));
    cb_MessengerType->addItem(msn && msn->Connected() ? QStringLiteral("Msn: ") + AnsiToQ(msn->OwnIdent())
                                                      : QStringLiteral("MSN"));
    cb_MessengerType->setCurrentIndex(0);
    messenger->addWidget(cb_MessengerType);
    column->addWidget(gb_Messenger);
    auto* gb_Name = new QGroupBox(QStringLiteral("Enter group name"), this);
    gb_Name->setObjectName(QStringLiteral("gb_Groupname"));
    auto* name = new QVBoxLayout(gb_Name);
    ed_Groupname = new QLineEdit(gb_Name);
    ed_Groupname->setObjectName(QStringLiteral("ed_Groupname"));
    ed_Groupname->setMaxLength(static_cast<int>(TCvContactGroup::NameLength));
    name->addWidget(ed_Groupname);
    column->addWidget(gb_Name);
    const TAddCancelRow row = AddWorkingBarAndButtons(this, column);
    Img_Working = row.Working;
    cmd_Add = row.Add;
    cmd_Cancel = row.Cancel;
    connect(cmd_Add, &QPushButton::clicked, this, [this] { AddGroup(); });
    connect(cmd_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TranslateControls(main.Language(), this);
    FitGroupBoxTitles(this);
}

bool TfrmAddGroup::AddGroup() {
    const WideString name = CleanTypedText(ed_Groupname->text().toStdU16String());
    if (name.empty()) {
        ed_Groupname->setFocus();
        return false;
    }
    QPointer<TfrmAddGroup> alive(this);
    cmd_Add->setEnabled(false);
    Img_Working->show();
    const QString caption = cmd_Add->text();
    cmd_Add->setText(AnsiToQ(FMain.Language().ControlText(
        "frmAddGroup", "cmd_Add", "Adding group to server...", "Caption_adding_group")));
    bool done = false;
    switch (cb_MessengerType->currentIndex()) {
    case 0:
        done = CreateColvaneGroup(FMain.CvClient(), WideToAnsi(name), this) != 0;
        if (!done && alive)
            QApplication::beep();
        break;
    case 1:
    case 2: {
        TForeignNetwork* network =
            cb_MessengerType->currentIndex() == 1 ? FTree.Context().Icq : FTree.Context().Msn;
        done = network && CreateForeignGroup(*network, *FTree.Context().Store, name, this);
        break;
    }
    default:
        break;
    }
    if (!alive)
        return false; // the dialog went away while it waited
    cmd_Add->setText(caption);
    cmd_Add->setEnabled(true);
    Img_Working->hide();
    return done;
}
