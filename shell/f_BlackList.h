#pragma once
// "My blacklist": the users the user ignores, with a command to take one off the list. One
// window at a time; it frees itself when closed.
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class TfrmMain;

class TfrmBlackList : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBlackList(TfrmMain& main);

    void LoadList();
    // cmd_Delete: unignores the selected number and removes its row.
    bool DeleteSelected();

    QLabel* lab_Loading;
    QTreeWidget* lv_Black;
    QPushButton* cmd_Delete;
    QPushButton* cmd_Close;

protected:
    void changeEvent(QEvent* event) override;

private:
    void ApplyColumnCaptions();
    TfrmMain& FMain;
};
