/*
 * Holds the machine-wide settings, imports them from the older INI file with a few corrections,
 * and turns the connection speed class into the factor that ScaleTimeout multiplies by.
 * LoadFromIni ends with UpdateSpeedFactor, so after an import the factor matches the speed it
 * read. Saving is passed to the owning settings object.
 */
#include "settings/uCommonSettings.h"

#include <algorithm>

#include "settings/uAccounts.h"
#include "settings/uIniFile.h"
#include "settings/uSettings.h"

#include <cmath>
#include <limits>

void TCommonSettings::ResetDefaults() {
    // A fresh object built with the same owner carries every default. MonitorCount is moved into
    // it first, so the move assignment below keeps the callback.
    TCommonSettings fresh(FOwner);
    fresh.MonitorCount = std::move(MonitorCount);
    *this = std::move(fresh);
}

void TCommonSettings::UpdateSpeedFactor() {
    switch (InternetSpeed) {
    case 2:
        SpeedFactor = 1.8;
        break;
    case 3:
        SpeedFactor = 2.5;
        break;
    default:
        SpeedFactor = 1.0;
        break;
    }
}

int32_t TCommonSettings::ScaleTimeout(int32_t ms) const {
    // Rounded half to even, as the program has always rounded.
    const double scaled = std::nearbyint(static_cast<double>(ms) * SpeedFactor);
    // Results beyond the int32_t range are held at its limits before the cast.
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

void TCommonSettings::LoadFromIni(const TIniFile& ini) {
    LogDirectIncoming = ini.ReadBool("Debug", "LogDirectIncoming", false);
    LogServerTraffic = ini.ReadBool("Debug", "LogServerTraffic", false);
    LogSendMsg = ini.ReadBool("Debug", "LogSendMsg", false);

    // These three default to true when the key is absent.
    AutoStart = ini.ReadBool("MAIN", "AUTOSTART", true);
    LastUpdateCheck = ini.ReadInteger("MAIN", "LASTUPDATECHECK", 0);
    AutoLogin = ini.ReadBool("MAIN", "AUTOLOGIN", true);
    SaveUserData = ini.ReadBool("MAIN", "SAVEUSERDATA", true);
    LastAccountID = ini.ReadInteger("MAIN", "LASTACCOUNTID", 0);
    // The stored text goes through UnscrambledFromFile before use, as do the proxy user and
    // password below.
    LastAccountPwd = UnscrambledFromFile(ini.ReadString("MAIN", "LASTACCOUNTPWD", ""));
    ForceUpdate = ini.ReadBool("MAIN", "FORCEUPDATE", false);

    CmdPort = ini.ReadInteger("PORTS", "CMD", 9777);
    VideoPort = ini.ReadInteger("PORTS", "VIDEO", 9778);
    AudioPort = ini.ReadInteger("PORTS", "AUDIO", 9780);
    FileSendPort = ini.ReadInteger("PORTS", "FILESEND", 9779);
    // A file-send port equal to the audio port is moved to 80, so the two differ after an import.
    if (FileSendPort == AudioPort)
        FileSendPort = 80;

    VideoDriverIndex = ini.ReadInteger("WEBCAM", "DRIVERINDEX", -1);
    VideoDriverName = ini.ReadString("WEBCAM", "DRIVERNAME", "");
    // The settings file's default; anything outside 0 to 100 is no compression the JPEG coder takes.
    VideoCompression = static_cast<uint8_t>(std::clamp(ini.ReadInteger("WEBCAM", "COMPRESSION", 65), 0, 100));

    SoundInDeviceIndex = static_cast<uint8_t>(ini.ReadInteger("SOUNDDEVICES", "SOUNDINDEVICEINDEX", 0));
    SoundOutDeviceIndex = static_cast<uint8_t>(ini.ReadInteger("SOUNDDEVICES", "SOUNDOUTDEVICEINDEX", 0));
    RecordVolume = static_cast<uint16_t>(ini.ReadInteger("SOUNDDEVICES", "SOUNDINVOLUME", 32767));

    auto form = [&](const char* section, TFormInfo& info) {
        info.Top = ini.ReadInteger(section, "TOP", 0);
        info.Left = ini.ReadInteger(section, "LEFT", 0);
        info.Height = ini.ReadInteger(section, "HEIGHT", 0);
        info.Width = ini.ReadInteger(section, "WIDTH", 0);
    };
    form("MAINFORM_SIZES", MainForm);
    // Each dimension is checked on its own: a width under 268 becomes 280, and a height under 300
    // becomes 400.
    if (MainForm.Width < 268)
        MainForm.Width = 280;
    if (MainForm.Height < 300)
        MainForm.Height = 400;
    // With one monitor, or with no MonitorCount set, a top or left edge more than 15 pixels off
    // screen is moved to 0. For example, -20 becomes 0 and -10 stays.
    if ((MonitorCount ? MonitorCount() : 1) < 2) {
        if (MainForm.Top < -15)
            MainForm.Top = 0;
        if (MainForm.Left < -15)
            MainForm.Left = 0;
    }
    // The other windows are taken as stored, without these checks.
    form("MULTICHATFORM_SIZES", MultiChatForm);
    form("SMILIEFORM_SIZES", SmilieForm);
    form("FILESENDFORM_SIZES", FileSendForm);
    form("SEARCHUSERFORM_SIZES", SearchUserForm);
    form("DARKARMADAEVENTFORM_SIZES", DarkArmadaEventForm);

    // A missing speed reads as class 1, which gives factor 1.0.
    InternetSpeed = static_cast<uint8_t>(ini.ReadInteger("INTERNET", "SPEED", 1));
    UseProxy = ini.ReadBool("INTERNET", "USEPROXY", false);
    ProxyBasicAuth = ini.ReadBool("INTERNET", "PROXYUSE_BASICAUTH", false);
    ProxyHost = ini.ReadString("INTERNET", "PROXYSERVERNAME", "");
    ProxyPort = ini.ReadInteger("INTERNET", "PROXYSERVERPORT", 0);
    ProxyUser = UnscrambledFromFile(ini.ReadString("INTERNET", "PROXYUSERNAME", ""));
    ProxyPassword = UnscrambledFromFile(ini.ReadString("INTERNET", "PROXYUSERPWD", ""));

    UpdateSpeedFactor();
}

bool TCommonSettings::Save() {
    // Returns false without an owner.
    return FOwner && FOwner->Save();
}
