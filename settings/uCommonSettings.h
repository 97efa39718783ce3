#pragma once
// The machine-wide settings: ports, devices, window positions, proxy, login memory.
#include <cstdint>
#include <functional>
#include <string>

class TSettings;
class TIniFile;

struct TFormInfo {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Height = 0;
    int32_t Width = 0;
    bool operator==(const TFormInfo&) const = default;
};

class TCommonSettings {
public:
    explicit TCommonSettings(TSettings* owner = nullptr) : FOwner(owner) {}

    TSettings* Owner() const { return FOwner; }

    // The fields hold the settings file's defaults after construction.
    int32_t CmdPort = 9777;
    int32_t VideoPort = 9778;
    int32_t AudioPort = 9780;
    int32_t FileSendPort = 9779;
    int32_t LastUpdateCheck = 0;
    int32_t VideoDriverIndex = -1;
    std::string VideoDriverName;
    uint8_t VideoCompression = 65;
    bool AutoStart = false;
    TFormInfo MainForm;
    TFormInfo MultiChatForm;
    TFormInfo SmilieForm;
    TFormInfo FileSendForm;
    TFormInfo SearchUserForm;
    TFormInfo DarkArmadaEventForm;
    uint8_t SoundOutDeviceIndex = 0;
    uint8_t SoundInDeviceIndex = 255;
    uint16_t RecordVolume = 32767;
    int32_t LastAccountID = 0;
    bool AutoLogin = false;
    bool SaveUserData = false;
    std::string LastAccountPwd;
    std::string SkinFile;
    std::string LastLanguage = "english.xml";
    bool UseProxy = false;
    bool ProxyBasicAuth = false;
    std::string ProxyHost;
    int32_t ProxyPort = 80;
    std::string ProxyUser;
    std::string ProxyPassword;
    uint8_t InternetSpeed = 0;
    double SpeedFactor = 1.0;
    bool ForceUpdate = false;
    bool LogDirectIncoming = false;
    bool LogServerTraffic = false;
    bool LogSendMsg = false;
    int32_t LogLevel = 0;

    // The number of monitors, for placing the main window after the import; unset counts as
    // one.
    std::function<int()> MonitorCount;

    // Back to the settings file's defaults (the owner and MonitorCount stay).
    void ResetDefaults();
    // 1.0 for speed class 0 or 1, 1.8 for 2, 2.5 for 3, 1.0 for anything else.
    void UpdateSpeedFactor();
    // Time-outs that depend on the connection: ms times SpeedFactor, rounded.
    int32_t ScaleTimeout(int32_t ms) const;

    // The one-time import from the older settings file.
    void LoadFromIni(const TIniFile& ini);
    // Saves all settings through the owner.
    bool Save();

private:
    TSettings* FOwner;
};
