#pragma once
// What a successful login leaves in the settings, without widgets: the account of the number
// that logged in (the current one, or a new one with the defaults) takes its number, password and
// nickname, and the common settings remember the number, the password and the status for the
// next start.
#include <cstdint>
#include <string>

class TAccount;
class TSettings;
class TCommonSettings;

// The account that logged in; a new one is added and made current. A blank nickname keeps the
// one a known account has.
TAccount& RememberLoginAccount(TSettings& settings, int32_t id, const std::string& password,
                               const std::string& nickname);

// The number and password of the next start, and the account's last status.
void RememberLastLogin(TCommonSettings& common, TAccount& account, int32_t id, const std::string& password,
                       uint8_t status, const std::string& statusMsg);
