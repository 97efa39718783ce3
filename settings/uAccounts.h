#pragma once
// Every Colvane account used on this machine: login, profile, chat appearance, sounds,
// pay-chat login, the MSN and ICQ logins and the Dark Armada game accounts. These are plain
// records of settings; the fields are public like the fields of the file they mirror.
#include "settings/uChatFont.h"
#include "settings/uChatbackground.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;

struct TDAAccount {
    int32_t Universe = 0;
    std::string Name;     // up to 255 characters
    std::string Password; // up to 255 characters
    bool operator==(const TDAAccount&) const = default;
};

class TOtherIMData {
public:
    std::string Ident; // the ICQ number or the MSN address
    std::string Password;
    bool ConnectOnStart = false;
    bool SavePassword = false;
    int32_t LastStatus = 0; // in the foreign component's own numbering
    bool operator==(const TOtherIMData&) const = default;
};

class TAccount {
public:
    TAccount() = default;

    int32_t ID() const { return FID; }
    // Sets the number and reads the account's section of the older settings file.
    void SetID(int32_t id);
    // Sets the number only (the XML settings file carries everything else).
    void AssignID(int32_t id) { FID = id; }

    std::string Password;
    std::string Nickname;
    std::string PycCID;
    std::string PycNick;
    std::string PycPassword;
    bool PycSaveLogin = false;
    bool ShowPyc = false;
    uint8_t Gender = 0;
    std::string FirstName;
    std::string LastName;
    std::string Street;
    std::string ZipCode;
    std::string City;
    std::string Country;
    std::string Phone;
    std::string Fax;
    std::string MobilePhone;
    int32_t Birthday = 0;
    std::vector<std::string> ProfileText;
    bool Cytoy = false;
    uint8_t LastStatus = 0;
    std::string LastStatusMsg;
    int32_t SettingsPageIndex = 0;
    uint8_t LanguageIndex = 0;
    std::string Language;
    std::string LastFileSaveDir;
    bool UseSingleWindow = false;
    bool ShowNewMsgOnTop = false;
    bool ShowMsgTime = false;
    TChatFont MyFont{false};
    TChatFont UserFont{true};
    TChatBackground Background;
    bool UseSlideIn = false;
    bool SlideIn4StatusChange = false;
    bool OnOffSlideIn = false;
    bool UseSlide4Requests = false;
    bool SlideInOnNewMsg = false;
    uint8_t GroupSortMode = 0;
    uint8_t BuddySortMode = 0;
    bool ChatToolbarVisible = true; // the chat tool bar shows until the user hides it
    bool ChatSettingsVisible = false;
    // The buddy list's view: offline buddies shown, the network pictures hidden, avatars shown.
    bool ShowOfflineBuddys = false;
    bool HideProtocolIcons = false;
    bool ShowAvatarImages = false;
    std::string SkinFile;
    std::string CallInSound;
    std::string CallOutSound;
    std::string CamInSound;
    std::string CamOutSound;
    std::string IncomingChatSound;
    std::string ChatInSound;
    std::string SendMsgSound;
    std::string FriendOnSound;
    std::string FriendOffSound;
    std::string DaPrivateMsgSound;
    std::string DaHostileFleetSound;
    std::string DaFriendlyFleetSound;
    std::string FirstRunMark;
    TOtherIMData IcqData;
    TOtherIMData MsnData;
    std::vector<TDAAccount> DaAccounts;
    std::string AvatarImage;

    // The chat options as 20 characters "0"/"1" (positions from 1): 2 single window, 3 new
    // messages on top, 4 message time, 5 slide-ins, 6 "2" every status change or "1" only
    // online/offline, 7 slide-ins for requests, 8 slide-in on new chats, 12 and 13 the group
    // and buddy sort modes (digits), 15 chat tool bar, 16 chat settings panel, 17 offline buddies
    // shown, 18 network pictures hidden, 19 avatars shown.
    std::string FlagsText() const;
    void SetFlagsText(std::string_view text);

    void SetDaAccountCount(int count);

    // The profile text as one text with CR LF between the lines, and back (CR LF, LF or CR
    // end a line; a line break at the end adds no empty line).
    std::string ProfileTextAsText() const;
    void SetProfileTextFromText(std::string_view text);

    // Reads section "Account_<ID>" of the older settings file. On the account's first run
    // there (no "HFT" mark) the mark and the chat flags are written back to that file.
    void LoadFromIni(TIniFile& ini);

private:
    int32_t FID = 0;
};

class TAccountList {
public:
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TAccount* Items(int index) const;
    // Takes the account; -1 for none.
    int Add(std::unique_ptr<TAccount> account);
    int IndexOfID(int32_t id) const;
    // One account per section "Account_<number>" (letter case ignored) with a number other
    // than 0, in file order; a number already in the list is not read twice.
    void LoadFromIni(TIniFile& ini);

private:
    std::vector<std::unique_ptr<TAccount>> FItems;
};

// A stored secret: written through the scrambling; read back through it when it begins
// with "~", otherwise taken as it stands (a hand-edited plain value).
std::string ScrambledForFile(std::string_view plain);
std::string UnscrambledFromFile(std::string_view stored);
// "[$CRLF]" (any letter case) becomes CR LF, and back.
std::string ExpandLineBreaks(std::string_view text);
std::string CollapseLineBreaks(std::string_view text);
