/*
 * Builds the plug-in's event window and feeds its two lists. AddEvent turns each incoming event
 * into a row of text cells through uDarkArmada's FleetRow, MessageRow, CalledBackFleet and
 * MarkCalledBack, and AddRow stores each row with a growing serial so the oldest can be dropped
 * when a list is full. A one-second timer runs while fleet rows exist and rewrites each countdown
 * and row colour from the row's own cells. Sorting, opening and deleting are shared by both lists,
 * which are told apart by pointer or object name, and FLastList remembers which list last had
 * focus or opened the menu.
 */
#include "services/f_DarkArmada.h"

#include "chat/uChatTexts.h"
#include "platform/TextCodec.h"
#include "services/uDarkArmada.h"

#include <QAction>
#include <QColor>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace DarkArmada;

namespace {
// Used both as the window's object name and as the section its texts are looked up under in
// Translate.
constexpr const char* kForm = "frmDA_Event";
// Item data role that holds each row's insertion serial; AddRow reads it to find the oldest row,
// which need not be the top one once the list is sorted.
constexpr int kSerialRole = Qt::UserRole + 1;

// Default header captions, indexed by the fc column constants; Translate looks each one up under
// Column_header_<index>.
const char* const kFleetColumns[fcCount] = {
    "Kind",    "FlottenID",    "Universum",   "Account",   "Fleer owner", "Planet", "Coordinates",
    "Arrival", "AnkunftDatum", "AnkunftZeit", "Countdown", "Mission",     "URL"};
const char* const kMessageColumns[mcCount] = {"Universum", "Account",   "Sender",
                                              "Subject",   "Date/Time", "URL"};

// Starts from TMissionTexts' own texts and uses them as defaults for the two translated mission
// captions. The texts are built anew on each call, so a language change applies from the next
// event.
TMissionTexts Missions() {
    TMissionTexts texts;
    texts.Unknown = QStringToAnsi(ChatMessage("DA_MISSION_UNKNOWN", texts.Unknown));
    texts.CalledBack = QStringToAnsi(ChatMessage("DA_MISSION_CALLED_BACK", texts.CalledBack));
    return texts;
}

// Turns a shown row back into the byte strings uDarkArmada works on, one per column, so its rules
// can read a row that is already in a list.
std::vector<std::string> Cells(const QTreeWidgetItem* row) {
    std::vector<std::string> cells;
    for (int i = 0; i < row->columnCount(); ++i)
        cells.push_back(QStringToAnsi(row->text(i)));
    return cells;
}

// A row sorts by its list's sort column with the rule of that column.
class TEventItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Picks the rule set by the list's object name: lv_Events uses the fleet rules, any other list
    // uses the message rules, and a row not yet in a list compares column 0. CompareCells gets a
    // fallback that compares the two Qt texts in the locale's order; the row is less when the
    // result is negative.
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* list = treeWidget();
        const int column = list ? list->sortColumn() : 0;
        const bool fleets = list && list->objectName() == QLatin1String("lv_Events");
        const TSortKind kind = fleets ? FleetSortKind(column) : MessageSortKind(column);
        return CompareCells(kind, QStringToAnsi(text(column)), QStringToAnsi(other.text(column)),
                            [this, &other, column](const std::string&, const std::string&) {
                                return text(column).localeAwareCompare(other.text(column));
                            }) < 0;
    }
};

// Creates a read-only, flat, multi-select list whose context menu is handled by the window.
// SortColumn starts at -1, meaning no column chosen, and the sort indicator stays hidden until
// SortBy shows it; the hidden columns still hold their cells.
QTreeWidget* NewList(QWidget* parent, const char* name, const char* const* columns, int count,
                     std::initializer_list<int> hidden) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAllColumnsShowFocus(true);
    list->setUniformRowHeights(true);
    list->setColumnCount(count);
    list->setProperty("SortColumn", -1);
    QStringList headers;
    for (int i = 0; i < count; ++i)
        headers << QString::fromLatin1(columns[i]);
    list->setHeaderLabels(headers);
    for (const int column : hidden)
        list->setColumnHidden(column, true);
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(false);
    return list;
}
} // namespace

// The window is kept rather than deleted when closed, so its rows survive being hidden and shown
// again.
TfrmDA_Event::TfrmDA_Event(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QString::fromLatin1(kForm));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(831, 301);
    auto* layout = new QVBoxLayout(this);
    gb_Events = new QGroupBox(QStringLiteral("Fleet motions"), this);
    gb_Events->setObjectName(QStringLiteral("gb_Events"));
    // The kind, fleet id, arrival day, arrival second and address columns are filled but hidden;
    // Colour, the called-back match and OpenRows read some of them, and the countdown passes every
    // cell to RowArrival.
    lv_Events = NewList(gb_Events, "lv_Events", kFleetColumns, fcCount,
                        {fcKind, fcFleetId, fcArrivalDay, fcArrivalSecond, fcUrl});
    (new QVBoxLayout(gb_Events))->addWidget(lv_Events);
    gb_Msg = new QGroupBox(QStringLiteral("Ingame messages"), this);
    gb_Msg->setObjectName(QStringLiteral("gb_Msg"));
    lv_msg = NewList(gb_Msg, "lv_msg", kMessageColumns, mcCount, {mcUrl});
    (new QVBoxLayout(gb_Msg))->addWidget(lv_msg);
    // Widths that fit the usual cells in the window's 831 pixels; the last column takes the rest.
    const int fleetWidths[fcCount] = {0, 0, 60, 90, 130, 110, 85, 65, 0, 0, 95, 0, 0};
    // A width of 0 leaves that column at its default width.
    for (int i = 0; i < fcCount; ++i)
        if (fleetWidths[i] > 0)
            lv_Events->setColumnWidth(i, fleetWidths[i]);
    const int messageWidths[mcCount] = {60, 90, 130, 380, 0, 0};
    for (int i = 0; i < mcCount; ++i)
        if (messageWidths[i] > 0)
            lv_msg->setColumnWidth(i, messageWidths[i]);
    // The fleet list gets three parts of the height for every two of the messages.
    layout->addWidget(gb_Events, 3);
    layout->addWidget(gb_Msg, 2);

    pop_Events = new QMenu(this);
    pop_Events->setObjectName(QStringLiteral("pop_Events"));
    mnuOpen = pop_Events->addAction(QStringLiteral("&Open"));
    mnuOpen->setObjectName(QStringLiteral("mnuOpen"));
    mnuDelete = pop_Events->addAction(QStringLiteral("&Delete"));
    mnuDelete->setObjectName(QStringLiteral("mnuDelete"));
    // Both actions work on the focused list, or else the one the menu was last opened for; the
    // menu's Delete does not move the selection on.
    connect(mnuOpen, &QAction::triggered, this, [this] {
        if (QTreeWidget* list = FocusedList())
            OpenRows(list->selectedItems());
    });
    connect(mnuDelete, &QAction::triggered, this, [this] {
        if (QTreeWidget* list = FocusedList())
            DeleteSelected(list, false);
    });

    for (QTreeWidget* list : {lv_Events, lv_msg}) {
        list->installEventFilter(this);
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* row) { OpenRows({row}); });
        // The list is remembered before the popup opens, because the popup takes focus away and
        // FocusedList then falls back to FLastList. Both actions are disabled when nothing is
        // selected.
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
            FLastList = list;
            mnuOpen->setEnabled(!list->selectedItems().isEmpty());
            mnuDelete->setEnabled(!list->selectedItems().isEmpty());
            pop_Events->popup(list->viewport()->mapToGlobal(at));
        });
        connect(list->header(), &QHeaderView::sectionClicked, this,
                [this, list](int column) { SortBy(list, column); });
    }

    Tim_UpdateEvents = new QTimer(this);
    Tim_UpdateEvents->setObjectName(QStringLiteral("Tim_UpdateEvents"));
    // The timer is started only by AddEvent for fleet rows and stops itself in UpdateEvents once
    // the fleet list is empty.
    Tim_UpdateEvents->setInterval(1000);
    connect(Tim_UpdateEvents, &QTimer::timeout, this, [this] { UpdateEvents(); });
    Translate();
}

// Every text is looked up in this form's section under its Caption key, the headers under
// Column_header_<index>, with the built-in English as default.
void TfrmDA_Event::Translate() {
    const auto text = [](const char* control, const char* def, const std::string& key = "Caption") {
        return ChatControlText(kForm, control, def, key);
    };
    setWindowTitle(text(kForm, "Dark Armada"));
    gb_Events->setTitle(text("gb_Events", "Fleet motions"));
    gb_Msg->setTitle(text("gb_Msg", "Ingame messages"));
    mnuOpen->setText(text("mnuOpen", "&Open"));
    mnuDelete->setText(text("mnuDelete", "&Delete"));
    for (int i = 0; i < fcCount; ++i)
        lv_Events->headerItem()->setText(
            i, text("lv_Events", kFleetColumns[i], "Column_header_" + std::to_string(i)));
    for (int i = 0; i < mcCount; ++i)
        lv_msg->headerItem()->setText(
            i, text("lv_msg", kMessageColumns[i], "Column_header_" + std::to_string(i)));
}

// Texts are refreshed first so a language change shows with the next event. Kinds 1 and 2 add a
// fleet row, 3 a message row and 4 marks a shown fleet as called back; other kinds, and data a
// rule refuses, add nothing.
void TfrmDA_Event::AddEvent(int32_t kind, const std::vector<std::string>& data, TDateTime time) {
    Translate();
    const TDateTime now = Clock();
    std::vector<std::string> cells;
    if (kind == 1 || kind == 2) {
        if (!FleetRow(kind, data, time, now, cells, Missions()))
            return;
        AddRow(lv_Events, cells);
        Tim_UpdateEvents->start();
    } else if (kind == 3) {
        if (!MessageRow(data, EventTime(time, now), cells))
            return;
        AddRow(lv_msg, cells);
    } else if (kind == 4) {
        // Zero means no fleet could be taken from data, so no row is touched.
        const int64_t fleet = CalledBackFleet(data);
        if (fleet == 0)
            return;
        // The timer is held off while the row is rewritten and started again only if it was
        // running.
        const bool running = Tim_UpdateEvents->isActive();
        Tim_UpdateEvents->stop();
        // Only the first row with that fleet id changes; the cell is compared as a number, and one
        // that does not parse counts as 0.
        for (int i = 0; i < lv_Events->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lv_Events->topLevelItem(i);
            if (StrToInt64Def(QStringToAnsi(row->text(fcFleetId)), 0) != fleet)
                continue;
            std::vector<std::string> rowCells = Cells(row);
            MarkCalledBack(rowCells, Missions());
            // Only these three cells are copied back from MarkCalledBack's result; the row's other
            // cells stay as shown.
            for (int c : {fcFleetId, fcCountdown, fcMission})
                row->setText(c, AnsiToQString(rowCells[c]));
            Colour(row);
            break;
        }
        if (running)
            Tim_UpdateEvents->start();
    }
}

void TfrmDA_Event::AddRow(QTreeWidget* list, const std::vector<std::string>& cells) {
    // The oldest row makes room when the list is full.
    if (list->topLevelItemCount() >= MaxRows) {
        // The whole list is searched for the smallest serial because sorting moves rows: with
        // serials 5, 2 and 9 the row holding 2 goes, wherever it stands. One row is removed per
        // add.
        int oldest = 0;
        for (int i = 1; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, kSerialRole).toULongLong() <
                list->topLevelItem(oldest)->data(0, kSerialRole).toULongLong())
                oldest = i;
        delete list->takeTopLevelItem(oldest);
    }
    auto* row = new TEventItem();
    for (size_t i = 0; i < cells.size(); ++i)
        row->setText(static_cast<int>(i), AnsiToQString(cells[i]));
    // The serial only grows, so a later row always has a larger one.
    row->setData(0, kSerialRole, ++FSerial);
    list->addTopLevelItem(row);
    if (list == lv_Events)
        Colour(row);
    // Once a list has been sorted it stays sorted: the new row is placed by the chosen column in
    // the header's current order.
    if (const int column = list->property("SortColumn").toInt(); column >= 0)
        list->sortItems(column, list->header()->sortIndicatorOrder());
}

void TfrmDA_Event::Colour(QTreeWidgetItem* row) {
    // RowColour's value holds red in its lowest byte, then green, then blue: 0x0000FF00 gives
    // green 255 with red and blue 0.
    const uint32_t bgr = RowColour(QStringToAnsi(row->text(fcKind)), QStringToAnsi(row->text(fcCountdown)));
    const QColor colour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    // Every column gets the same background, with black text on it.
    for (int i = 0; i < fcCount; ++i) {
        row->setBackground(i, colour);
        row->setForeground(i, QColor(Qt::black));
    }
}

// The timer is stopped while rows are rewritten and started again only while fleet rows remain, so
// an empty list stops the ticks until AddEvent starts them. All countdowns use one now, and rows
// whose fleet id reads "0" keep their countdown and colour.
void TfrmDA_Event::UpdateEvents() {
    Tim_UpdateEvents->stop();
    const TDateTime now = Clock();
    for (int i = 0; i < lv_Events->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lv_Events->topLevelItem(i);
        if (row->text(fcFleetId) == QLatin1String("0"))
            continue;
        row->setText(fcCountdown, QString::fromLatin1(CountdownText(RowArrival(Cells(row)), now)));
        Colour(row);
    }
    if (lv_Events->topLevelItemCount() > 0)
        Tim_UpdateEvents->start();
}

// Keyboard focus decides first; otherwise the list that last took focus or opened the menu, which
// is null before either has.
QTreeWidget* TfrmDA_Event::FocusedList() const {
    if (lv_msg->hasFocus())
        return lv_msg;
    if (lv_Events->hasFocus())
        return lv_Events;
    return FLastList;
}

// Each row opens the address in its own list's address column; blank addresses are skipped, and
// nothing opens while OnOpenAddress is unset.
void TfrmDA_Event::OpenRows(const QList<QTreeWidgetItem*>& rows) {
    for (QTreeWidgetItem* row : rows) {
        const int column = row->treeWidget() == lv_Events ? int(fcUrl) : int(mcUrl);
        const QString address = row->text(column).trimmed();
        if (!address.isEmpty() && OnOpenAddress)
            OnOpenAddress(address);
    }
}

// Deleting the items also removes them from the list. With selectNext, the row now at the index of
// the first row selectedItems returned is selected, or the last row if that index is past the end:
// deleting index 4 of five rows selects index 3.
void TfrmDA_Event::DeleteSelected(QTreeWidget* list, bool selectNext) {
    const QList<QTreeWidgetItem*> rows = list->selectedItems();
    if (rows.isEmpty())
        return;
    const int at = list->indexOfTopLevelItem(rows.front());
    qDeleteAll(rows);
    if (selectNext && list->topLevelItemCount() > 0) {
        QTreeWidgetItem* next = list->topLevelItem(std::min(at, list->topLevelItemCount() - 1));
        list->setCurrentItem(next);
        next->setSelected(true);
    }
    // Nothing is left to count down once the fleet list is empty.
    if (list == lv_Events && list->topLevelItemCount() == 0)
        Tim_UpdateEvents->stop();
}

void TfrmDA_Event::SortBy(QTreeWidget* list, int column) {
    // The same header again turns the order round.
    Qt::SortOrder order = Qt::AscendingOrder;
    // Only a click on the column already sorted ascending gives descending; the next click there
    // is ascending again, and a new column always starts ascending.
    if (list->property("SortColumn").toInt() == column &&
        list->header()->sortIndicatorOrder() == Qt::AscendingOrder)
        order = Qt::DescendingOrder;
    // Kept for AddRow, which re-sorts by it after each new row.
    list->setProperty("SortColumn", column);
    list->header()->setSortIndicatorShown(true);
    list->header()->setSortIndicator(column, order);
    list->sortItems(column, order);
}

// A list taking focus becomes FLastList for the menu actions. The Delete key deletes that list's
// selected rows, moves the selection on and is consumed so the list does not handle it too; all
// other events pass on unchanged.
bool TfrmDA_Event::eventFilter(QObject* watched, QEvent* event) {
    auto* list = qobject_cast<QTreeWidget*>(watched);
    if (list && event->type() == QEvent::FocusIn)
        FLastList = list;
    if (list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            DeleteSelected(list, true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
