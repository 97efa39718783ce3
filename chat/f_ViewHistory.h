#pragma once
// The history viewer: a window that lists a partner's history file in a table, follows the file
// while the chat appends to it, copies selected lines and deletes lines or the whole file.
// One viewer per partner is open at a time (the open-viewer list, keyed network + "|" + ident).
// The rows come straight from the reader's loaded bytes (settings/uHistoryFile), so opening a
// long history costs little more than reading the file.
#include "settings/uHistoryFile.h"
#include "settings/uHistorySearch.h"

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class THistoryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Background of the rows the user wrote.
    static QColor OwnRowColor() { return QColor(0xDD, 0xDE, 0xFB); }

    explicit THistoryListModel(THistoryFile& file, QObject* parent = nullptr);

    // The rows whose speaker is exactly this name (Windows-1252) are the user's own.
    void SetOwnName(const std::string& name);
    // Shows the rows the file holds now: all anew, or only the ones added since the last call.
    void Reset();
    void Append();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    THistoryFile& FFile;
    std::string FOwnName;
    int FShown = 0;
};

class TfrmViewHistory : public QWidget {
    Q_OBJECT
public:
    explicit TfrmViewHistory(QWidget* owner = nullptr);
    ~TfrmViewHistory() override;

    // Loads the file from its start and shows the window.
    void OpenHistory(const std::string& ident, const std::string& displayName, const std::string& fileName,
                     int network);
    // Reads the lines added since ReadPos. A full load shows them in one go and scrolls to the end;
    // an incremental one leaves the list where the user has it.
    void LoadNewLines(bool incremental);

    // The user's own name, for the colour of own rows.
    void SetOwnName(const std::string& name) {
        FOwnName = name;
        FModel->SetOwnName(name);
    }

    const std::string& FileName() const { return FFileName; }
    const std::string& ContactIdent() const { return FContactIdent; }
    int Network() const { return FNetwork; }
    int64_t ReadPos() const { return FHistory.ReadPos(); }
    bool HistoryFileOpen() const { return FHistory.IsOpen(); }
    bool AutoUpdate() const { return FAutoUpdate; }
    const THistoryFile& History() const { return FHistory; }

    // The three copy formats of the selected rows, lines joined by CR LF.
    enum class TCopyFormat { All, UserAndText, TextOnly };
    QString SelectedText(TCopyFormat format) const;

    QTableView* lv_History;
    QTimer* Tim_Reload;
    // The search: a text, the switch for every contact's history, the next match, what was found,
    // and the hits in all histories (hidden until such a search).
    QLineEdit* ed_Search;
    QCheckBox* chk_SearchAll;
    QPushButton* cmd_FindNext;
    QLabel* lab_SearchResult;
    QTreeWidget* lv_SearchAll;
    QAction* Act_CopyToCB;
    QAction* Act_CopyAlltoCB;
    QAction* Act_CopyUserTextToCB;
    QAction* Act_CopyTextToCB;
    QAction* Act_DeleteRow;
    QAction* Act_DeleteAll;
    QAction* Act_AutoUpdate;
    QMenu* mnuPopupHistoryLV;

    // Finds the search text: the next matching row of this history (selected and shown), or, with
    // the switch on, the matching rows of every history file beside this one, listed below.
    void FindNext();
    // A hit of the search in all histories: its row, in this viewer or in its contact's viewer.
    void OpenSearchHit(QTreeWidgetItem* item);
    // Selects and shows a row of the list.
    void ShowRow(size_t row);
    // The display name of a partner for the hits (ANSI); the identifier where none is given.
    std::function<std::string(int network, const std::string& ident)> ContactName;
    // The hits of the last search in all histories.
    const std::vector<THistoryHit>& SearchHits() const { return FHits; }

    void Act_AutoUpdateExecute();
    void Act_DeleteRowExecute();
    void Act_DeleteAllExecute();
    void CopyToClipboard(TCopyFormat format);

    // Enters the viewer in the open-viewer list under the partner's key.
    void RegisterFor(int network, const std::string& ident);

    // The open viewer of a partner, or nullptr.
    static TfrmViewHistory* Find(int network, const std::string& ident);
    static std::string ViewerKey(int network, const std::string& ident);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Unregister();
    void ReopenAndReload();
    void Tim_ReloadTimer();
    void CreateSearchControls();
    void ApplySearchTexts();
    void SearchAllHistories(const std::string& text);
    QString SearchText(const char* subKey, const char* def) const;

    THistoryFile FHistory;
    THistoryListModel* FModel;
    std::string FFileName;
    std::string FContactIdent;
    int FNetwork = 0;
    bool FAutoUpdate = false;
    std::string FKey;
    std::string FOwnName;
    std::vector<THistoryHit> FHits;
};

// The open viewer for the partner, or a new one owned by owner and registered under its key.
TfrmViewHistory* GetHistoryViewer(int network, const std::string& ident, QWidget* owner);

// Opens the viewer of a partner's history (history folder, network, identifier, display name and
// the user's own name); a missing file is reported with "HISTORY_FILE_NOT_FOUND" over asker (the
// owner when none) and no viewer opens. Returns the viewer or nullptr.
TfrmViewHistory* ShowHistory(const std::string& historyFolder, int network, const std::string& ident,
                             const std::string& displayName, const std::string& ownName, QWidget* owner,
                             QWidget* asker = nullptr);
