#include "shell/f_SearchUser.h"

#include "chat/EditNew.h"

#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"
#include "settings/uSettings.h"
#include "shell/f_Main.h"
#include "shell/uBuddyCommands.h"
#include "shell/uBuddyDialogs.h"
#include "shell/uBuddyTree.h"
#include "shell/uBuddyTreeView.h"
#include "shell/uImageList.h"
#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr const char* kForm = "frmSearchUser";

// A result row: the number column compares numbers ("v" standing for "-"), the others texts
// without regard to letter case.
class TResultRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == 0)
            return Number(*this) < Number(other);
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
    static qint64 Number(const QTreeWidgetItem& row) {
        return QString(row.text(0)).replace(QLatin1Char('v'), QLatin1Char('-')).toLongLong();
    }
};
} // namespace

TfrmSearchUser::TfrmSearchUser(TfrmMain& main, TBuddyTree& tree)
    : QWidget(nullptr, Qt::Window), FMain(main), FTree(tree) {
    setObjectName(QString::fromLatin1(kForm));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search buddy/user"));
    auto* column = new QVBoxLayout(this);
    pc_Network = new QTabWidget(this);
    pc_Network->setObjectName(QStringLiteral("pc_Network"));
    auto* page = new QWidget(pc_Network);
    page->setObjectName(QStringLiteral("TabS_CV"));
    pc_Network->addTab(page, TvImage(4), QStringLiteral("Colvane"));
    pc_Network->addTab(new QWidget(pc_Network), TvImage(19), QStringLiteral("MSN"));
    pc_Network->addTab(new QWidget(pc_Network), TvImage(11), QStringLiteral("ICQ"));
    connect(pc_Network, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0)
            return;
        pc_Network->setCurrentIndex(0);
        FMain.ShowMessage(
            0, FMain.MessageText("SEARCH_USER_NOT_SUPPORTED",
                                 "In the moment buddy/user search not supported for msn and icq!"));
    });
    auto* form = new QFormLayout(page);
    auto edit = [&](const char* name, const char* label, int maxLength) {
        auto* e = new TEditN(page);
        e->setObjectName(QString::fromLatin1(name));
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        auto* caption = new QLabel(QString::fromLatin1(label), page);
        caption->setObjectName(QStringLiteral("lab_") + QString::fromLatin1(name + 3));
        form->addRow(caption, e);
        return e;
    };
    ed_CVNr = edit("ed_CVNr", "Colvane number", 11);
    // Digits, and "v" (a pay-chat number) only in front.
    ed_CVNr->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[vV]?[0-9]*")), ed_CVNr));
    ed_NickName = edit("ed_NickName", "Nickname", 20);
    ed_VName = edit("ed_VName", "First name", 25);
    ed_NName = edit("ed_NName", "Last name", 25);
    ed_PLZ = edit("ed_PLZ", "Zip code", 10);
    ed_Ort = edit("ed_Ort", "City", 25);
    ed_Land = edit("ed_Land", "Country", 40);
    cb_Geschlecht = new QComboBox(page);
    cb_Geschlecht->setObjectName(QStringLiteral("cb_Geschlecht"));
    cb_Geschlecht->addItems({QString(), QStringLiteral("m\u00E4nnlich"), QStringLiteral("weiblich")});
    auto* gender = new QLabel(QStringLiteral("Gender"), page);
    gender->setObjectName(QStringLiteral("lab_Geschlecht"));
    form->addRow(gender, cb_Geschlecht);
    chk_OnlyOnline = new QCheckBox(QStringLiteral("Show only online users"), page);
    chk_OnlyOnline->setObjectName(QStringLiteral("chk_OnlyOnline"));
    form->addRow(chk_OnlyOnline);
    cmd_Search = new QPushButton(QStringLiteral("&Search now"), page);
    cmd_Search->setObjectName(QStringLiteral("cmd_Search"));
    cmd_Search->setDefault(true);
    form->addRow(cmd_Search);
    column->addWidget(pc_Network);
    lab_Found = new QLabel(this);
    lab_Found->setObjectName(QStringLiteral("lab_Found"));
    lab_Found->setTextFormat(Qt::PlainText);
    lab_Found->hide();
    column->addWidget(lab_Found);
    lv_Result = new QTreeWidget(this);
    lv_Result->setObjectName(QStringLiteral("lv_Result"));
    lv_Result->setRootIsDecorated(false);
    lv_Result->setHeaderLabels({QStringLiteral("Number"), QStringLiteral("Nickname"),
                                QStringLiteral("First name"), QStringLiteral("Last name"),
                                QStringLiteral("Gender / age"), QStringLiteral("City"),
                                QStringLiteral("Country")});
    lv_Result->setSortingEnabled(true);
    lv_Result->sortByColumn(0, Qt::DescendingOrder);
    lv_Result->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(lv_Result, 1);

    popup_LV = new QMenu(this);
    popup_LV->setObjectName(QStringLiteral("popup_LV"));
    mnuAddToBuddylist = popup_LV->addMenu(QStringLiteral("Add to buddylist"));
    mnuAddToBuddylist->setObjectName(QStringLiteral("mnuAddToBuddylist"));
    QMenu* sortBy = popup_LV->addMenu(QStringLiteral("Sort result by"));
    sortBy->setObjectName(QStringLiteral("mnuSortResultBy"));
    for (int c = 0; c < lv_Result->columnCount(); ++c) {
        QMenu* sub = sortBy->addMenu(lv_Result->headerItem()->text(c));
        SetComponentTag(sub, -1); // captioned by its column
        QAction* ascending = sub->addAction(QStringLiteral("Ascending"));
        ascending->setObjectName(QStringLiteral("mnuSortByAsc"));
        QAction* descending = sub->addAction(QStringLiteral("Descending"));
        descending->setObjectName(QStringLiteral("mnuSortByDesc"));
        connect(ascending, &QAction::triggered, this,
                [this, c] { lv_Result->sortByColumn(c, Qt::AscendingOrder); });
        connect(descending, &QAction::triggered, this,
                [this, c] { lv_Result->sortByColumn(c, Qt::DescendingOrder); });
    }
    connect(lv_Result, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        RebuildAddMenu();
        popup_LV->popup(lv_Result->viewport()->mapToGlobal(at));
    });
    connect(cmd_Search, &QPushButton::clicked, this, [this] { Search(); });

    TCvClient& client = main.CvClient();
    client.OnSearchContact = [this](int32_t max, int32_t found) { CvClientSearchContact(max, found); };
    client.OnSearchContactFound =
        [this](int32_t id, const std::string& nick, const std::string& surname, const std::string& prename,
               const std::string& city, const std::string& zip, const std::string& country,
               TDateTime birthday, const std::string& sex, TCvContactStatus status, bool last) {
            CvClientSearchContactFound(id, nick, surname, prename, city, zip, country, birthday, sex, status,
                                       last);
        };

    // Where the user left it, when that still fits.
    const TFormInfo& bounds = main.Settings().Common().SearchUserForm;
    if ((bounds.Left > 0 || QGuiApplication::screens().size() > 1) && bounds.Top > 0 && bounds.Width > 450 &&
        bounds.Height > 350) {
        // The stored place is the frame's, as closing reads it; the size is the inside's.
        move(bounds.Left, bounds.Top);
        resize(bounds.Width, bounds.Height);
    } else
        resize(600, 520);
    TranslateControls(main.Language(), this);
}

TfrmSearchUser::~TfrmSearchUser() {
    TCvClient& client = FMain.CvClient();
    client.OnSearchContact = nullptr;
    client.OnSearchContactFound = nullptr;
}

void TfrmSearchUser::closeEvent(QCloseEvent* event) {
    TFormInfo& bounds = FMain.Settings().Common().SearchUserForm;
    bounds.Left = x();
    bounds.Top = y();
    bounds.Width = width();
    bounds.Height = height();
    FMain.Settings().Common().Save();
    QWidget::closeEvent(event);
}

void TfrmSearchUser::Search() {
    cmd_Search->setEnabled(false);
    lab_Found->setText(
        AnsiToQ(FMain.Language().ControlText(kForm, "lab_Found", "Suche User ...", "Caption")));
    lab_Found->show();
    lv_Result->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto text = [](QLineEdit* e) { return Trim(QToAnsi(e->text())); };
    std::string numberText = text(ed_CVNr);
    int32_t number = 0;
    if (!numberText.empty() && (numberText[0] == 'v' || numberText[0] == 'V'))
        number = -static_cast<int32_t>(StrToIntDef(numberText.substr(1), 0));
    else
        number = StrToIntDef(numberText, 0);
    const int sex = cb_Geschlecht->currentIndex(); // 0 none, 1 male, 2 female
    FMain.CvClient().SearchContacts(100, number, chk_OnlyOnline->isChecked(), sex, text(ed_Land),
                                    text(ed_Ort), text(ed_PLZ), text(ed_NName), text(ed_VName),
                                    text(ed_NickName));
    QApplication::restoreOverrideCursor();
    cmd_Search->setEnabled(true);
}

void TfrmSearchUser::CvClientSearchContact(int32_t displayMax, int32_t contactsFound) {
    lab_Found->setText(AnsiToQ(FMain.Language().ControlText(kForm, "lab_Found",
                                                            "[$NUMBER] user found. Display maximum: [$MAX]",
                                                            "Caption_Found"))
                           .replace(QStringLiteral("[$NUMBER]"), QString::number(contactsFound))
                           .replace(QStringLiteral("[$MAX]"), QString::number(displayMax)));
    lab_Found->show();
}

void TfrmSearchUser::CvClientSearchContactFound(int32_t contactID, const std::string& nickname,
                                                const std::string& surname, const std::string& prename,
                                                const std::string& city, const std::string& zip,
                                                const std::string& country, TDateTime birthday,
                                                const std::string& sex, TCvContactStatus onlineStatus,
                                                bool lastMatch) {
    const bool sorting = lv_Result->isSortingEnabled();
    lv_Result->setSortingEnabled(false);
    auto* row = new TResultRow(lv_Result);
    row->setText(0, QString::number(contactID).replace(QLatin1Char('-'), QLatin1Char('v')));
    row->setText(1, AnsiToQ(nickname));
    row->setText(2, AnsiToQ(prename));
    row->setText(3, AnsiToQ(surname));
    QString gender = QStringLiteral("? / ");
    if (sex == "F")
        gender = AnsiToQ(FMain.Language().ControlText(kForm, "Gender_Female", "female", "Caption")) +
                 QStringLiteral(" / ");
    else if (sex == "M")
        gender = AnsiToQ(FMain.Language().ControlText(kForm, "Gender_Male", "male", "Caption")) +
                 QStringLiteral(" / ");
    const int age = AgeInYears(birthday, Now());
    row->setText(4, gender + (age >= 0 ? QString::number(age) : QStringLiteral("?")));
    row->setText(5, AnsiToQ(zip) + QLatin1Char(' ') + AnsiToQ(city));
    row->setText(6, AnsiToQ(country));
    row->setIcon(0, TvImage(CvStatusImage(onlineStatus)));
    lv_Result->setSortingEnabled(sorting);
    if (lastMatch) {
        lv_Result->sortByColumn(0, Qt::DescendingOrder);
        int others = 0;
        for (int c = 0; c < lv_Result->columnCount(); ++c)
            if (c != 1)
                others += lv_Result->columnWidth(c);
        lv_Result->setColumnWidth(1, std::max(60, lv_Result->viewport()->width() - others - 20));
    }
}

void TfrmSearchUser::RebuildAddMenu() {
    mnuAddToBuddylist->clear();
    TExtContactGroupList& groups = FTree.Context().Store->Groups();
    for (int i = 0; i < groups.Count(); ++i) {
        const int32_t number = groups.Items(i)->GroupNumber;
        QAction* item =
            mnuAddToBuddylist->addAction(TvImage(4), NoAccelerator(AnsiToQ(groups.Items(i)->Name)));
        connect(item, &QAction::triggered, this,
                [this, number] { AddFoundUser(lv_Result->currentItem(), number); });
    }
}

bool TfrmSearchUser::AddFoundUser(QTreeWidgetItem* row, int32_t groupNumber) {
    if (!row)
        return false;
    TCvClient& client = FMain.CvClient();
    const int32_t number = static_cast<int32_t>(TResultRow::Number(*row));
    const QString nickname = row->text(1);
    if (TCvContact* known = client.Contacts().FindByID(number);
        known && known->HasFlag(CvContactFlag::StoredOnServer)) {
        FMain.ShowMessage(
            0, FMain
                   .MessageText("SEARCH_USER_USER_ALREADY_EXIST",
                                "This users already exist in your buddylist with name: [$NAME]")
                   .replace(QStringLiteral("[$NAME]"), QString::fromStdU16String(known->Nickname())));
        return false;
    }
    TBuddyListExtended& store = *FTree.Context().Store;
    TExtContactGroup* group = store.Groups().FindByNumber(groupNumber);
    const QString groupCaption = group ? AnsiToQ(group->Name) : QString();
    int32_t cvGroup = 0;
    if (group) {
        cvGroup = StrToIntDef(group->FirstMemberKey(1), 0);
        if (cvGroup == 0) {
            QPointer<TfrmSearchUser> alive(this);
            cvGroup = CreateColvaneGroup(client, group->Name, this);
            if (!alive)
                return false;
            if (cvGroup == 0) {
                QApplication::beep();
                return false;
            }
        }
    } else if (TCvContactGroup* main = client.MainGroup()) {
        cvGroup = main->ID();
    }
    // A user the client knows (not as a buddy) goes to the chosen group as well.
    auto contact = NewStoredCvBuddy(number, nickname.toStdU16String(), cvGroup, FMain.CurrentAccount());
    bool sent = false;
    if (TCvContact* known = client.FindContactByID(number)) {
        known->SetNickname(nickname.toStdU16String());
        known->SetFlags(contact->Flags());
        known->SetGroupID(cvGroup);
        sent = client.AddContact(*known);
    } else {
        sent = client.AddContact(std::move(contact));
    }
    if (!sent)
        return false;
    FMain.ShowMessage(
        0, FMain.MessageText("CONTACT_ADDED_SUCCESSFULL", "[$NAME] added successfull to [$GROUPNAME]")
               .replace(QStringLiteral("[$NAME]"), nickname)
               .replace(QStringLiteral("[$GROUPNAME]"), groupCaption));
    return true;
}
