// The history viewer's search: the next matching row of the open history, or the matching rows
// of every contact's history file, listed under the viewer's own list.
#include "chat/f_ViewHistory.h"

#include "chat/uChatTexts.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The same form name as in f_ViewHistory.cpp, so the texts of both files are looked up under one
// entry.
constexpr const char* FormName = "frmViewHistory";
// More hits than a list can usefully show: the user narrows the search instead.
constexpr size_t kMaxHits = 1000;
} // namespace

// Needs the window's QVBoxLayout already in place. The search row goes above the table and the hit
// list below it, hidden until a search in all histories.
void TfrmViewHistory::CreateSearchControls() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(4, 4, 4, 0);
    ed_Search = new QLineEdit(this);
    ed_Search->setObjectName(QStringLiteral("ed_Search"));
    ed_Search->setClearButtonEnabled(true);
    chk_SearchAll = new QCheckBox(this);
    chk_SearchAll->setObjectName(QStringLiteral("chk_SearchAll"));
    // The switch keeps its whole caption when the count beside it appears.
    chk_SearchAll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cmd_FindNext = new QPushButton(this);
    cmd_FindNext->setObjectName(QStringLiteral("cmd_FindNext"));
    lab_SearchResult = new QLabel(this);
    lab_SearchResult->setObjectName(QStringLiteral("lab_SearchResult"));
    // Plain text, so the count and translated captions show as written, never as markup.
    lab_SearchResult->setTextFormat(Qt::PlainText);
    row->addWidget(ed_Search, 1);
    row->addWidget(chk_SearchAll);
    row->addWidget(cmd_FindNext);
    row->addWidget(lab_SearchResult);

    lv_SearchAll = new QTreeWidget(this);
    lv_SearchAll->setObjectName(QStringLiteral("lv_SearchAll"));
    lv_SearchAll->setRootIsDecorated(false);
    lv_SearchAll->setUniformRowHeights(true);
    lv_SearchAll->setColumnCount(4);
    lv_SearchAll->hide();

    // The static_cast relies on the constructor having given the window a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->insertLayout(0, row);
    layout->addWidget(lv_SearchAll);

    connect(ed_Search, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(cmd_FindNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(chk_SearchAll, &QCheckBox::toggled, this, [this](bool all) {
        // Turning the switch off hides the hits and clears the count. Turning it on changes
        // nothing until the next search.
        if (!all) {
            lv_SearchAll->hide();
            lab_SearchResult->clear();
        }
    });
    // itemActivated comes from a double-click or Enter on a hit.
    connect(lv_SearchAll, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { OpenSearchHit(item); });
}

QString TfrmViewHistory::SearchText(const char* subKey, const char* def) const {
    // Every result caption comes from the lab_SearchResult entry under a subkey, such as "NoMatch"
    // or "Matches".
    return ChatControlText(FormName, "lab_SearchResult", def, "Caption", subKey);
}

void TfrmViewHistory::ApplySearchTexts() {
    ed_Search->setPlaceholderText(ChatControlText(FormName, "ed_Search", "Search in the history", "Hint"));
    ed_Search->setToolTip(ed_Search->placeholderText());
    chk_SearchAll->setText(ChatControlText(FormName, "chk_SearchAll", "All contacts", "Caption"));
    chk_SearchAll->setToolTip(
        ChatControlText(FormName, "chk_SearchAll", "Search the histories of every contact", "Hint"));
    cmd_FindNext->setText(ChatControlText(FormName, "cmd_FindNext", "&Find", "Caption"));
    // Only the first header is translated; the other three keep the fixed English names of the
    // main table.
    lv_SearchAll->setHeaderLabels({ChatControlText(FormName, "lv_SearchAll", "Contact", "Column_header_0"),
                                   QStringLiteral("TimeStamp"), QStringLiteral("User"),
                                   QStringLiteral("Text")});
}

void TfrmViewHistory::ShowRow(size_t row) {
    // A row the model does not show yet is ignored.
    if (row >= static_cast<size_t>(FModel->rowCount()))
        return;
    const QModelIndex index = FModel->index(static_cast<int>(row), 0);
    lv_History->selectionModel()->select(index,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection just made. FindNext starts its
    // next search from this current row.
    lv_History->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    lv_History->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TfrmViewHistory::FindNext() {
    // The text as the files hold it: Windows-1252, other characters as references.
    const std::string text = WideToAnsiRefs(ed_Search->text().toStdU16String());
    // An empty text clears the count and searches nothing.
    if (text.empty()) {
        lab_SearchResult->clear();
        return;
    }
    if (chk_SearchAll->isChecked()) {
        SearchAllHistories(text);
        return;
    }
    const THistoryMatcher matcher(text);
    const QModelIndex current = lv_History->selectionModel()->currentIndex();
    // The search starts from the current row. With none, NoHistoryRow is passed as the start.
    const size_t from = current.isValid() ? static_cast<size_t>(current.row()) : NoHistoryRow;
    const size_t row = FindHistoryRow(FHistory, matcher, from);
    if (row == NoHistoryRow) {
        lab_SearchResult->setText(SearchText("NoMatch", "Not found"));
        return;
    }
    ShowRow(row);
    // The number counts every matching row of this history, not the position of this match, so
    // each press can show the same "3 found".
    lab_SearchResult->setText(SearchText("Matches", "[$NUMBER] found")
                                  .replace(QStringLiteral("[$NUMBER]"),
                                           QString::number(CountHistoryRows(FHistory, matcher)),
                                           Qt::CaseInsensitive));
}

void TfrmViewHistory::SearchAllHistories(const std::string& text) {
    // The folder search runs on the GUI thread under a wait cursor, which is restored before the
    // list fills.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool truncated = false;
    // The folder that holds this viewer's file is searched, whatever partner the viewer shows.
    const std::string folder = QFileInfo(QString::fromUtf8(FFileName.c_str())).absolutePath().toStdString();
    // At most kMaxHits are returned. truncated marks that more existed, shown as " +" after the
    // count.
    FHits = SearchHistoryFolder(folder, text, kMaxHits, &truncated);
    QApplication::restoreOverrideCursor();
    lv_SearchAll->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(FHits.size()));
    for (size_t i = 0; i < FHits.size(); ++i) {
        const THistoryHit& hit = FHits[i];
        // The name comes from the ContactName callback. The identifier is used when the callback
        // is unset or returns an empty name.
        std::string name = ContactName ? ContactName(hit.File.Network, hit.File.Ident) : std::string();
        if (name.empty())
            name = hit.File.Ident;
        auto* item = new QTreeWidgetItem({AnsiToQString(name), AnsiToQString(hit.TimeStamp),
                                          AnsiToQString(hit.User), AnsiToQString(hit.Text)});
        // Each item keeps its index in FHits, which OpenSearchHit reads back.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        items.push_back(item);
    }
    lv_SearchAll->addTopLevelItems(items);
    lv_SearchAll->header()->resizeSections(QHeaderView::ResizeToContents);
    lv_SearchAll->setVisible(true);
    QString result = FHits.empty() ? SearchText("NoMatch", "Not found")
                                   : SearchText("Matches", "[$NUMBER] found")
                                         .replace(QStringLiteral("[$NUMBER]"), QString::number(FHits.size()),
                                                  Qt::CaseInsensitive);
    if (truncated)
        result += QStringLiteral(" +");
    lab_SearchResult->setText(result);
}

void TfrmViewHistory::OpenSearchHit(QTreeWidgetItem* item) {
    if (!item)
        return;
    const size_t index = static_cast<size_t>(item->data(0, Qt::UserRole).toULongLong());
    // An index outside the current hits is ignored.
    if (index >= FHits.size())
        return;
    const THistoryHit hit = FHits[index];
    TfrmViewHistory* viewer = this;
    // A hit in another file opens that partner's viewer, found or created with this viewer's
    // parent.
    if (hit.File.FileName != FFileName) {
        viewer = GetHistoryViewer(hit.File.Network, hit.File.Ident, parentWidget());
        // When GetHistoryViewer returns this viewer, only the row is shown. Another viewer gets
        // the same callback and own name and loads the hit's file from its start, so hit.Row
        // exists in its model before ShowRow.
        if (viewer != this) {
            viewer->ContactName = ContactName;
            viewer->SetOwnName(FOwnName);
            std::string name = ContactName ? ContactName(hit.File.Network, hit.File.Ident) : std::string();
            viewer->OpenHistory(hit.File.Ident, name.empty() ? hit.File.Ident : name, hit.File.FileName,
                                hit.File.Network);
            viewer->ed_Search->setText(ed_Search->text()); // Find goes on to the next match there
        }
    }
    viewer->ShowRow(hit.Row);
    viewer->raise();
    viewer->activateWindow();
}
