#pragma once
// TfrmDA_Event: the game plug-in's event window. Fleet movements with a live countdown to their
// arrival in one list, in-game messages in the other; both sort by the clicked column, open a
// row's address in the browser and delete rows. The rules (cells, countdown, colours, order) are
// in uDarkArmada; this window only shows them. Every cell is plain text: the fleet owner, sender
// and subject come from other players.
#include "platform/DateTime.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmDA_Event : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDA_Event(QWidget* parent = nullptr);

    // Adds an event (data without the fingerprint; data[0] the universe key) received at time.
    void AddEvent(int32_t kind, const std::vector<std::string>& data, TDateTime time);
    // The texts of the window and its menu in the current language.
    void Translate();
    // Recomputes every countdown and row colour (the timer does it each second).
    void UpdateEvents();

    // Opens a row's address; the program passes its browser routine, which opens only web addresses.
    std::function<bool(const QString& address)> OnOpenAddress;
    // The clock of the countdown; tests set their own.
    std::function<TDateTime()> Clock = [] { return Now(); };

    QGroupBox* gb_Events;
    QTreeWidget* lv_Events;
    QGroupBox* gb_Msg;
    QTreeWidget* lv_msg;
    QMenu* pop_Events;
    QAction* mnuOpen;
    QAction* mnuDelete;
    QTimer* Tim_UpdateEvents;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* FocusedList() const;
    void AddRow(QTreeWidget* list, const std::vector<std::string>& cells);
    void OpenRows(const QList<QTreeWidgetItem*>& rows);
    void DeleteSelected(QTreeWidget* list, bool selectNext);
    void SortBy(QTreeWidget* list, int column);
    void Colour(QTreeWidgetItem* row);

    QTreeWidget* FLastList = nullptr;
    quint64 FSerial = 0;
};
