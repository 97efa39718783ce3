// The settings dialog's rules without a display: ports, quality, proxy, the driver and device
// choices, the service file, and what a new account starts with.
#include "services/uSettingsRules.h"
#include "media/uVideoDevice.h"
#include "net/CvServiceConfig.h"
#include "settings/uAccountDefaults.h"
#include "settings/uSettings.h"

#include <gtest/gtest.h>

namespace {

// Driver list entries carry a version suffix, as "cam A 1.0" does, so the test pattern's entry is
// built the same way and can be matched by name.
const std::string kPattern = std::string(TestPatternDriverName) + " 1.0";

// Settings holding one account that has an ID and is current, so the loaded form includes the
// account fields.
struct SettingsWithAccount {
    TSettings Settings;
    TAccount* Account;
    SettingsWithAccount() {
        // Add returns an index and Items turns it into a pointer. The account list keeps the
        // object, so Account stays valid only as long as Settings.
        Account = Settings.Accounts().Items(Settings.Accounts().Add(std::make_unique<TAccount>()));
        Account->AssignID(4711);
        Settings.SetCurrentAccount(Account);
    }
    // The optional arguments are the camera driver list and the counts of sound output and input
    // devices, with an empty service configuration.
    TSettingsForm Load(const std::vector<std::string>& drivers = {}, int outs = 0, int ins = 0) {
        return LoadSettingsForm(Settings, drivers, outs, ins, TCvServiceConfig());
    }
};

// Spaces around the number are trimmed, and 1 and 65535 are accepted. Zero, 65536, trailing
// letters, an empty text, a sign, a '$' prefix or a number too large for 32 bits all give the
// fallback 4242.
TEST(SettingsRules, PortsOutsideOneTo65535OrNotANumberGiveTheDefault) {
    struct Case {
        const char* text;
        int32_t port;
    };
    for (const Case& c : {Case{"9777", 9777}, Case{" 80 ", 80}, Case{"1", 1}, Case{"65535", 65535},
                          Case{"0", 4242}, Case{"65536", 4242}, Case{"80a", 4242}, Case{"", 4242},
                          Case{"-80", 4242}, Case{"$50", 4242}, Case{"9999999999", 4242}})
        EXPECT_EQ(PortFromText(c.text, 4242), c.port) << c.text;

    SettingsWithAccount s;
    TSettingsForm f = s.Load();
    f.CmdPort = "";
    f.VideoPort = "0";
    f.FileSendPort = "65536";
    f.AudioPort = "80a";
    // Each bad port field falls back to its own number, 9777 to 9780 for command, video, file send
    // and audio, rather than to one shared value.
    WriteSettingsForm(f, s.Settings);
    const TCommonSettings& c = s.Settings.Common();
    EXPECT_EQ(std::vector<int32_t>({c.CmdPort, c.VideoPort, c.FileSendPort, c.AudioPort}),
              std::vector<int32_t>({9777, 9778, 9779, 9780}));
}

// The compression is 100 minus the slider, kept within 20 to 85. For example, slider 79 gives 21
// and slider 35 gives 65, while 81 gives 19, raised to 20, and 10 gives 90, lowered to 85.
TEST(SettingsRules, TheSliderIsTheInverseOfACompressionKeptWithin20And85) {
    struct Case {
        int slider;
        int compression;
    };
    for (const Case& c : {Case{90, 20}, Case{81, 20}, Case{80, 20}, Case{79, 21}, Case{35, 65}, Case{15, 85},
                          Case{10, 85}, Case{0, 85}, Case{100, 20}})
        EXPECT_EQ(CompressionFromSlider(c.slider), c.compression) << c.slider;
    EXPECT_EQ(SliderFromCompression(65), 35);

    SettingsWithAccount s;
    s.Settings.Common().VideoCompression = 40;
    TSettingsForm f = s.Load();
    // A stored compression of 40 loads as slider 60.
    EXPECT_EQ(f.CompressionSlider, 60);
    f.CompressionSlider = 10;
    WriteSettingsForm(f, s.Settings);
    // Slider 10 gives 90, which is stored as 85.
    EXPECT_EQ(s.Settings.Common().VideoCompression, 85);
}

TEST(SettingsRules, UntickingTheProxyClearsEveryProxyValueAndABadPortGivesTheDefault) {
    SettingsWithAccount s;
    TCommonSettings& c = s.Settings.Common();
    c.UseProxy = true;
    c.ProxyHost = "proxy.example";
    c.ProxyPort = 3128;
    c.ProxyBasicAuth = true;
    c.ProxyUser = "me";
    c.ProxyPassword = "secret";
    TSettingsForm f = s.Load();
    // The port is shown as text, and the password is loaded into the form while the proxy is on.
    EXPECT_EQ(f.ProxyPort, "3128");
    EXPECT_EQ(f.ProxyPassword, "secret");

    f.ProxyPort = "31a";
    f.ProxyAuth = false; // authentication off: user and password go
    WriteSettingsForm(f, s.Settings);
    EXPECT_TRUE(c.UseProxy);
    // "31a" is not a number, so the proxy port falls back to 1036 while the proxy itself stays on.
    EXPECT_EQ(c.ProxyPort, 1036);
    EXPECT_FALSE(c.ProxyBasicAuth);
    EXPECT_EQ(c.ProxyUser, "");
    EXPECT_EQ(c.ProxyPassword, "");

    // The credentials are put back so that unticking the proxy can be seen to clear them too.
    c.ProxyBasicAuth = true;
    c.ProxyUser = "me";
    c.ProxyPassword = "secret";
    f = s.Load();
    f.UseProxy = false;
    WriteSettingsForm(f, s.Settings);
    EXPECT_FALSE(c.UseProxy);
    EXPECT_EQ(c.ProxyHost, "");
    // With the proxy off, the port is stored as 0, not as the 1036 fallback.
    EXPECT_EQ(c.ProxyPort, 0);
    EXPECT_FALSE(c.ProxyBasicAuth);
    EXPECT_EQ(c.ProxyUser, "");
    EXPECT_EQ(c.ProxyPassword, "");
    // The saved file carries no trace of the password either.
    EXPECT_EQ(s.Settings.SaveToText().find("secret"), std::string::npos);

    // Loading an unticked proxy shows nothing of what may still be stored.
    c.ProxyHost = "left.over";
    // The host is still stored but is not shown while the proxy is off.
    EXPECT_EQ(s.Load().ProxyHost, "");
}

// A stored index is used when it is in range and the stored name is empty or matches that row.
// Otherwise the row carrying the name is used. An index out of range or -1 falls to the first
// camera. The test pattern is picked only through TestPatternDriverIndex with its name, and a list
// holding only the test pattern gives -1 even for index 0.
TEST(SettingsRules, TheStoredDriverIsChosenByIndexThenByNameAndNeverDefaultsToTheTestPattern) {
    const std::vector<std::string> drivers = {"cam A 1.0", "cam B 1.0", kPattern};
    struct Case {
        std::vector<std::string> list;
        int index;
        std::string name;
        int row;
    };
    for (const Case& c : {
             Case{drivers, 1, "cam B 1.0", 1},                   // index in range, name matches
             Case{drivers, 1, "", 1},                            // no name stored
             Case{drivers, 0, "cam B 1.0", 1},                   // name mismatch: the entry with the name
             Case{drivers, 0, "cam gone", -1},                   // name mismatch, no such entry: none
             Case{drivers, 7, "cam A 1.0", 0},                   // out of range: the first camera
             Case{drivers, -1, "", 0},                           // never chosen: the first camera
             Case{drivers, TestPatternDriverIndex, kPattern, 2}, // the test pattern once chosen
             Case{{kPattern}, -1, "", -1},                       // only the test pattern: nothing chosen
             Case{{kPattern}, 0, "", -1}, Case{{}, 0, "cam A 1.0", -1}, // empty list
         })
        EXPECT_EQ(ChooseDriverRow(c.list, c.index, c.name), c.row) << c.index << " " << c.name;

    // The test pattern's row is stored as its driver index, a camera's as its row.
    SettingsWithAccount s;
    TSettingsForm f = s.Load(drivers);
    // Fresh settings land on the first camera.
    EXPECT_EQ(f.DriverRow, 0);
    f.DriverRow = 2;
    f.DriverText = kPattern;
    WriteSettingsForm(f, s.Settings);
    // The test pattern row is stored as TestPatternDriverIndex rather than as row 2, together with
    // the text of the chosen entry.
    EXPECT_EQ(s.Settings.Common().VideoDriverIndex, TestPatternDriverIndex);
    EXPECT_EQ(s.Settings.Common().VideoDriverName, kPattern);
    f.DriverRow = -1;
    WriteSettingsForm(f, s.Settings);
    // No selection stores -1 and an empty name.
    EXPECT_EQ(s.Settings.Common().VideoDriverIndex, -1);
    EXPECT_EQ(s.Settings.Common().VideoDriverName, "");
}

// A stored index inside 0 to count-1 is kept. Any other value, including -1 and 255, gives row 0,
// and with no devices the result is -1.
TEST(SettingsRules, ASoundDeviceBeyondTheListSelectsTheFirst) {
    struct Case {
        int stored, count, row;
    };
    for (const Case& c : {Case{1, 3, 1}, Case{3, 3, 0}, Case{255, 2, 0}, Case{0, 0, -1}, Case{-1, 2, 0}})
        EXPECT_EQ(DeviceRowFor(c.stored, c.count), c.row) << c.stored << "/" << c.count;

    SettingsWithAccount s;
    s.Settings.Common().SoundInDeviceIndex = 255; // the stored "none"
    s.Settings.Common().SoundOutDeviceIndex = 1;
    // Two output and two input devices are listed.
    TSettingsForm f = s.Load({}, 2, 2);
    EXPECT_EQ(f.SoundIn, 0);
    EXPECT_EQ(f.SoundOut, 1);
    f.SoundOut = -1; // nothing selected stores the first
    WriteSettingsForm(f, s.Settings);
    EXPECT_EQ(s.Settings.Common().SoundOutDeviceIndex, 0);
}

TEST(SettingsRules, AccountValuesRoundTripAndStayUntouchedWithoutAnAccount) {
    SettingsWithAccount s;
    TSettingsForm f = s.Load();
    EXPECT_TRUE(f.HasAccount);
    f.Nickname = "Alice";
    f.Gender = 2;
    f.City = "Bremen";
    f.Birthday = 30000;
    f.ProfileText = "first\nsecond";
    f.Sounds[0] = "  /snd/in.wav ";
    // Sounds[0] is stored as ChatInSound and Sounds[11] as DaPrivateMsgSound.
    f.Sounds[11] = "/snd/da.wav";
    f.UseSingleWindow = true;
    f.ShowMsgTime = true;
    f.OnOffSlideIn = true;
    f.MyFont.Name = "Arial";
    f.Background.ImageFile = "sky.jpg";
    f.PageIndex = 3;
    WriteSettingsForm(f, s.Settings);
    const TAccount& a = *s.Account;
    EXPECT_EQ(a.Nickname, "Alice");
    EXPECT_EQ(a.Gender, 2);
    EXPECT_EQ(a.City, "Bremen");
    EXPECT_EQ(a.Birthday, 30000);
    EXPECT_EQ(a.ProfileText, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(a.ChatInSound, "/snd/in.wav"); // trimmed
    EXPECT_EQ(a.DaPrivateMsgSound, "/snd/da.wav");
    EXPECT_TRUE(a.UseSingleWindow && a.ShowMsgTime && a.OnOffSlideIn);
    EXPECT_EQ(a.MyFont.Name, "Arial");
    EXPECT_EQ(a.Background.ImageFile, "sky.jpg");
    EXPECT_EQ(a.SettingsPageIndex, 3);
    const TSettingsForm again = s.Load();
    EXPECT_EQ(again.ProfileText, "first\nsecond");
    EXPECT_EQ(again.Sounds[0], "/snd/in.wav");
    EXPECT_EQ(again.PageIndex, 3);

    // Without a current account the form has no account fields. Writing it leaves the old account
    // untouched, but common values such as the command port are still stored.
    s.Settings.SetCurrentAccount(nullptr);
    TSettingsForm none = s.Load();
    EXPECT_FALSE(none.HasAccount);
    none.Nickname = "Mallory";
    none.CmdPort = "9100";
    WriteSettingsForm(none, s.Settings);
    EXPECT_EQ(a.Nickname, "Alice");
    EXPECT_EQ(s.Settings.Common().CmdPort, 9100);
}

TEST(SettingsRules, TheServiceGroupIsCheckedAndReplacesOnlyItsOwnLinesOfTheServiceFile) {
    TSettingsForm f;
    f.ServiceHost = "chat.example.org";
    f.ServicePort = "24242";
    f.ServiceWebBase = "https://chat.example.org";
    // This host, port and web base pass, and Ok reports success.
    EXPECT_TRUE(CheckServiceFields(f).Ok());
    struct Case {
        const char *host, *port, *web, *key;
    };
    // Each case is rejected under the message key of its field. A host with a space or a line
    // break fails, so it cannot add a line of its own to the service file. Ports 0 and 70000 fail,
    // as do an ftp scheme or a space in the web base.
    for (const Case& c : {Case{"", "24242", "http://a", "SETTINGS_SERVICE_BAD_HOST"},
                          Case{"a b", "24242", "http://a", "SETTINGS_SERVICE_BAD_HOST"},
                          Case{"a\nweb.base = http://evil", "1", "http://a", "SETTINGS_SERVICE_BAD_HOST"},
                          Case{"a", "0", "http://a", "SETTINGS_SERVICE_BAD_PORT"},
                          Case{"a", "70000", "http://a", "SETTINGS_SERVICE_BAD_PORT"},
                          Case{"a", "1", "ftp://a", "SETTINGS_SERVICE_BAD_WEB_BASE"},
                          Case{"a", "1", "http://a b", "SETTINGS_SERVICE_BAD_WEB_BASE"}}) {
        TSettingsForm bad;
        bad.ServiceHost = c.host;
        bad.ServicePort = c.port;
        bad.ServiceWebBase = c.web;
        const TServiceCheck check = CheckServiceFields(bad);
        // A null Key is turned into an empty string for the comparison.
        EXPECT_STREQ(check.Key ? check.Key : "", c.key) << c.host << " " << c.port << " " << c.web;
    }

    const std::string current =
        "# my service\nDirectory.Primary = old:1\nftp.password = x\nweb.base = http://old\n";
    // Only the directory.primary and web.base lines are rewritten. The key is matched regardless
    // of case and written in lower case, while the comment and ftp.password keep their place and
    // text.
    const std::string text = ServiceConfText(current, f);
    EXPECT_EQ(text, "# my service\ndirectory.primary = chat.example.org:24242\nftp.password = x\n"
                    "web.base = https://chat.example.org\n");
    TCvServiceConfig read;
    // The rewritten text is parsed back to show that it yields the chosen endpoint and web base
    // and keeps the other value.
    read.LoadFromText(text);
    EXPECT_EQ(read.PrimaryDirectory(), (TCvServiceEndpoint{"chat.example.org", 24242}));
    EXPECT_EQ(read.WebBase(), "https://chat.example.org");
    EXPECT_EQ(read.Value("ftp.password"), "x");
    // From an empty file only the two lines are written, with the directory line first.
    EXPECT_EQ(ServiceConfText("", f),
              "directory.primary = chat.example.org:24242\nweb.base = https://chat.example.org\n");
}

// A new account has every slide-in on except OnOffSlideIn, shows message times and does not use a
// single window.
TEST(SettingsRules, ANewAccountShowsSlideInsAndMessageTimes) {
    TAccount a;
    SetNewAccountDefaults(a);
    EXPECT_TRUE(a.UseSlideIn);
    EXPECT_TRUE(a.SlideInOnNewMsg);
    EXPECT_TRUE(a.UseSlide4Requests);
    EXPECT_TRUE(a.SlideIn4StatusChange);
    EXPECT_FALSE(a.OnOffSlideIn);
    EXPECT_TRUE(a.ShowMsgTime);
    EXPECT_FALSE(a.UseSingleWindow);
}

} // namespace
