#pragma once
// The language manager: every text the user sees is looked up here by an identifier together
// with its built-in default. A look-up that finds no entry in the active language file adds the
// entry with the default, so a language file fills itself with every text the program asks for.
// This unit has no widgets; translating the controls of a window is uTranslateControls.
//
// File layout: root "Colvane_language_file" [version]; "GlobalTextAndMessages" with "Text"
// [Ident] elements; "Forms" with "Form" [Name], each with "Controls" / "Control" [Ident] / one
// element per text key, and "TextAndMessages" / "Text" [Ident]. Texts are 8-bit Windows-1252.
#include "net/KZXml.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TMultiLanguage {
public:
    static constexpr const char* RequiredVersion = "1.0.0.2";
    static constexpr const char* RootName = "Colvane_language_file";
    static constexpr const char* DefaultLanguage = "english";

    // LastError codes.
    static constexpr int leNone = 0;
    static constexpr int leNotInFolder = 1;  // the file is not in the folder's list
    static constexpr int leNoXml = 2;        // unreadable as XML, or no root
    static constexpr int leWrongRoot = 3;    // the root element has the wrong name
    static constexpr int leNoVersion = 4;    // the root has no version attribute
    static constexpr int leWrongVersion = 5; // the version differs from the required one
    static constexpr int leCreateFailed = 6; // a new file could not be written

    // Lists the "*.xml" files of the folder; no file is loaded yet.
    explicit TMultiLanguage(const std::string& languageFolder);
    // Writes entries that are still waiting to be written.
    ~TMultiLanguage();
    TMultiLanguage(const TMultiLanguage&) = delete;
    TMultiLanguage& operator=(const TMultiLanguage&) = delete;

    const std::string& LanguageFolder() const { return FLanguageFolder; }
    // File names with extension, sorted; refreshed by RefreshFileList and LoadLanguage.
    const std::vector<std::string>& Files() const { return FFiles; }
    void RefreshFileList();
    // The active file's index in Files(); -1 when it is not there.
    int ActiveIndex() const { return FActiveIndex; }
    // The version read from the active file.
    const std::string& Version() const { return FVersion; }
    // The active file's name with ".xml", and its full path.
    const std::string& ActiveName() const { return FActiveName; }
    std::string ActiveFileName() const { return FLanguageFolder + FActiveName; }
    // The active document; nullptr while no file is loaded.
    TKZXML* Document() const { return FDocument.get(); }
    int LastError() const { return FLastError; }

    // Loads the named file (the extension is forced to ".xml") as the active file. A file
    // that fails to load leaves no active document, so look-ups never write into it.
    bool LoadLanguage(std::string_view name, std::string_view version);
    // Creates the named file with an empty root when it does not exist yet and makes it the
    // active document; in both cases the name becomes the active name. False (and LastError
    // leCreateFailed) when the file cannot be written or the name is not a plain file name.
    bool NewLanguageFile(std::string_view name, std::string_view version);
    // Writes the active document to its file.
    bool SaveLanguage();

    // The text of a control's key ("Caption", "Hint", ...; with a suffix: key + "_" + suffix).
    std::string ControlText(std::string_view formName, std::string_view controlName, std::string_view def,
                            std::string_view key, std::string_view suffix = {});
    // A message; a blank form name means the global section.
    std::string MessageText(std::string_view ident, std::string_view def, std::string_view formName = {});

    // Entries added by look-ups are written at once unless writes are deferred. While deferred,
    // the first entry of a burst raises OnWritePending, and the owner calls Flush once the burst
    // is over (the main window does that from its event loop); the destructor flushes too.
    bool DeferWrites() const { return FDeferWrites; }
    void SetDeferWrites(bool value);
    bool HasUnsavedEntries() const { return FUnsaved; }
    // Writes waiting entries; true when nothing is left waiting.
    bool Flush();
    std::function<void(TMultiLanguage& sender)> OnWritePending;

    // The name of the language a file of the folder holds, as its speakers write it ("English",
    // "Deutsch"): the root's "name" attribute; a file without one is named by its file name
    // without the extension.
    std::string LanguageName(std::string_view fileName) const;
    // Gives a file of the folder the name of its language; false when it cannot be written.
    bool SetLanguageName(std::string_view fileName, std::string_view name);

    // A language name the user may type: not empty, no folder separators, no "..", no control
    // characters; so it can only name a file directly in the language folder.
    static bool IsPlainLanguageName(std::string_view name);
    // The name with ".xml" as its extension (an existing ".xml" in any letter case is kept).
    static std::string WithXmlExtension(std::string_view name);

private:
    void EntryAdded();
    bool LoadInto(TKZXML& document, const std::string& fileName);

    std::string FLanguageFolder;
    std::vector<std::string> FFiles;
    int FActiveIndex = -1;
    std::string FVersion;
    std::string FActiveName;
    std::unique_ptr<TKZXML> FDocument;
    int FLastError = leNone;
    bool FDeferWrites = false;
    bool FUnsaved = false;
};

// "[$CRLF]" becomes a line break, CR LF.
std::string ReplaceLineBreakPlaceholder(std::string_view text);
// Replaces every occurrence of the placeholder, ignoring its letter case.
std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value);
