#pragma once
// TfrmDAAccounts: the user's game accounts, one per universe of either game. A list and a detail
// panel; "&New" and "&Edit" open the panel for editing (the list waits meanwhile), "&Save" checks
// the entry (uDarkArmada's rules, in their order) and writes the list back into the account.
#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;
class TAccount;
class TEditN;

class TfrmDAAccounts : public QDialog {
    Q_OBJECT
public:
    // The list is read from and written back into account; saved is called after every change.
    TfrmDAAccounts(TAccount& account, std::function<void()> saved, QWidget* parent = nullptr);

    void New();
    void Edit();
    // False (with a notice) when the entry is refused.
    bool Save();
    void Cancel();
    // Asks first; removes the selected entry on Yes.
    void Delete();

    // Answers the delete question; the real box unless a test sets its own.
    std::function<bool(QWidget* parent, const QString& question)> OnConfirm;

    QTreeWidget* lv_Accounts;
    QWidget* pan_Details;
    QComboBox* cb_DAGame;
    TEditN* ed_Universum;
    TEditN* ed_Account;
    TEditN* ed_Pwd;
    TEditN* ed_Pwd2;
    TEditN* ed_Key; // the key of the entry being edited, -1 for a new one (never shown)
    QPushButton* cmd_New;
    QPushButton* cmd_Edit;
    QPushButton* cmd_Delete;
    QPushButton* cmd_Close;
    QPushButton* cmd_Save;
    QPushButton* cmd_Cancel;

private:
    void Translate();
    void ShowRow();
    void ClearPanel();
    void SetEditing(bool editing);
    void WriteBack();

    TAccount& FAccount;
    std::function<void()> FSaved;
    bool FEditing = false;
};
