#pragma once
// "Search buddy/user": searches the Colvane user directory and adds found users to a merged
// group. One window at a time; it frees itself when closed.
#include "chat/EditNew.h"
#include "net/CvClient.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TBuddyTree;
class TfrmMain;

class TfrmSearchUser : public QWidget {
    Q_OBJECT
public:
    TfrmSearchUser(TfrmMain& main, TBuddyTree& tree);
    ~TfrmSearchUser() override;

    void Search();
    void CvClientSearchContact(int32_t displayMax, int32_t contactsFound);
    void CvClientSearchContactFound(int32_t contactID, const std::string& nickname,
                                    const std::string& surname, const std::string& prename,
                                    const std::string& city, const std::string& zip,
                                    const std::string& country, TDateTime birthday, const std::string& sex,
                                    TCvContactStatus onlineStatus, bool lastMatch);
    // Adds the found user of a row to a merged group; true when the client sent it.
    bool AddFoundUser(QTreeWidgetItem* row, int32_t groupNumber);
    void RebuildAddMenu();

    QTabWidget* pc_Network;
    TEditN* ed_CVNr;
    TEditN* ed_PLZ;
    TEditN* ed_NickName;
    TEditN* ed_Ort;
    TEditN* ed_VName;
    TEditN* ed_Land;
    TEditN* ed_NName;
    QComboBox* cb_Geschlecht;
    QCheckBox* chk_OnlyOnline;
    QPushButton* cmd_Search;
    QLabel* lab_Found;
    QTreeWidget* lv_Result;
    QMenu* popup_LV;
    QMenu* mnuAddToBuddylist;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TfrmMain& FMain;
    TBuddyTree& FTree;
};
