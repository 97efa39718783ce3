/*
 * Shows a partner's history file in a table window that can follow the file, copy selected rows
 * and delete single rows or the whole file. THistoryListModel reads its cells straight from the
 * viewer's THistoryFile and keeps only a count of the rows it has announced (FShown), so the
 * file's rows must be loaded before Reset or Append tells the view about them. A process-wide map
 * from "network|ident" keys to open viewers lets GetHistoryViewer and ShowHistory reuse a
 * partner's window; each viewer enters it with RegisterFor and leaves it on close or destruction.
 * Deleting changes the file under a THistoryWritersPaused for that file, then reopens it and
 * reloads it from its start.
 */
#include "chat/f_ViewHistory.h"

#include "chat/uChatTexts.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

constexpr const char* FormName = "frmViewHistory";

// A function-local static, built on first use. It holds raw pointers, so each viewer must remove
// its own entry before it goes away; Unregister in closeEvent and in the destructor does this.
std::map<std::string, TfrmViewHistory*>& OpenViewers() {
    static std::map<std::string, TfrmViewHistory*> viewers;
    return viewers;
}

// The files hold ANSI bytes, and fromStdString reads UTF-8, so the bytes are converted first.
QString Shown(std::string_view ansi) {
    return QString::fromStdString(AnsiToUtf8(ansi));
}

} // namespace

THistoryListModel::THistoryListModel(THistoryFile& file, QObject* parent)
    : QAbstractTableModel(parent), FFile(file) {}

// Only the background depends on the own name, so only that role is reported for every shown row.
// With no rows shown there is no valid range to report.
void THistoryListModel::SetOwnName(const std::string& name) {
    FOwnName = name;
    if (FShown > 0)
        emit dataChanged(index(0, 0), index(FShown - 1, 2), {Qt::BackgroundRole});
}

void THistoryListModel::Reset() {
    beginResetModel();
    // The view learns the whole count afresh. This is used after a full load or a reopen, when
    // earlier rows may have changed or gone.
    FShown = static_cast<int>(FFile.RowCount());
    endResetModel();
}

void THistoryListModel::Append() {
    // Only growth is reported. For example, FShown 10 and RowCount 13 inserts rows 10 to 12;
    // RowCount 10 or less changes nothing.
    const int count = static_cast<int>(FFile.RowCount());
    if (count <= FShown)
        return;
    beginInsertRows(QModelIndex(), FShown, count - 1);
    FShown = count;
    endInsertRows();
}

int THistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FShown;
}

int THistoryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant THistoryListModel::data(const QModelIndex& index, int role) const {
    // Answers only for rows already announced to the view, even when the file has loaded more.
    if (!index.isValid() || index.row() >= FShown)
        return {};
    const auto row = static_cast<size_t>(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return Shown(FFile.TimeStamp(row));
        case 1:
            return Shown(FFile.User(row));
        default:
            // The text column is cut to THistoryFile::ShownTextLength bytes before conversion.
            // Copying uses the full text.
            return Shown(FFile.Text(row).substr(0, THistoryFile::ShownTextLength));
        }
    }
    if (role == Qt::BackgroundRole)
        return FFile.User(row) == FOwnName ? OwnRowColor() : QColor(Qt::white);
    return {};
}

QVariant THistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal captions are given, as fixed English names for the three columns.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"TimeStamp", "User", "Text"};
    return section >= 0 && section < 3 ? QString::fromLatin1(names[section]) : QVariant();
}

TfrmViewHistory::TfrmViewHistory(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QString::fromLatin1(FormName));
    // Closing deletes the window, which runs the destructor and so Unregister.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(560, 380);

    FModel = new THistoryListModel(FHistory, this);
    lv_History = new QTableView(this);
    lv_History->setObjectName(QStringLiteral("lv_History"));
    lv_History->setModel(FModel);
    lv_History->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_History->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_History->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lv_History->setShowGrid(false);
    lv_History->setWordWrap(false);
    lv_History->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    lv_History->verticalHeader()->hide();
    lv_History->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of the font height plus 4 pixels, so rows are not measured one by one.
    lv_History->verticalHeader()->setDefaultSectionSize(lv_History->fontMetrics().height() + 4);
    QHeaderView* header = lv_History->horizontalHeader();
    header->setMinimumSectionSize(80);
    header->setStretchLastSection(true);
    // At least 120 pixels, and always room for a whole time stamp in the font in use.
    header->resizeSection(
        0, std::max(120,
                    lv_History->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 14));
    header->resizeSection(1, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lv_History);
    // CreateSearchControls inserts its row into the layout made just above, and ApplySearchTexts
    // fills the controls it creates, so this order is needed.
    CreateSearchControls();
    ApplySearchTexts();

    Tim_Reload = new QTimer(this);
    Tim_Reload->setObjectName(QStringLiteral("Tim_Reload"));
    // It runs only while automatic update is on; Act_AutoUpdateExecute and ReopenAndReload start
    // it.
    Tim_Reload->setInterval(2000);
    connect(Tim_Reload, &QTimer::timeout, this, [this] { Tim_ReloadTimer(); });

    const auto action = [this](const char* name, const char* caption) {
        auto* a = new QAction(QString::fromLatin1(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    Act_CopyToCB = action("Act_CopyToCB", "Copy to clipboard");
    Act_CopyAlltoCB = action("Act_CopyAlltoCB", "All(Date/Time, User, Text)");
    Act_CopyUserTextToCB = action("Act_CopyUserTextToCB", "User and Text");
    Act_CopyTextToCB = action("Act_CopyTextToCB", "Only text");
    Act_DeleteRow = action("Act_DeleteRow", "Delete row");
    Act_DeleteAll = action("Act_DeleteAll", "Delete all");
    Act_AutoUpdate = action("Act_AutoUpdate", "Turn on automatic update");
    connect(Act_CopyAlltoCB, &QAction::triggered, this, [this] { CopyToClipboard(TCopyFormat::All); });
    connect(Act_CopyUserTextToCB, &QAction::triggered, this,
            [this] { CopyToClipboard(TCopyFormat::UserAndText); });
    connect(Act_CopyTextToCB, &QAction::triggered, this, [this] { CopyToClipboard(TCopyFormat::TextOnly); });
    connect(Act_DeleteRow, &QAction::triggered, this, [this] { Act_DeleteRowExecute(); });
    connect(Act_DeleteAll, &QAction::triggered, this, [this] { Act_DeleteAllExecute(); });
    connect(Act_AutoUpdate, &QAction::triggered, this, [this] { Act_AutoUpdateExecute(); });

    mnuPopupHistoryLV = new QMenu(this);
    mnuPopupHistoryLV->setObjectName(QStringLiteral("mnuPopupHistoryLV"));
    // "Copy to clipboard" is a submenu holding the three formats. Act_CopyToCB itself has no
    // triggered handler.
    QMenu* copy = mnuPopupHistoryLV->addMenu(Act_CopyToCB->text());
    Act_CopyToCB->setMenu(copy);
    copy->addAction(Act_CopyAlltoCB);
    copy->addAction(Act_CopyUserTextToCB);
    copy->addAction(Act_CopyTextToCB);
    mnuPopupHistoryLV->addSeparator();
    mnuPopupHistoryLV->addAction(Act_DeleteRow);
    mnuPopupHistoryLV->addAction(Act_DeleteAll);
    mnuPopupHistoryLV->addSeparator();
    mnuPopupHistoryLV->addAction(Act_AutoUpdate);
    lv_History->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lv_History, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { mnuPopupHistoryLV->popup(lv_History->viewport()->mapToGlobal(at)); });
}

TfrmViewHistory::~TfrmViewHistory() {
    Unregister();
}

std::string TfrmViewHistory::ViewerKey(int network, const std::string& ident) {
    // For example, network 2 and ident "abc" give "2|abc".
    return std::to_string(network) + "|" + ident;
}

TfrmViewHistory* TfrmViewHistory::Find(int network, const std::string& ident) {
    const auto it = OpenViewers().find(ViewerKey(network, ident));
    return it == OpenViewers().end() ? nullptr : it->second;
}

void TfrmViewHistory::RegisterFor(int network, const std::string& ident) {
    // Dropping any earlier key first keeps one entry per viewer when it is registered again for
    // another partner.
    Unregister();
    FKey = ViewerKey(network, ident);
    OpenViewers()[FKey] = this;
}

void TfrmViewHistory::Unregister() {
    const auto it = OpenViewers().find(FKey);
    // The entry is erased only if it still points to this viewer, so another viewer registered
    // under the same key keeps its entry. Because the key is then cleared, a second call does
    // nothing.
    if (!FKey.empty() && it != OpenViewers().end() && it->second == this)
        OpenViewers().erase(it);
    FKey.clear();
}

void TfrmViewHistory::OpenHistory(const std::string& ident, const std::string& displayName,
                                  const std::string& fileName, int network) {
    // The previous file is dropped and the table emptied before the new file loads, so the view
    // never asks for rows of a file being replaced.
    FHistory.Close();
    FHistory.Clear();
    FModel->Reset();
    FContactIdent = ident;
    FNetwork = network;
    FFileName = fileName;
    RegisterFor(network, ident);
    TranslateChatWindow(this);
    ApplySearchTexts();
    // The name is someone else's text: it goes into the caption as it is, never as a pattern.
    QString caption = ChatControlText(FormName, FormName, "History of [$NAME]:", "Caption");
    // A case-insensitive replace of the literal "[$NAME]" with the display name, converted from
    // ANSI.
    caption.replace(QStringLiteral("[$NAME]"), AnsiToQString(displayName), Qt::CaseInsensitive);
    setWindowTitle(caption);
    FHistory.Open(fileName);
    show();
    // A full load reads all rows from the start, resets the model and scrolls to the end.
    LoadNewLines(false);
}

void TfrmViewHistory::LoadNewLines(bool incremental) {
    // Does nothing without an open file, as after closeEvent.
    if (!FHistory.IsOpen())
        return;
    FHistory.LoadNewLines();
    if (incremental) {
        // Only rows read since the last position are added, and the list stays where the user has
        // it.
        FModel->Append();
        return;
    }
    FModel->Reset();
    lv_History->scrollToBottom();
}

void TfrmViewHistory::Tim_ReloadTimer() {
    // The 2-second interval counts from the end of each read, not from its start.
    Tim_Reload->stop();
    LoadNewLines(true);
    Tim_Reload->start();
}

void TfrmViewHistory::Act_AutoUpdateExecute() {
    FAutoUpdate = !FAutoUpdate;
    Act_AutoUpdate->setText(
        FAutoUpdate
            ? ChatControlText(FormName, "Act_AutoUpdate", "Turn off automatic update", "Caption", "turn_off")
            : ChatControlText(FormName, "Act_AutoUpdate", "Turn on automatic update", "Caption", "turn_on"));
    if (FAutoUpdate)
        Tim_Reload->start();
    else
        Tim_Reload->stop();
}

QString TfrmViewHistory::SelectedText(TCopyFormat format) const {
    // Selected rows come in the order they were selected. Sorting copies them in file order, so
    // selecting row 5 and then row 2 gives row 2 first.
    QModelIndexList rows = lv_History->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    for (const QModelIndex& index : rows) {
        const auto row = static_cast<size_t>(index.row());
        if (!text.empty())
            text += "\r\n";
        if (format == TCopyFormat::All) {
            text.append(FHistory.TimeStamp(row));
            text += '\t';
        }
        // All gives "time\tuser\t\ttext", UserAndText gives "user\t\ttext" and TextOnly gives the
        // text alone. Rows are joined by CR LF with none after the last.
        if (format != TCopyFormat::TextOnly) {
            text.append(FHistory.User(row));
            text += "\t\t";
        }
        text.append(FHistory.Text(row));
    }
    return AnsiToQString(text);
}

void TfrmViewHistory::CopyToClipboard(TCopyFormat format) {
    QApplication::clipboard()->setText(SelectedText(format));
}

// Called after the file was rewritten or removed.
void TfrmViewHistory::ReopenAndReload() {
    // A missing file is created empty (private, as the chat's own file).
    if (!FileExists(FFileName)) {
        // The descriptor is closed at once, since only the file's existence is needed here.
        const int created = open(FFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created >= 0)
            ::close(created);
    }
    FHistory.Open(FFileName);
    // The row count may have dropped, so the view drops its old rows before LoadNewLines loads and
    // shows the new ones.
    FModel->Reset();
    LoadNewLines(false);
    if (FAutoUpdate)
        Tim_Reload->start();
}

void TfrmViewHistory::Act_DeleteRowExecute() {
    // No reload runs while the file changes. ReopenAndReload, or the early return, starts the
    // timer again when automatic update is on.
    Tim_Reload->stop();
    std::vector<size_t> selected;
    for (const QModelIndex& index : lv_History->selectionModel()->selectedRows())
        selected.push_back(static_cast<size_t>(index.row()));
    if (!FHistory.IsOpen() || selected.empty() || selected.size() >= FHistory.RowCount()) {
        // Deleting every row is "Delete all"; with nothing left to keep nothing changes.
        if (FAutoUpdate)
            Tim_Reload->start();
        return;
    }
    {
        // The pause lasts only for this block. The reopen happens after it ends.
        THistoryWritersPaused paused(FFileName);
        FHistory.RewriteWithout(selected); // a failed write leaves the old file
    }
    ReopenAndReload();
}

void TfrmViewHistory::Act_DeleteAllExecute() {
    Tim_Reload->stop();
    // The reader lets go of the file before it is removed. The result of the removal is not
    // checked; ReopenAndReload then creates an empty file if none is left.
    FHistory.Close();
    {
        THistoryWritersPaused paused(FFileName);
        std::remove(FFileName.c_str());
    }
    ReopenAndReload();
}

void TfrmViewHistory::closeEvent(QCloseEvent* event) {
    // The window is deleted after closing, so the timer stops and the key is freed first.
    Tim_Reload->stop();
    Unregister();
    FHistory.Close();
    QWidget::closeEvent(event);
}

TfrmViewHistory* GetHistoryViewer(int network, const std::string& ident, QWidget* owner) {
    // A new viewer is registered before OpenHistory sets its file, so a second call for the same
    // partner finds it.
    if (TfrmViewHistory* open = TfrmViewHistory::Find(network, ident))
        return open;
    auto* viewer = new TfrmViewHistory(owner);
    viewer->RegisterFor(network, ident);
    return viewer;
}

TfrmViewHistory* ShowHistory(const std::string& historyFolder, int network, const std::string& ident,
                             const std::string& displayName, const std::string& ownName, QWidget* owner,
                             QWidget* asker) {
    const std::string fileName = HistoryFilePath(historyFolder, network, ident);
    // With an empty path or a missing file, a message shows over asker (or owner) and no viewer is
    // created.
    if (fileName.empty() || !FileExists(fileName)) {
        ShowChatInformation(asker ? asker : owner,
                            ChatMessage("HISTORY_FILE_NOT_FOUND", "Chat-History-Datei nicht gefunden!"));
        return nullptr;
    }
    TfrmViewHistory* viewer = GetHistoryViewer(network, ident, owner);
    // The own name is set before OpenHistory, so the first load already colours own rows.
    viewer->SetOwnName(ownName);
    viewer->OpenHistory(ident, displayName, fileName, network);
    return viewer;
}
