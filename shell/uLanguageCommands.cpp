#include "shell/uLanguageCommands.h"

#include "platform/FileUtil.h"
#include "settings/uSettings.h"
#include "shell/f_EditLanguageFile.h"
#include "shell/f_Main.h"
#include "shell/uDesktop.h"
#include "shell/uMultilanguage.h"
#include "shell/uQtText.h"
#include "shell/uTranslateControls.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <cerrno>

TLanguageCommands::~TLanguageCommands() {
    if (FEditor)
        delete FEditor.data();
}

void TLanguageCommands::CloseEditor() {
    if (FEditor)
        FEditor->close();
}

void TLanguageCommands::ScheduleFlush() {
    if (FFlushQueued)
        return;
    FFlushQueued = true;
    QTimer::singleShot(0, &FMain, [this] {
        FFlushQueued = false;
        FMain.Language().Flush();
    });
}

void TLanguageCommands::RebuildMenu() {
    const QList<QAction*> items = FMain.mnuMainLanguage->actions();
    bool afterSplit = false;
    for (QAction* item : items) {
        if (afterSplit) {
            FMain.mnuMainLanguage->removeAction(item);
            item->deleteLater();
        } else if (item->objectName() == QLatin1String("mnuMainLanguageSplit")) {
            afterSplit = true;
        }
    }
    FMain.Language().RefreshFileList();
    int number = 0;
    for (const std::string& file : FMain.Language().Files()) {
        // Listed by the language's own name; the item keeps its file.
        QAction* item = FMain.mnuMainLanguage->addAction(AnsiToQ(FMain.Language().LanguageName(file)));
        item->setData(AnsiToQ(file));
        item->setObjectName(QStringLiteral("mnuLangSelect_%1").arg(++number));
        SetComponentTag(item, -1);
        item->setCheckable(true);
        item->setChecked(SameText(file, FMain.Language().ActiveName()) && FMain.Language().Document());
        QObject::connect(item, &QAction::triggered, &FMain, [this, item] { ItemClicked(item); });
    }
}

void TLanguageCommands::ItemClicked(QAction* item) {
    if (!Switch(item->data().toString()))
        item->setChecked(false);
}

bool TLanguageCommands::Switch(const QString& name) {
    TMultiLanguage& language = FMain.Language();
    if (language.LoadLanguage(QToAnsi(name), TMultiLanguage::RequiredVersion)) {
        const QString activeName = AnsiToQ(language.ActiveName());
        const QList<QAction*> items = FMain.mnuMainLanguage->actions();
        for (QAction* item : items)
            if (item->objectName().startsWith(QLatin1String("mnuLangSelect_")))
                item->setChecked(item->data().toString().compare(activeName, Qt::CaseInsensitive) == 0);
        TranslateControls(language, &FMain);
        RetranslateOpenWindows(language);
        FMain.Settings().Common().LastLanguage = language.ActiveName();
        if (TAccount* account = FMain.CurrentAccount())
            account->Language = language.ActiveName();
        FMain.Settings().Save();
        return true;
    }
    QString text;
    switch (language.LastError()) {
    case TMultiLanguage::leNotInFolder:
        language.NewLanguageFile(TMultiLanguage::DefaultLanguage, TMultiLanguage::RequiredVersion);
        text =
            AnsiToQ(ReplacePlaceholder(language.MessageText("ERR_FILE_NOT_FOUND", "File [$FILE] not found!"),
                                       "[$FILE]", language.ActiveFileName()));
        break;
    case TMultiLanguage::leNoXml:
    case TMultiLanguage::leWrongRoot:
        text = FMain.MessageText("ERROR_LANGUAGE_FILE_BAD_IDENT", "No valid colvane language file selected",
                                 true);
        break;
    case TMultiLanguage::leNoVersion:
        text = FMain.MessageText("ERROR_LANGUAGE_FILE_NO_VERSION_INFO",
                                 "No version information in selected colvane language file", true);
        break;
    case TMultiLanguage::leWrongVersion:
        text = FMain.MessageText("ERROR_OLD_LANGUAGE_FILE",
                                 "Old version of language file, please click ok for update", true);
        break;
    default:
        text = FMain.MessageText("ERROR_LANGUAGE_FILE_UNKNOWN", "Unknown error trying to load language file",
                                 true);
        break;
    }
    ShowModalError(&FMain, QStringLiteral("Colvane"), text);
    RebuildMenu();
    return false;
}

bool TLanguageCommands::Select(const QString& fileName) {
    const std::string source = QToAnsi(fileName);
    const std::string name = ExtractFileName(source);
    if (!TMultiLanguage::IsPlainLanguageName(name))
        return false;
    const std::string target = FMain.LanguageFolder() + name;
    if (ExtractFilePath(source) != FMain.LanguageFolder() && !CopyWholeFile(source, target))
        return false;
    RebuildMenu();
    return Switch(AnsiToQ(name));
}

void TLanguageCommands::AskAndSelect() {
    const QString title = AnsiToQ(
        FMain.Language().ControlText("frmMain", "OpenLanguageDlg", "Select colvane language file", "Title"));
    const QString chosen =
        QFileDialog::getOpenFileName(&FMain, title, AnsiToQ(FMain.LanguageFolder()),
                                     QStringLiteral("Colvane language files(*.xml);;All files(*.*)"));
    if (!chosen.isEmpty())
        Select(chosen);
}

bool TLanguageCommands::Create(const QString& name) {
    const std::string typed = QToAnsi(name);
    // The typed name becomes a file in the language folder and nowhere else.
    if (!TMultiLanguage::IsPlainLanguageName(typed)) {
        FMain.ShowMessage(1,
                          FMain.MessageText("CREATE_LANGUAGE_FILE_INVALID_NAME",
                                            "Please enter a language name without folder separators.", true));
        return false;
    }
    const std::string target = FMain.LanguageFolder() + TMultiLanguage::WithXmlExtension(typed);
    if (FileExists(target)) {
        FMain.ShowMessage(
            1, AnsiToQ(ReplacePlaceholder(
                   FMain.Language().MessageText("CREATE_LANGUAGE_FILE_ALREADY_EXIST",
                                                "\"[$NAME]\" already exist[$CRLF]Please use edit function."),
                   "[$NAME]", target)));
        return false;
    }
    FMain.Language().Flush();
    if (CopyWholeFile(FMain.LanguageFolder() + "english.xml", target)) {
        FMain.Language().SetLanguageName(ExtractFileName(target), typed);
        FMain.ShowMessage(
            0, AnsiToQ(ReplacePlaceholder(
                   FMain.Language().MessageText("CREATE_LANGUAGE_FILE_SUCCESSFULL",
                                                "\"[$NAME]\" created,[$CRLF]you can use the edit function to "
                                                "change translations."),
                   "[$NAME]", target)));
        RebuildMenu();
        return true;
    }
    const int error = errno;
    std::string text = FMain.Language().MessageText(
        "CREATE_LANGUAGE_FILE_FAILED", "Create of \"[$NAME]\" failed,[$CRLF]Errorcode: [$NUMBER]");
    text =
        ReplacePlaceholder(ReplacePlaceholder(text, "[$NAME]", target), "[$NUMBER]", std::to_string(error));
    FMain.ShowMessage(2, AnsiToQ(text));
    return false;
}

void TLanguageCommands::AskAndCreate() {
    bool ok = false;
    const QString name = QInputDialog::getText(
        &FMain, FMain.MessageText("CREATE_LANGUAGE_FILE_TITLE", "Create new language file"),
        FMain.MessageText("CREATE_LANGUAGE_FILE_PROMPT", "Please enter language name"), QLineEdit::Normal,
        QString(), &ok);
    if (ok)
        Create(name);
}

void TLanguageCommands::ShowEditor() {
    if (!FMain.Language().Document())
        return;
    if (!FEditor)
        FEditor = new TfrmEditLanguageFile(FMain.Language(), &FMain);
    FEditor->show();
    FEditor->raise();
    FEditor->activateWindow();
}
