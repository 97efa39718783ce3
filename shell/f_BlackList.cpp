#include "shell/f_BlackList.h"

#include "net/CvClient.h"
#include "net/CvStrTools.h"
#include "settings/uBuddyListExtended.h"
#include "shell/f_Main.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmBlackList::TfrmBlackList(TfrmMain& main) : QWidget(nullptr, Qt::Window), FMain(main) {
    setObjectName(QStringLiteral("frmBlackList"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("My blacklist"));
    auto* column = new QVBoxLayout(this);
    lab_Loading = new QLabel(QStringLiteral("Loading blacklist ..."), this);
    lab_Loading->setObjectName(QStringLiteral("lab_Loading"));
    column->addWidget(lab_Loading);
    lv_Black = new QTreeWidget(this);
    lv_Black->setObjectName(QStringLiteral("lv_Black"));
    lv_Black->setRootIsDecorated(false);
    // The number comes first; the delete command reads it from there.
    lv_Black->setHeaderLabels({QStringLiteral("Colvane-Nummer"), QStringLiteral("Nickname")});
    // The column captions have entries of their own.
    SetComponentTag(lv_Black, -1);
    column->addWidget(lv_Black, 1);
    auto* buttons = new QHBoxLayout;
    cmd_Delete = new QPushButton(QStringLiteral("&Delete"), this);
    cmd_Delete->setObjectName(QStringLiteral("cmd_Delete"));
    cmd_Close = new QPushButton(QStringLiteral("&Close"), this);
    cmd_Close->setObjectName(QStringLiteral("cmd_Close"));
    buttons->addStretch(1);
    buttons->addWidget(cmd_Delete);
    buttons->addWidget(cmd_Close);
    column->addLayout(buttons);
    connect(cmd_Delete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(cmd_Close, &QPushButton::clicked, this, &QWidget::close);
    connect(lv_Black, &QTreeWidget::itemSelectionChanged, this,
            [this] { cmd_Delete->setEnabled(!lv_Black->selectedItems().isEmpty()); });
    resize(360, 300);
    TranslateControls(main.Language(), this);
    ApplyColumnCaptions();
}

void TfrmBlackList::ApplyColumnCaptions() {
    lv_Black->headerItem()->setText(0, FMain.ControlText("lv_Black", "Colvane-Nummer", "ColumnHeader_NR"));
    lv_Black->headerItem()->setText(1, FMain.ControlText("lv_Black", "Nickname", "ColumnHeader_NN"));
}

void TfrmBlackList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ApplyColumnCaptions();
}

void TfrmBlackList::LoadList() {
    lab_Loading->show();
    lv_Black->clear();
    TCvClient& client = FMain.CvClient();
    if (client.IsConnected())
        for (const std::string& piece : SplitText(client.IgnoreList(), ",")) {
            const int32_t number = StrToIntDef(Trim(piece), 0);
            if (number == 0)
                continue;
            auto* row = new QTreeWidgetItem(lv_Black);
            row->setText(0, QString::number(number));
            if (TCvContact* contact = client.FindContactByID(number))
                row->setText(1, QString::fromStdU16String(contact->Nickname()));
        }
    lab_Loading->hide();
    if (lv_Black->topLevelItemCount() > 0)
        lv_Black->setCurrentItem(lv_Black->topLevelItem(0));
    cmd_Delete->setEnabled(!lv_Black->selectedItems().isEmpty());
}

bool TfrmBlackList::DeleteSelected() {
    QTreeWidgetItem* row = lv_Black->currentItem();
    if (!row)
        return false;
    const int32_t number = row->text(0).toInt();
    if (number == 0)
        return false;
    TCvClient& client = FMain.CvClient();
    if (TCvContact* contact = client.FindContactByID(number)) {
        client.RequestContactData(number);
        if (contact->Status() > TCvContactStatus::csSenderOff)
            client.SendUnignoreNotice(number);
    } else {
        // An ignored user who is no contact: the service's record of the pair is dropped too.
        auto temporary = std::make_unique<TCvContact>();
        temporary->SetID(number);
        temporary->SetFlag(CvContactFlag::StoredOnServer, false);
        client.InsertContact(std::move(temporary));
        client.DeleteContact(number);
    }
    client.UnignoreContact(number);
    delete row;
    cmd_Delete->setEnabled(!lv_Black->selectedItems().isEmpty());
    return true;
}
