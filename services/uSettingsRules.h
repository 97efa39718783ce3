#pragma once
// The rules of the settings dialog without its widgets: what each control shows when the dialog
// opens (LoadSettingsForm) and what "Save" writes back (WriteSettingsForm), as a plain record of
// control values that a test fills and checks without a display.
//
// Rules a reader could not guess from the controls:
// - Ports are whole numbers from 1 to 65535; anything else (empty, "80a", 0, 65536) stores the
//   port's default, never a port the listener cannot open.
// - The quality slider is the inverse of the stored compression, and the stored value stays
//   within 20 to 85 (JPEG quality 15 to 80).
// - Unticking the proxy clears every stored proxy value, the password included.
// - The built-in test pattern is never picked for the user: a stored driver that is not in the
//   list selects the first camera, and none when the test pattern is all there is.
#include "settings/uChatFont.h"
#include "settings/uChatbackground.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TSettings;
class TCvServiceConfig;

constexpr int kSoundRowCount = 12;

// The values of the dialog's controls, named after them.
struct TSettingsForm {
    // "General": profile (only with an account) and start-up.
    std::string Nickname;
    int Gender = 0; // "-", "male", "female"
    std::string FirstName, LastName, Street, ZipCode, City, Country, Phone, Fax, MobilePhone;
    int32_t Birthday = 0;    // a day number; 0 or less: none
    std::string ProfileText; // lines joined with "\n"
    bool Autostart = false;
    bool ShowPyc = false;

    // "Network".
    int InternetSpeed = 0;
    bool UseProxy = false;
    std::string ProxyHost;
    std::string ProxyPort; // as typed
    bool ProxyAuth = false;
    std::string ProxyUser;
    std::string ProxyPassword;
    std::string CmdPort, VideoPort, FileSendPort, AudioPort; // as typed
    // The service a login starts from: the directory and the web base.
    std::string ServiceHost;
    std::string ServicePort; // as typed
    std::string ServiceWebBase;

    // "Video": the selected driver's row (-1 none) and text; the quality slider (0 to 100).
    int DriverRow = -1;
    std::string DriverText;
    int CompressionSlider = 35;

    // "Audio": rows of the device boxes (-1 none) and the twelve sound files.
    int SoundOut = -1;
    int SoundIn = -1;
    std::array<std::string, kSoundRowCount> Sounds;

    // "Display options".
    TChatFont MyFont{false};
    TChatFont UserFont{true};
    TChatBackground Background;
    bool UseSingleWindow = false;
    bool ShowNewMsgOnTop = false;
    bool ShowMsgTime = false;
    bool UseSlideIn = false;
    bool SlideIn4StatusChange = false;
    bool OnOffSlideIn = false;
    bool UseSlide4Requests = false;
    bool SlideInOnNewMsg = false;

    int PageIndex = 0;
    bool HasAccount = false;
};

// A port as typed: a whole number from 1 to 65535, otherwise def.
int32_t PortFromText(std::string_view text, int32_t def);
// The slider shows 100 - compression; the compression a slider position stores (20 to 85).
int SliderFromCompression(int compression);
uint8_t CompressionFromSlider(int position);
// Rows of the driver list and driver indexes: camera rows count from 0 like their indexes; the
// test pattern's row (the last) is TestPatternDriverIndex. -1 for none.
int RowOfDriverIndex(const std::vector<std::string>& drivers, int driverIndex);
int DriverIndexOfRow(int row, const std::string& rowText);
// The row of the driver list to select for the stored driver (-1 for none): the stored driver's
// row when it carries the stored name (or no name is stored); otherwise the row with the stored
// name; for a driver not in the list the first camera (never the test pattern).
int ChooseDriverRow(const std::vector<std::string>& drivers, int storedIndex, const std::string& storedName);
// The first row that is not the test pattern, -1 when there is none.
int FirstCameraRow(const std::vector<std::string>& drivers);
// The device row for a stored index: the index when it is in the list, else the first (-1 for
// an empty list).
int DeviceRowFor(int storedIndex, int deviceCount);

// The account's sound file of a row of the sound list (rows in the dialog's order).
struct TSoundRow {
    const char* Key;     // the caption's language key
    const char* Caption; // its default
};
extern const std::array<TSoundRow, kSoundRowCount> kSoundRows;

// The choices of the connection speed (their index is stored): language key and default.
struct TSpeedChoice {
    const char* Key;
    const char* Caption;
};
extern const std::array<TSpeedChoice, 4> kSpeedChoices;

// The form as the settings hold them now.
TSettingsForm LoadSettingsForm(const TSettings& settings, const std::vector<std::string>& drivers,
                               int soundOutCount, int soundInCount, const TCvServiceConfig& service);
// Writes the form into the settings (the account part only when there is a current account);
// does not save them.
void WriteSettingsForm(const TSettingsForm& form, TSettings& settings);

// The service group: a reason (a language key and its default) when the values cannot be used,
// an empty key when they can.
struct TServiceCheck {
    const char* Key = nullptr;
    const char* Text = nullptr;
    bool Ok() const { return Key == nullptr; }
};
TServiceCheck CheckServiceFields(const TSettingsForm& form);
// "service.conf" with the directory and the web base of the form: the lines of the current text
// for those keys are replaced, every other line is kept as it stands.
std::string ServiceConfText(std::string_view current, const TSettingsForm& form);
