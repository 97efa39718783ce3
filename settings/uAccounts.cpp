/*
 * Reads the per-account settings of the older INI file and converts them to and from their stored
 * forms. Each account's section is read field by field into a TAccount. The chat options are
 * packed into and unpacked from one digit string, secrets pass through the scrambling, and
 * multi-line texts pass through the "[$CRLF]" marker. TAccountList builds one TAccount per
 * "Account_<n>" section and owns it. Reading an account can write to the same INI file, so
 * LoadFromIni needs a writable file on an account's first run.
 */
#include "settings/uAccounts.h"

#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "settings/uIniFile.h"
#include "settings/uSettings.h"

#include <algorithm>

namespace {

// Longest name or password kept for a game account; longer values are cut to this length.
constexpr size_t kShortStringMax = 255;
// Number of game-account keys tried, "DA_Account_1" to "DA_Account_25"; gaps between used slots
// are allowed.
constexpr int kDaAccountSlots = 25;

// Positions count from 1, so position 0 must not be passed. A position past the end of the text
// reads as off, which lets a short or empty flags text load with everything off.
bool IsSet(std::string_view flags, size_t position) {
    return position <= flags.size() && flags[position - 1] == '1';
}

// A digit position past the end, or any non-digit there, reads as 0.
uint8_t DigitAt(std::string_view flags, size_t position) {
    if (position > flags.size())
        return 0;
    const char c = flags[position - 1];
    return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0;
}

} // namespace

std::string ScrambledForFile(std::string_view plain) {
    // Always scrambled: a password that begins with "~" or is 128 bytes long must read back.
    return ScrambleAlways(plain);
}

// Only a leading "~" marks a scrambled value. An empty value, or one written by hand without it,
// is returned unchanged.
std::string UnscrambledFromFile(std::string_view stored) {
    return !stored.empty() && stored[0] == '~' ? ScrambleText(stored) : std::string(stored);
}

// Scans from the end of the last mark, so "a[$crlf]b" becomes "a", CR LF, "b". Text without a mark
// is copied as it stands.
std::string ExpandLineBreaks(std::string_view text) {
    static constexpr std::string_view kMark = "[$CRLF]";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = FindNoCase(text, kMark, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append("\r\n");
        pos = hit + kMark.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Only the pair CR LF is marked; a lone CR or LF stays in the text. Only CR LF line breaks
// therefore survive a round trip through ExpandLineBreaks.
std::string CollapseLineBreaks(std::string_view text) {
    return StringReplaceAll(text, "\r\n", "[$CRLF]");
}

// ---------------------------------------------------------------------------------------------
// TAccount

void TAccount::SetID(int32_t id) {
    // The ID must be set before loading, because LoadFromIni takes the section name from FID.
    FID = id;
    TIniFile ini(LegacyIniFileName());
    LoadFromIni(ini);
}

std::string TAccount::FlagsText() const {
    // Starts as twenty "0"s, so positions 1, 9 to 11, 14 and 20 are always written as "0".
    std::string flags(20, '0');
    auto put = [&](size_t position, bool on) { flags[position - 1] = on ? '1' : '0'; };
    put(2, UseSingleWindow);
    put(3, ShowNewMsgOnTop);
    put(4, ShowMsgTime);
    put(5, UseSlideIn);
    // Position 6 holds one of three states. Status change wins when both booleans are set, so
    // SetFlagsText then reads back only SlideIn4StatusChange.
    flags[5] = SlideIn4StatusChange ? '2' : OnOffSlideIn ? '1' : '0';
    put(7, UseSlide4Requests);
    put(8, SlideInOnNewMsg);
    // Sort modes are single digits: a mode of 12 is written as "9" and reads back as 9.
    flags[11] = static_cast<char>('0' + std::min<int>(GroupSortMode, 9));
    flags[12] = static_cast<char>('0' + std::min<int>(BuddySortMode, 9));
    put(15, ChatToolbarVisible);
    put(16, ChatSettingsVisible);
    put(17, ShowOfflineBuddys);
    put(18, HideProtocolIcons);
    put(19, ShowAvatarImages);
    return flags;
}

void TAccount::SetFlagsText(std::string_view flags) {
    // Each position is read on its own, so a text of any length loads, and a missing position is
    // off or 0.
    UseSingleWindow = IsSet(flags, 2);
    ShowNewMsgOnTop = IsSet(flags, 3);
    ShowMsgTime = IsSet(flags, 4);
    UseSlideIn = IsSet(flags, 5);
    // Any character other than "1" or "2" at position 6 leaves both slide-in modes off.
    const char slideIn = flags.size() >= 6 ? flags[5] : '0';
    SlideIn4StatusChange = slideIn == '2';
    OnOffSlideIn = slideIn == '1';
    UseSlide4Requests = IsSet(flags, 7);
    SlideInOnNewMsg = IsSet(flags, 8);
    GroupSortMode = DigitAt(flags, 12);
    BuddySortMode = DigitAt(flags, 13);
    ChatToolbarVisible = IsSet(flags, 15);
    ChatSettingsVisible = IsSet(flags, 16);
    ShowOfflineBuddys = IsSet(flags, 17);
    HideProtocolIcons = IsSet(flags, 18);
    ShowAvatarImages = IsSet(flags, 19);
}

void TAccount::SetDaAccountCount(int count) {
    // A negative count empties the list. Growing it adds game accounts with universe 0 and an
    // empty name and password.
    DaAccounts.resize(static_cast<size_t>(std::max(count, 0)));
}

std::string TAccount::ProfileTextAsText() const {
    // CR LF goes only between lines, so one line gives no line break and an empty list gives an
    // empty text.
    std::string text;
    for (size_t i = 0; i < ProfileText.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += ProfileText[i];
    }
    return text;
}

void TAccount::SetProfileTextFromText(std::string_view text) {
    // Worked example: "a\r\nb\n\nc" yields "a", "b", "", "c". The pair CR LF is skipped as one
    // break, while LF CR counts as two.
    ProfileText.clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        ProfileText.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A text that ends in a line break leaves start at its end, so no empty last line is added. An
    // empty text gives no lines.
    if (start < text.size())
        ProfileText.emplace_back(text.substr(start));
}

void TAccount::LoadFromIni(TIniFile& ini) {
    // The section name uses the decimal ID; for example, ID 42 reads "Account_42".
    const std::string section = "Account_" + std::to_string(FID);
    auto str = [&](const char* key, std::string_view def = {}) { return ini.ReadString(section, key, def); };
    auto num = [&](const char* key, int32_t def) { return ini.ReadInteger(section, key, def); };
    auto flag = [&](const char* key, bool def) { return ini.ReadBool(section, key, def); };
    auto secret = [&](const char* key) { return UnscrambledFromFile(str(key)); };

    if (!PycSaveLogin) {
        PycCID.clear();
        PycNick.clear();
        PycPassword.clear();
    }
    Nickname = str("NICKNAME");
    Password = secret("PWD");
    const std::string cid = Trim(str("PYC_CID"));
    // PYC_CID is kept only when it is exactly 32 characters with no space after trimming. Any
    // other value, including an empty one, clears it.
    PycCID = cid.size() == 32 && cid.find(' ') == std::string::npos ? cid : std::string();
    PycNick = secret("PYC_NICK");
    PycPassword = secret("PYC_PWD");
    PycSaveLogin = flag("PYC_SAVELOGIN", false);
    ShowPyc = flag("SHOW_PYC", false);
    LastFileSaveDir = str("LASTFILESAVEDIR");
    Gender = static_cast<uint8_t>(num("GESCHLECHT", 0));
    FirstName = str("FIRSTNAME");
    LastName = str("LASTNAME");
    Street = str("STREET");
    ZipCode = str("ZIPCODE");
    City = str("CITY");
    Country = str("COUNTRY");
    Phone = str("PHONE");
    Fax = str("FAX");
    MobilePhone = str("MOBILPHONE");
    Birthday = num("BIRTHDAY", 0);
    // The profile is stored as one line with "[$CRLF]" marks and is split into lines here.
    SetProfileTextFromText(ExpandLineBreaks(str("PROFILTEXT")));
    Cytoy = flag("CYTOY", false);
    LastStatus = static_cast<uint8_t>(num("LASTONLINESTATUS", 3));
    LastStatusMsg = ExpandLineBreaks(str("LASTONLINEMSG"));
    SettingsPageIndex = num("LASTSETTINGINDEX", 0);
    LanguageIndex = static_cast<uint8_t>(num("LASTLANGUAGEINDEX", 1));
    // Default when the key is missing: by the positions above, new messages on top, message time,
    // slide-ins for every status change, requests and new chats, and the chat tool bar are on.
    SetFlagsText(str("CHATFLAGS", "101112110000001000000000000000000"));
    MyFont.SetIniText(str("CHATMYFONT", "Verdana,12,0000,clBlack"));
    UserFont.SetIniText(str("CHATUSERFONT", "Verdana,12,0000,clBlue"));
    Background.SetIniText(str("CHATBACKGROUND", "clwhite||||1||0"));
    CallInSound = str("CALLINSOUND");
    CallOutSound = str("CALLOUTSOUND");
    CamInSound = str("CAMINSOUND");
    CamOutSound = str("CAMOUTSOUND");
    ChatInSound = str("CHATINSOUND");
    SendMsgSound = str("SENDMSGSOUND");
    FriendOnSound = str("FRIENDGOESONSOUND");
    FriendOffSound = str("FRIENDGOESOFFSOUND");
    const std::string daSound = str("DARKARMADAEVENTSOUND");
    // When the single older sound key holds more than blanks, it sets all three game sounds and
    // the three newer keys are not read.
    if (!Trim(daSound).empty()) {
        DaPrivateMsgSound = DaHostileFleetSound = DaFriendlyFleetSound = daSound;
    } else {
        DaPrivateMsgSound = str("DA_SOUND_PRIVATEMSG");
        DaHostileFleetSound = str("DA_SOUND_HOSTILE_FLEET");
        DaFriendlyFleetSound = str("DA_SOUND_FRIENDLY_FLEET");
    }

    FirstRunMark = str("HFT");
    if (FirstRunMark.empty()) {
        // First run of this account: slide-ins on, and the mark and flags written back at once.
        FirstRunMark += "1";
        ini.WriteString(section, "HFT", FirstRunMark);
        UseSlideIn = true;
        SlideIn4StatusChange = true;
        SlideInOnNewMsg = true;
        OnOffSlideIn = false;
        // The flags are written from the fields as just changed. UseSlide4Requests keeps the value
        // read from CHATFLAGS.
        ini.WriteString(section, "CHATFLAGS", FlagsText());
    }

    IcqData.Ident = str("ICQIDENT");
    IcqData.Password = secret("ICQPWD");
    IcqData.ConnectOnStart = flag("ICQCONNECTONSTART", false);
    IcqData.SavePassword = flag("ICQSAVEPWD", false);
    IcqData.LastStatus = num("ICQLASTSTATUS", 0);
    MsnData.Ident = str("MSNIDENT");
    MsnData.Password = secret("MSNPWD");
    MsnData.ConnectOnStart = flag("MSNCONNECTONSTART", false);
    MsnData.SavePassword = flag("MSNSAVEPWD", false);
    MsnData.LastStatus = num("MSNLASTSTATUS", 0);

    DaAccounts.clear();
    // A missing key reads as "NO_DATA", which holds no "||" and so gives too few pieces and is
    // skipped. So is any entry with fewer than three pieces.
    for (int n = 1; n <= kDaAccountSlots; ++n) {
        const std::string key = "DA_Account_" + std::to_string(n);
        const std::vector<std::string> pieces =
            SplitText(UnscrambledFromFile(ini.ReadString(section, key, "NO_DATA")), "||");
        if (pieces.size() < 3)
            continue;
        TDAAccount da;
        // A universe that is not a number reads as 0, and the entry is then dropped below. Pieces
        // after the third are ignored.
        da.Universe = StrToIntDef(pieces[0], 0);
        da.Name = pieces[1].substr(0, kShortStringMax);
        da.Password = pieces[2].substr(0, kShortStringMax);
        if (da.Universe != 0 && !da.Name.empty() && !da.Password.empty())
            DaAccounts.push_back(std::move(da));
    }
}

// ---------------------------------------------------------------------------------------------
// TAccountList

TAccount* TAccountList::Items(int index) const {
    // An out-of-range index gives nullptr. The list keeps ownership of the returned account.
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

int TAccountList::Add(std::unique_ptr<TAccount> account) {
    // A null account is not stored and gets -1; otherwise the result is the new last index.
    if (!account)
        return -1;
    FItems.push_back(std::move(account));
    return Count() - 1;
}

int TAccountList::IndexOfID(int32_t id) const {
    // Linear search by ID; the first match wins.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->ID() == id)
            return static_cast<int>(i);
    return -1;
}

void TAccountList::LoadFromIni(TIniFile& ini) {
    for (const std::string& section : ini.ReadSections()) {
        // The prefix test ignores letter case, so "account_7" and "ACCOUNT_7" both count. Shorter
        // section names are skipped.
        if (section.size() < 8 || !SameText(std::string_view(section).substr(0, 8), "ACCOUNT_"))
            continue;
        // Up to ten characters after the prefix are parsed. A non-number or 0 gives 0 and the
        // section is skipped, and an ID already in the list is not loaded twice.
        const int32_t id = StrToIntDef(std::string_view(section).substr(8, 10), 0);
        if (id == 0 || IndexOfID(id) >= 0)
            continue;
        auto account = std::make_unique<TAccount>();
        // AssignID is used rather than SetID, so the account reads from this open file instead of
        // opening the older settings file again.
        account->AssignID(id);
        account->LoadFromIni(ini);
        Add(std::move(account));
    }
}
