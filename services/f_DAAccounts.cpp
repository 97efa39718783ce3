#include "services/f_DAAccounts.h"

#include "chat/EditNew.h"
#include "chat/uChatTexts.h"
#include "services/uDarkArmada.h"
#include "settings/uAccounts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

using namespace DarkArmada;

namespace {
constexpr const char* kForm = "frmDAAccounts";
constexpr int kKeyRole = Qt::UserRole;
constexpr int kPasswordRole = Qt::UserRole + 1;

QString Text(const char* control, const char* def) {
    return ChatControlText(kForm, control, def, "Caption");
}
} // namespace

TfrmDAAccounts::TfrmDAAccounts(TAccount& account, std::function<void()> saved, QWidget* parent)
    : QDialog(parent), FAccount(account), FSaved(std::move(saved)) {
    setObjectName(QString::fromLatin1(kForm));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(455, 241);

    lv_Accounts = new QTreeWidget(this);
    lv_Accounts->setObjectName(QStringLiteral("lv_Accounts"));
    lv_Accounts->setRootIsDecorated(false);
    lv_Accounts->setColumnCount(2);
    lv_Accounts->setHeaderLabels({QStringLiteral("Universum"), QStringLiteral("Account")});
    lv_Accounts->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_Accounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_Accounts->setGeometry(8, 8, 200, 190);
    lv_Accounts->header()->resizeSection(0, 70);

    pan_Details = new QWidget(this);
    pan_Details->setObjectName(QStringLiteral("pan_Details"));
    pan_Details->setGeometry(216, 8, 231, 190);
    auto* grid = new QGridLayout(pan_Details);
    grid->setContentsMargins(0, 0, 0, 0);
    const auto label = [&](const char* name, const char* def, int row) {
        auto* l = new QLabel(Text(name, def), pan_Details);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, 0);
    };
    const auto edit = [&](const char* name, TEditTypes type, int row) {
        auto* e = new TEditN(pan_Details);
        e->setObjectName(QString::fromLatin1(name));
        e->SetEditType(type);
        e->setMaxLength(255);
        if (row >= 0)
            grid->addWidget(e, row, 1);
        return e;
    };
    label("lab_DAGame", "Game", 0);
    cb_DAGame = new QComboBox(pan_Details);
    cb_DAGame->setObjectName(QStringLiteral("cb_DAGame"));
    cb_DAGame->addItems({QStringLiteral("DA1"), QStringLiteral("DA2")});
    grid->addWidget(cb_DAGame, 0, 1);
    label("lab_Universum", "Universe", 1);
    ed_Universum = edit("ed_Universum", TEditTypes::etInteger, 1);
    ed_Universum->setMaxLength(2);
    label("lab_Account", "Account", 2);
    ed_Account = edit("ed_Account", TEditTypes::etString, 2);
    label("lab_Pwd", "Password", 3);
    ed_Pwd = edit("ed_Pwd", TEditTypes::etString, 3);
    label("lab_Pwd2", "Repeat password", 4);
    ed_Pwd2 = edit("ed_Pwd2", TEditTypes::etString, 4);
    for (TEditN* e : {ed_Pwd, ed_Pwd2})
        e->setEchoMode(QLineEdit::Password);
    ed_Key = edit("ed_Key", TEditTypes::etInteger, -1);
    ed_Key->hide();
    grid->setRowStretch(5, 1);

    auto* buttons = new QWidget(this);
    buttons->setGeometry(8, 204, 439, 30);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    const auto button = [&](const char* name, const char* def, auto slot) {
        auto* b = new QPushButton(Text(name, def), buttons);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    cmd_New = button("cmd_New", "&New", [this] { New(); });
    cmd_Edit = button("cmd_Edit", "&Edit", [this] { Edit(); });
    cmd_Delete = button("cmd_Delete", "&Delete", [this] { Delete(); });
    cmd_Save = button("cmd_Save", "&Save", [this] { Save(); });
    cmd_Cancel = button("cmd_Cancel", "&Cancel", [this] { Cancel(); });
    cmd_Close = button("cmd_Close", "&Close", [this] { close(); });

    OnConfirm = [](QWidget* owner, const QString& question) {
        return QMessageBox::question(owner, QStringLiteral("Dark Armada"), question,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                     QMessageBox::No) == QMessageBox::Yes;
    };

    Translate();
    for (const TDAAccount& da : FAccount.DaAccounts) {
        auto* item =
            new QTreeWidgetItem({QString::fromLatin1(UniverseDisplay(da.Universe)), AnsiToQString(da.Name)});
        item->setData(0, kKeyRole, da.Universe);
        item->setData(0, kPasswordRole, AnsiToQString(da.Password));
        lv_Accounts->addTopLevelItem(item);
    }
    connect(lv_Accounts, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FEditing)
            ShowRow();
        SetEditing(false);
    });
    ClearPanel();
    SetEditing(false);
}

void TfrmDAAccounts::Translate() {
    setWindowTitle(Text(kForm, "Dark-Armada Account management"));
    lv_Accounts->headerItem()->setText(0,
                                       ChatControlText(kForm, "lv_Accounts", "Universum", "Column_header_0"));
    lv_Accounts->headerItem()->setText(1,
                                       ChatControlText(kForm, "lv_Accounts", "Account", "Column_header_1"));
}

void TfrmDAAccounts::ClearPanel() {
    cb_DAGame->setCurrentIndex(1);
    for (TEditN* e : {ed_Universum, ed_Account, ed_Pwd, ed_Pwd2})
        e->clear();
    ed_Key->SetValueInteger(-1);
}

void TfrmDAAccounts::ShowRow() {
    QTreeWidgetItem* item = lv_Accounts->currentItem();
    if (!item || !item->isSelected()) {
        ClearPanel();
        return;
    }
    const int key = item->data(0, kKeyRole).toInt();
    // The same split as the display form: up to 100 the first game.
    cb_DAGame->setCurrentIndex(key <= 100 ? 0 : 1);
    ed_Universum->setText(QString::number(key <= 100 ? key : key - 100));
    ed_Account->setText(item->text(1));
    ed_Pwd->setText(item->data(0, kPasswordRole).toString());
    ed_Pwd2->setText(ed_Pwd->text());
    ed_Key->SetValueInteger(key);
}

void TfrmDAAccounts::SetEditing(bool editing) {
    FEditing = editing;
    lv_Accounts->setEnabled(!editing);
    pan_Details->setEnabled(editing);
    const bool selected = !lv_Accounts->selectedItems().isEmpty();
    cmd_New->setVisible(!editing);
    cmd_Edit->setVisible(!editing);
    cmd_Delete->setVisible(!editing);
    cmd_Close->setVisible(!editing);
    cmd_Save->setVisible(editing);
    cmd_Cancel->setVisible(editing);
    cmd_Edit->setEnabled(selected);
    cmd_Delete->setEnabled(selected);
    if (editing)
        ed_Universum->setFocus();
}

void TfrmDAAccounts::New() {
    lv_Accounts->clearSelection();
    ClearPanel();
    SetEditing(true);
}

void TfrmDAAccounts::Edit() {
    if (lv_Accounts->selectedItems().isEmpty())
        return;
    ShowRow();
    SetEditing(true);
}

void TfrmDAAccounts::Cancel() {
    ShowRow();
    SetEditing(false);
}

bool TfrmDAAccounts::Save() {
    TAccountEntry entry;
    entry.GameIndex = cb_DAGame->currentIndex();
    entry.Universe = ed_Universum->text().toInt();
    entry.Name = QStringToAnsi(ed_Account->text());
    entry.Password = QStringToAnsi(ed_Pwd->text());
    entry.Password2 = QStringToAnsi(ed_Pwd2->text());
    const int edited = ed_Key->text().toInt();
    std::vector<int32_t> keys;
    for (int i = 0; i < lv_Accounts->topLevelItemCount(); ++i)
        keys.push_back(lv_Accounts->topLevelItem(i)->data(0, kKeyRole).toInt());
    const TAccountCheck check = CheckAccount(entry, edited, keys);
    if (check != TAccountCheck::acOk) {
        const TMessage message = CheckMessage(check);
        ShowChatInformation(this, ChatMessage(message.Ident, message.Default));
        return false;
    }
    QTreeWidgetItem* item = nullptr;
    if (edited >= 0)
        for (int i = 0; i < lv_Accounts->topLevelItemCount() && !item; ++i)
            if (lv_Accounts->topLevelItem(i)->data(0, kKeyRole).toInt() == edited)
                item = lv_Accounts->topLevelItem(i);
    if (!item) {
        item = new QTreeWidgetItem();
        lv_Accounts->addTopLevelItem(item);
    }
    const int32_t key = UniverseKey(entry.GameIndex, entry.Universe);
    item->setText(0, QString::fromLatin1(UniverseDisplay(key)));
    item->setText(1, ed_Account->text().trimmed());
    item->setData(0, kKeyRole, key);
    item->setData(0, kPasswordRole, ed_Pwd->text());
    WriteBack();
    FEditing = false;
    lv_Accounts->setEnabled(true);
    lv_Accounts->clearSelection();
    lv_Accounts->setCurrentItem(item);
    item->setSelected(true);
    SetEditing(false);
    return true;
}

void TfrmDAAccounts::Delete() {
    QTreeWidgetItem* item = lv_Accounts->currentItem();
    if (!item || !item->isSelected())
        return;
    if (!OnConfirm(this, ChatMessage("DA_DELTE_CONFIRMATION", "Sind Sie sicher das der ausgew\xE4"
                                                              "hlte Dark-Armada-Account gel\xF6"
                                                              "scht werden soll?")))
        return;
    delete item;
    if (QTreeWidgetItem* first = lv_Accounts->topLevelItem(0)) {
        lv_Accounts->setCurrentItem(first);
        first->setSelected(true);
    } else {
        ClearPanel();
    }
    SetEditing(false);
    WriteBack();
}

void TfrmDAAccounts::WriteBack() {
    FAccount.DaAccounts.clear();
    for (int i = 0; i < lv_Accounts->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lv_Accounts->topLevelItem(i);
        TDAAccount da;
        da.Universe = item->data(0, kKeyRole).toInt();
        da.Name = QStringToAnsi(item->text(1)).substr(0, 255);
        da.Password = QStringToAnsi(item->data(0, kPasswordRole).toString()).substr(0, 255);
        if (da.Universe > 0)
            FAccount.DaAccounts.push_back(std::move(da));
    }
    if (FSaved)
        FSaved();
}
