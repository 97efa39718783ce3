#pragma once
// All settings of the program: the machine-wide ones and every account used on the machine,
// kept in "Colvane.xml" in the program's data folder and imported once from the older
// "Colvane.ini" when that file does not exist yet.
#include "net/KZXml.h"
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"

#include <mutex>
#include <string>
#include <string_view>

class TSettings {
public:
    TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    TKZXML& Xml() { return FXml; }
    TAccountList& Accounts() { return FAccounts; }
    const TAccountList& Accounts() const { return FAccounts; }
    TCommonSettings& Common() { return FCommon; }
    const TCommonSettings& Common() const { return FCommon; }
    // The account of the user logged in now; none before login and after each load.
    TAccount* CurrentAccount() const { return FCurrentAccount; }
    void SetCurrentAccount(TAccount* account) { FCurrentAccount = account; }

    // "Colvane.xml" in the program's data folder.
    static std::string FileName();

    // Reads the settings file, or imports the older file when there is none (true then).
    // False when the file is unreadable or any section is missing or broken: everything that
    // could be read is kept (an account that cannot be read is left out, the others are
    // read), and the next Save first keeps a copy of the file it replaces.
    bool Load();
    // The skin and language defaults of a new file, then the import of the older file.
    void LoadDefaults();
    // Writes the settings file (readable by its owner only).
    bool Save();

    // The same on a text instead of the file (no import, no copy).
    bool LoadFromText(std::string_view text);
    std::string SaveToText();

    // The copy kept of the last file that failed to load; empty when none was needed.
    const std::string& BackupFileName() const { return FBackupFileName; }

private:
    bool ReadDocument();
    bool ReadCommon(const TXmlNode* common);
    bool ReadAccount(const TXmlNode* node);
    void BuildDocument();
    void WriteCommon(TXmlNode* common) const;
    void WriteAccount(TXmlNode* accounts, const TAccount& account) const;
    void ResetBeforeLoad();

    TKZXML FXml;
    TAccountList FAccounts;
    TAccount* FCurrentAccount = nullptr;
    TCommonSettings FCommon;
    // The document is shared by Load and Save; loading and saving from two threads at once
    // must not interleave.
    std::recursive_mutex FLock;
    bool FLoadFailed = false;
    std::string FBackupFileName;
};

// "Colvane.ini" in the program's data folder: the file of older versions, imported once.
std::string LegacyIniFileName();

// The program's settings object, when there is one (set by the main window at start-up);
// new fonts and backgrounds start from its current account.
TSettings* CurrentSettings();
void SetCurrentSettings(TSettings* settings);
