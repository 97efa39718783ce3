#pragma once
// "Add group": creates a group on Colvane, ICQ or MSN. The new group reaches the buddy list
// through the network's group events.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TBuddyTree;
class TfrmMain;

class TfrmAddGroup : public QDialog {
    Q_OBJECT
public:
    TfrmAddGroup(TfrmMain& main, TBuddyTree& tree, QWidget* parent = nullptr);

    // cmd_Add: true when the network has the group.
    bool AddGroup();

    QComboBox* cb_MessengerType;
    QLineEdit* ed_Groupname;
    QPushButton* cmd_Add;
    QPushButton* cmd_Cancel;
    QProgressBar* Img_Working;

private:
    TfrmMain& FMain;
    TBuddyTree& FTree;
};
