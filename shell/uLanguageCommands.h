#pragma once
// The main window's language commands: the list of language files in the language menu,
// switching, choosing a file from elsewhere, creating a new file from "english.xml", the editor
// window, and writing the texts a burst of look-ups added in one go.
#include <QPointer>
#include <QString>

class QAction;
class TfrmMain;
class TfrmEditLanguageFile;

class TLanguageCommands {
public:
    explicit TLanguageCommands(TfrmMain& main) : FMain(main) {}
    ~TLanguageCommands();
    TLanguageCommands(const TLanguageCommands&) = delete;
    TLanguageCommands& operator=(const TLanguageCommands&) = delete;

    bool Switch(const QString& name);
    void RebuildMenu();
    // A language file under the name the user typed, made from "english.xml".
    bool Create(const QString& name);
    // Copies a language file into the language folder (when it is elsewhere) and switches to it.
    bool Select(const QString& fileName);
    TfrmEditLanguageFile* Editor() const { return FEditor.data(); }
    void CloseEditor();

    // The menu's commands.
    void AskAndSelect();
    void AskAndCreate();
    void ShowEditor();

    // Writes pending entries once the current burst of look-ups is over.
    void ScheduleFlush();

private:
    void ItemClicked(QAction* item);

    TfrmMain& FMain;
    QPointer<TfrmEditLanguageFile> FEditor;
    bool FFlushQueued = false;
};
