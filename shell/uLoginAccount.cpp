#include "shell/uLoginAccount.h"

#include "settings/uAccountDefaults.h"
#include "settings/uSettings.h"

#include <memory>

TAccount& RememberLoginAccount(TSettings& settings, int32_t id, const std::string& password,
                               const std::string& nickname) {
    TAccount* account = settings.CurrentAccount();
    if (account) {
        account->AssignID(id);
        account->Password = password;
        if (!nickname.empty())
            account->Nickname = nickname;
    } else {
        auto fresh = std::make_unique<TAccount>();
        SetNewAccountDefaults(*fresh);
        fresh->AssignID(id);
        fresh->Password = password;
        fresh->Nickname = nickname;
        account = fresh.get();
        settings.Accounts().Add(std::move(fresh));
        settings.SetCurrentAccount(account);
    }
    return *account;
}

void RememberLastLogin(TCommonSettings& common, TAccount& account, int32_t id, const std::string& password,
                       uint8_t status, const std::string& statusMsg) {
    common.LastAccountID = id;
    common.LastAccountPwd = password;
    account.LastStatus = status;
    account.LastStatusMsg = statusMsg;
}
