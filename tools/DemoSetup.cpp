#include "tools/DemoSetup.h"

#include "net/CvContactStatus.h"
#include "net/KZXml.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "settings/uSettings.h"

#include <memory>

bool PrepareDemoDataFolder(uint32_t number, const std::string& password, const std::string& nickname,
                           std::string& error) {
    const std::string data = AppDataFolder();
    if (!ForceDirectories(data + "languages")) {
        error = "cannot create " + data + "languages";
        return false;
    }
    // The messenger fills the language file by itself; it only has to exist, or the first start
    // greets the user with a "not found" box.
    const std::string english = data + "languages/english.xml";
    if (!FileExists(english)) {
        TKZXML xml;
        xml.Root()->SetName("Colvane_language_file");
        xml.Root()->Params().SetParam("version", "1.0.0.2");
        if (!xml.SaveToFile(english)) {
            error = "cannot write " + english;
            return false;
        }
    }

    TSettings settings;
    settings.Load(); // a damaged file keeps what could be read; the save below replaces it
    const int32_t id = static_cast<int32_t>(number);
    TAccount* account = nullptr;
    if (const int index = settings.Accounts().IndexOfID(id); index >= 0) {
        account = settings.Accounts().Items(index);
    } else {
        auto fresh = std::make_unique<TAccount>();
        fresh->AssignID(id);
        account = fresh.get();
        settings.Accounts().Add(std::move(fresh));
    }
    account->Password = password;
    if (!nickname.empty())
        account->Nickname = nickname;
    account->LastStatus = static_cast<uint8_t>(TCvContactStatus::csOnline);
    TCommonSettings& common = settings.Common();
    common.LastAccountID = id;
    common.LastAccountPwd = password;
    common.AutoLogin = true;
    common.SaveUserData = true;
    // A demo never adds itself to the user's session start.
    common.AutoStart = false;
    if (!settings.Save()) {
        error = "cannot write " + TSettings::FileName();
        return false;
    }
    return true;
}
