/*
 * Moves values between the stored settings (the common part and the current account) and the flat
 * TSettingsForm the settings dialog edits. LoadSettingsForm fills the form and WriteSettingsForm
 * stores it back, each mapping out-of-range values to defaults or limits. Paired member-pointer
 * lists keep both directions over the same fields. The camera helpers translate between list rows
 * and stored driver indexes, where test-pattern drivers use TestPatternDriverIndex instead of
 * their row. The service fields are checked by CheckServiceFields and merged into the existing
 * configuration text by ServiceConfText.
 */
#include "services/uSettingsRules.h"

#include "media/uVideoDevice.h"
#include "net/CvServiceConfig.h"
#include "platform/TextCodec.h"
#include "settings/uSettings.h"

#include <algorithm>

namespace {
// Used when the proxy port text is not a valid port.
constexpr int32_t kDefaultProxyPort = 1036;
// Stored compression stays within kMinCompression..kMaxCompression whatever the slider says.
constexpr int kMinCompression = 20;
constexpr int kMaxCompression = 85;

// The account's sound file of each row, in the order of kSoundRows.
std::array<std::string TAccount::*, kSoundRowCount> SoundFields() {
    // Each entry must stay at the same index as its row in kSoundRows; load and write walk the two
    // by index.
    return {&TAccount::ChatInSound,         &TAccount::SendMsgSound,         &TAccount::IncomingChatSound,
            &TAccount::CallInSound,         &TAccount::CallOutSound,         &TAccount::CamInSound,
            &TAccount::CamOutSound,         &TAccount::FriendOnSound,        &TAccount::FriendOffSound,
            &TAccount::DaHostileFleetSound, &TAccount::DaFriendlyFleetSound, &TAccount::DaPrivateMsgSound};
}

// The profile fields shared by the account and the form.
template <typename F> void ForEachProfileText(F&& f) {
    // Load and write pass lambdas that copy in opposite directions, so a pair added here is both
    // loaded and stored.
    f(&TAccount::FirstName, &TSettingsForm::FirstName);
    f(&TAccount::LastName, &TSettingsForm::LastName);
    f(&TAccount::Street, &TSettingsForm::Street);
    f(&TAccount::ZipCode, &TSettingsForm::ZipCode);
    f(&TAccount::City, &TSettingsForm::City);
    f(&TAccount::Country, &TSettingsForm::Country);
    f(&TAccount::Phone, &TSettingsForm::Phone);
    f(&TAccount::Fax, &TSettingsForm::Fax);
    f(&TAccount::MobilePhone, &TSettingsForm::MobilePhone);
}

template <typename F> void ForEachAccountFlag(F&& f) {
    f(&TAccount::UseSingleWindow, &TSettingsForm::UseSingleWindow);
    f(&TAccount::ShowNewMsgOnTop, &TSettingsForm::ShowNewMsgOnTop);
    f(&TAccount::ShowMsgTime, &TSettingsForm::ShowMsgTime);
    f(&TAccount::UseSlideIn, &TSettingsForm::UseSlideIn);
    f(&TAccount::SlideIn4StatusChange, &TSettingsForm::SlideIn4StatusChange);
    f(&TAccount::OnOffSlideIn, &TSettingsForm::OnOffSlideIn);
    f(&TAccount::UseSlide4Requests, &TSettingsForm::UseSlide4Requests);
    f(&TAccount::SlideInOnNewMsg, &TSettingsForm::SlideInOnNewMsg);
}

// A prefix match, so every driver name beginning with TestPatternDriverName counts.
bool IsTestPattern(const std::string& driver) {
    return driver.starts_with(TestPatternDriverName);
}

// 0 or a negative port shows as an empty field.
std::string PortText(int32_t port) {
    return port > 0 ? std::to_string(port) : std::string();
}
} // namespace

const std::array<TSoundRow, kSoundRowCount> kSoundRows = {{
    {"Event_ReceiveMsg", "New message"},
    {"Event_SendMsg", "Message send"},
    {"Event_NewChat", "New chat"},
    {"Event_Call", "Incoming phone call"},
    {"Event_EndCall", "Phone call ends"},
    {"Event_CamCall", "Request for webcam"},
    {"Event_EndCamCall", "Webcam connection ends"},
    {"Event_FriendGoesOn", "Buddy goes online"},
    {"Event_FriendGoesOff", "Buddy goes offline"},
    {"Event_DA_HostilFleet", "Dark Armada hostil fleet"},
    {"Event_DA_FriendlyFleet", "Dark Armada friendly fleet"},
    {"Event_DA_PrivateMsg", "Dark Armada private message"},
}};

// Index 0 and 1 keep the normal time-outs, 2 and 3 lengthen them (the settings' speed factor).
const std::array<TSpeedChoice, 4> kSpeedChoices = {{
    {"Item_0", "Broadband (DSL, cable, fibre)"},
    {"Item_1", "ISDN or fast mobile"},
    {"Item_2", "Modem or slow mobile"},
    {"Item_3", "Very slow (satellite, GPRS)"},
}};

// Up to five digits keep stoi from overflowing; "99999" and "0" are out of range and give def, as
// do inner blanks, signs or letters.
int32_t PortFromText(std::string_view text, int32_t def) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 5 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return def;
    const int32_t port = std::stoi(t);
    return port >= 1 && port <= 65535 ? port : def;
}

int SliderFromCompression(int compression) {
    return 100 - compression;
}

// Slider 10 would mean compression 90 and gives kMaxCompression 85; any position above 80 gives
// kMinCompression 20; slider 50 gives 50.
uint8_t CompressionFromSlider(int position) {
    if (position > 100 - kMinCompression)
        return kMinCompression;
    return static_cast<uint8_t>(std::min(100 - position, kMaxCompression));
}

int FirstCameraRow(const std::vector<std::string>& drivers) {
    for (size_t i = 0; i < drivers.size(); ++i)
        if (!IsTestPattern(drivers[i]))
            return static_cast<int>(i);
    return -1;
}

// A test-pattern row matches TestPatternDriverIndex and every other row matches its own row
// number; the first match wins, -1 when none.
int RowOfDriverIndex(const std::vector<std::string>& drivers, int driverIndex) {
    for (size_t row = 0; row < drivers.size(); ++row)
        if (IsTestPattern(drivers[row]) ? driverIndex == TestPatternDriverIndex
                                        : driverIndex == static_cast<int>(row))
            return static_cast<int>(row);
    return -1;
}

int DriverIndexOfRow(int row, const std::string& text) {
    if (row < 0)
        return -1;
    return IsTestPattern(text) ? TestPatternDriverIndex : row;
}

// A stored index with no row falls back to the first real camera. A row whose name differs from a
// non-empty storedName gives way to the row of that name: drivers {"A","B"}, index 1, name "A"
// gives row 0; no such name gives -1.
int ChooseDriverRow(const std::vector<std::string>& drivers, int storedIndex, const std::string& storedName) {
    const int row = RowOfDriverIndex(drivers, storedIndex);
    if (row < 0)
        return FirstCameraRow(drivers);
    if (storedName.empty() || drivers[static_cast<size_t>(row)] == storedName)
        return row;
    const auto named = std::find(drivers.begin(), drivers.end(), storedName);
    return named == drivers.end() ? -1 : static_cast<int>(named - drivers.begin());
}

// No devices gives -1; an index outside 0..deviceCount-1 falls back to the first device.
int DeviceRowFor(int storedIndex, int deviceCount) {
    if (deviceCount <= 0)
        return -1;
    return storedIndex >= 0 && storedIndex < deviceCount ? storedIndex : 0;
}

TSettingsForm LoadSettingsForm(const TSettings& settings, const std::vector<std::string>& drivers,
                               int soundOutCount, int soundInCount, const TCvServiceConfig& service) {
    const TCommonSettings& c = settings.Common();
    TSettingsForm f;
    f.CmdPort = PortText(c.CmdPort);
    f.VideoPort = PortText(c.VideoPort);
    f.FileSendPort = PortText(c.FileSendPort);
    f.AudioPort = PortText(c.AudioPort);
    f.CompressionSlider = SliderFromCompression(c.VideoCompression);
    f.UseProxy = c.UseProxy;
    // Proxy host and port are read only while the proxy is on, user and password only with basic
    // authentication; otherwise those fields keep TSettingsForm's defaults.
    if (c.UseProxy) {
        f.ProxyHost = c.ProxyHost;
        f.ProxyPort = PortText(c.ProxyPort);
        f.ProxyAuth = c.ProxyBasicAuth;
        if (c.ProxyBasicAuth) {
            f.ProxyUser = c.ProxyUser;
            f.ProxyPassword = c.ProxyPassword;
        }
    }
    // A stored speed beyond the choices shows as the first one.
    f.InternetSpeed = c.InternetSpeed < kSpeedChoices.size() ? c.InternetSpeed : 0;
    f.Autostart = c.AutoStart;
    f.DriverRow = ChooseDriverRow(drivers, c.VideoDriverIndex, c.VideoDriverName);
    if (f.DriverRow >= 0)
        f.DriverText = drivers[static_cast<size_t>(f.DriverRow)];
    f.SoundOut = DeviceRowFor(c.SoundOutDeviceIndex, soundOutCount);
    f.SoundIn = DeviceRowFor(c.SoundInDeviceIndex, soundInCount);

    f.ServiceHost = service.PrimaryDirectory().Host;
    f.ServicePort = PortText(service.PrimaryDirectory().Port);
    f.ServiceWebBase = service.WebBase();

    const TAccount* a = settings.CurrentAccount();
    f.HasAccount = a != nullptr;
    if (!a)
        return f;
    f.Nickname = a->Nickname;
    f.Gender = a->Gender <= 2 ? a->Gender : 0;
    ForEachProfileText(
        [&](std::string TAccount::*from, std::string TSettingsForm::*to) { f.*to = a->*from; });
    f.Birthday = a->Birthday;
    // The stored profile lines are joined with "\n" between them; WriteSettingsForm hands the text
    // back to SetProfileTextFromText.
    for (size_t i = 0; i < a->ProfileText.size(); ++i)
        f.ProfileText += (i ? "\n" : "") + a->ProfileText[i];
    f.ShowPyc = a->ShowPyc;
    const auto fields = SoundFields();
    for (size_t i = 0; i < fields.size(); ++i)
        f.Sounds[i] = a->*fields[i];
    ForEachAccountFlag([&](bool TAccount::*from, bool TSettingsForm::*to) { f.*to = a->*from; });
    f.MyFont.Assign(&a->MyFont);
    f.UserFont.Assign(&a->UserFont);
    f.Background.Assign(&a->Background);
    // The stored page index is clamped to the dialog's pages 0..4.
    f.PageIndex = std::clamp(a->SettingsPageIndex, 0, 4);
    return f;
}

void WriteSettingsForm(const TSettingsForm& f, TSettings& settings) {
    TCommonSettings& c = settings.Common();
    // Invalid port text falls back to 9777..9780 for the command, video, file and audio ports.
    c.CmdPort = PortFromText(f.CmdPort, 9777);
    c.VideoPort = PortFromText(f.VideoPort, 9778);
    c.FileSendPort = PortFromText(f.FileSendPort, 9779);
    c.AudioPort = PortFromText(f.AudioPort, 9780);

    c.UseProxy = f.UseProxy;
    // Turning the proxy off clears host, port and credentials, and turning authentication off
    // clears user and password, so none of them stay stored.
    if (f.UseProxy) {
        c.ProxyHost = Trim(f.ProxyHost);
        c.ProxyPort = PortFromText(f.ProxyPort, kDefaultProxyPort);
        c.ProxyBasicAuth = f.ProxyAuth;
        c.ProxyUser = f.ProxyAuth ? f.ProxyUser : std::string();
        c.ProxyPassword = f.ProxyAuth ? f.ProxyPassword : std::string();
    } else {
        c.ProxyHost.clear();
        c.ProxyPort = 0;
        c.ProxyBasicAuth = false;
        c.ProxyUser.clear();
        c.ProxyPassword.clear();
    }
    // The form's speed is clamped to the choices before UpdateSpeedFactor runs, so that call sees
    // the new value.
    c.InternetSpeed = static_cast<uint8_t>(std::clamp<int>(f.InternetSpeed, 0, kSpeedChoices.size() - 1));
    c.UpdateSpeedFactor();
    // Row -1 stores index -1 and an empty driver name.
    c.VideoDriverIndex = DriverIndexOfRow(f.DriverRow, f.DriverText);
    c.VideoDriverName = f.DriverRow >= 0 ? f.DriverText : std::string();
    c.VideoCompression = CompressionFromSlider(f.CompressionSlider);
    c.AutoStart = f.Autostart;
    // Clamped to the byte range; a form value of -1 (no device) stores 0.
    c.SoundOutDeviceIndex = static_cast<uint8_t>(std::clamp(f.SoundOut, 0, 255));
    c.SoundInDeviceIndex = static_cast<uint8_t>(std::clamp(f.SoundIn, 0, 255));

    TAccount* a = settings.CurrentAccount();
    if (!a)
        return;
    a->Nickname = f.Nickname;
    const auto fields = SoundFields();
    for (size_t i = 0; i < fields.size(); ++i)
        a->*fields[i] = Trim(f.Sounds[i]);
    a->ShowPyc = f.ShowPyc;
    a->Gender = static_cast<uint8_t>(std::clamp(f.Gender, 0, 2));
    ForEachProfileText(
        [&](std::string TAccount::*to, std::string TSettingsForm::*from) { a->*to = f.*from; });
    a->Birthday = std::max(0, f.Birthday);
    a->SetProfileTextFromText(f.ProfileText);
    a->SettingsPageIndex = f.PageIndex;
    ForEachAccountFlag([&](bool TAccount::*to, bool TSettingsForm::*from) { a->*to = f.*from; });
    a->MyFont.Assign(&f.MyFont);
    a->UserFont.Assign(&f.UserFont);
    a->Background.Assign(&f.Background);
}

// The first failing field wins: host, then port, then web address; an empty TServiceCheck means
// all passed.
TServiceCheck CheckServiceFields(const TSettingsForm& f) {
    // A host name or an IPv4 address; the value ends up in a "key = value" line.
    const std::string host = Trim(f.ServiceHost);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '.' || ch == '-';
        }))
        return {"SETTINGS_SERVICE_BAD_HOST", "Please enter the host name or address of the service."};
    // Valid ports are never 0, so 0 as the default marks any invalid text.
    if (PortFromText(f.ServicePort, 0) == 0)
        return {"SETTINGS_SERVICE_BAD_PORT", "The port of the service must be a number from 1 to 65535."};
    TCvServiceConfig probe;
    // The web address is checked by parsing it as a one-line configuration text; any result other
    // than 1 refuses it.
    if (probe.LoadFromText("web.base = " + Trim(f.ServiceWebBase)) != 1)
        return {"SETTINGS_SERVICE_BAD_WEB_BASE",
                "The web address of the service must begin with http:// or https:// and contain no blanks."};
    return {};
}

// Rewrites the configuration line by line. The first line whose trimmed, lower-cased key is
// directory.primary or web.base is replaced by the new value, and later lines with that key are
// dropped. All other lines, including those without '=', are kept, and keys never seen are
// appended. Every output line ends with "\n".
std::string ServiceConfText(std::string_view current, const TSettingsForm& f) {
    const std::pair<std::string, std::string> wanted[] = {
        {"directory.primary",
         Trim(f.ServiceHost) + ":" +
             std::to_string(PortFromText(f.ServicePort, TCvServiceConfig::DefaultDirectoryPort))},
        {"web.base", Trim(f.ServiceWebBase)}};
    bool written[std::size(wanted)] = {};
    std::string out;
    size_t pos = 0;
    while (pos < current.size()) {
        size_t end = current.find('\n', pos);
        if (end == std::string_view::npos)
            end = current.size();
        const std::string_view line = current.substr(pos, end - pos);
        // At the last line this steps past the end, which ends the loop; a text ending in a
        // newline adds no empty line.
        pos = end + 1;
        const size_t eq = line.find('=');
        const std::string key =
            eq == std::string_view::npos ? std::string() : LowerCase(Trim(line.substr(0, eq)));
        bool replaced = false;
        for (size_t i = 0; i < std::size(wanted); ++i)
            if (key == wanted[i].first) {
                if (!written[i])
                    out += wanted[i].first + " = " + wanted[i].second + "\n";
                written[i] = replaced = true;
            }
        if (!replaced) {
            out.append(line);
            out += '\n';
        }
    }
    for (size_t i = 0; i < std::size(wanted); ++i)
        if (!written[i])
            out += wanted[i].first + " = " + wanted[i].second + "\n";
    return out;
}
