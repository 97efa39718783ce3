// Reads arbitrary text as the older INI settings file, imports the settings and accounts
// from it, and checks that the file the reader writes back reads the same and that a written
// value reads back.
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"
#include "settings/uIniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TIniFile ini;
    ini.LoadFromText(text);

    TCommonSettings common;
    common.LoadFromIni(ini);
    TAccountList accounts;
    accounts.LoadFromIni(ini);

    TIniFile again;
    again.LoadFromText(ini.SaveToText());
    if (again.ReadSections() != ini.ReadSections())
        std::abort();
    for (const std::string& section : ini.ReadSections())
        for (const char* key : {"NICKNAME", "PWD", "CHATFLAGS", "HFT"})
            if (again.ReadString(section, key, "<none>") != ini.ReadString(section, key, "<none>"))
                std::abort();

    ini.WriteString("Account_1", "HFT", "1");
    if (ini.ReadString("account_1", "hft", "") != "1")
        std::abort();
    return 0;
}
