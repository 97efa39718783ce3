#pragma once
// The editor of the active language file: a tree of the global messages and of every window's
// control texts, whose translations are edited in place and written back on "Save".
#include "net/KZXml.h"

#include <QWidget>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TMultiLanguage;

class TfrmEditLanguageFile : public QWidget {
    Q_OBJECT
public:
    // Edits the language manager's active file.
    explicit TfrmEditLanguageFile(TMultiLanguage& language, QWidget* parent = nullptr);
    ~TfrmEditLanguageFile() override;

    // False when the file is not a language file (the tree stays empty).
    bool Loaded() const { return FLoaded; }
    const std::string& FileName() const { return FFileName; }
    // Writes every changed translation to the file and reloads the language; true when written.
    bool Save();
    // The tree's item for a key path, e.g. {"Forms", "frmMain", "cmd_Login", "Caption"} or
    // {"Messages", "CV_CLIENT_CONNECTION_LOST"}; nullptr when there is none.
    QTreeWidgetItem* FindItem(const QStringList& path) const;
    // Gives an editable item a new translation, as the in-place editor does.
    void SetTranslation(QTreeWidgetItem* item, const QString& text);
    static bool IsChanged(const QTreeWidgetItem* item);

    QTreeWidget* vst_Translation;
    QLabel* lab_Name;
    QLabel* Lab_LineBreak;
    QLabel* Lab_Number;
    QPushButton* cmd_Save;
    QPushButton* cmd_Close;

private:
    void LoadTree();
    void UpdateCaption();
    void ItemSelected(QTreeWidgetItem* item);

    TMultiLanguage& FLanguage;
    std::string FFileName;
    std::string FName;
    TKZXML FXml;
    bool FLoaded = false;
    std::map<QTreeWidgetItem*, TXmlNode*> FNodes; // editable items and their elements
};
