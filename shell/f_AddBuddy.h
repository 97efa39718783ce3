#pragma once
// "Add buddy": adds a buddy to a merged group on Colvane and, where they are connected, on ICQ
// and MSN, creating the group on that network first when it has none there. The dialog stays
// open for further additions until it is cancelled.
#include <QDialog>
#include <cstdint>
#include <vector>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;
class TBuddyTree;
class TfrmMain;

class TfrmAddBuddy : public QDialog {
    Q_OBJECT
public:
    TfrmAddBuddy(TfrmMain& main, TBuddyTree& tree, QWidget* parent = nullptr);

    // cmd_Add for the active page: true when the buddy was added and accepted by its network.
    bool AddBuddy();

    struct TPage {
        uint8_t Type = 0; // the page's Tag: 1 Colvane, 2 ICQ, 3 MSN
        QWidget* Page = nullptr;
        QLineEdit* Ident = nullptr;
        QLineEdit* Alias = nullptr;
        QComboBox* TargetGroup = nullptr;
    };
    QTabWidget* pc_Messenger;
    std::vector<TPage> Pages;
    QPushButton* cmd_Add;
    QPushButton* cmd_Cancel;
    QProgressBar* Img_Working;
    TPage* Page(uint8_t type);

private:
    bool AddOnPage(TPage& page);
    QString Text(const char* ident, const char* def);
    void Warn(int kind, const QString& text);

    TfrmMain& FMain;
    TBuddyTree& FTree;
};
