/*
 * Turns the game plug-in's network events and account entries into checked values and list cells.
 * Account checks run in a fixed order, and each refusal maps to a language identifier and default
 * text. FleetRow stores a fleet's arrival as day and second cells that RowArrival reads back, so
 * FormatTime, CountdownText and RowColour all work from that one stored value. CompareCells reads
 * the cells again as numbers or times for sorting.
 */
#include "services/uDarkArmada.h"

#include "net/CvDarkArmada.h"
#include "platform/TextCodec.h"
#include "settings/uAccounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace DarkArmada {

namespace {
constexpr int32_t kMaxUniverse = 99;

std::string Cell(const std::string& text) {
    return text.substr(0, MaxCellBytes);
}

// A whole number of seconds: "hh:mm:ss", "d T hh:mm:ss", or a plain number (a day number or a
// second of the day); anything else is 0.
double TimeCellSeconds(const std::string& text) {
    int d = 0, h = 0, m = 0, s = 0;
    char tail = 0;
    // The trailing %c only converts when text follows the seconds, so a result of exactly 4 means
    // the whole cell matched; "2 T 01:00:00" gives 2*86400 + 3600 = 176400.
    if (std::sscanf(text.c_str(), "%d T %d:%d:%d%c", &d, &h, &m, &s, &tail) == 4)
        return d * 86400.0 + h * 3600.0 + m * 60.0 + s;
    // A plain "hh:mm:ss" stops the first pattern at the 'T' and lands here: "01:02:03" gives 3723.
    if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) == 3)
        return h * 3600.0 + m * 60.0 + s;
    return static_cast<double>(StrToInt64Def(text, 0));
}

template <typename T> int Sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}
} // namespace

// Key 105 shows as "DA2 5"; every key up to 100, including 0 and negatives, takes the DA1 form.
std::string UniverseDisplay(int32_t key) {
    return key <= 100 ? "DA1 " + std::to_string(key)
                      : "DA2 " + std::to_string(static_cast<int64_t>(key) - 100);
}

// Returns the first failing check; editedKey lets an entry being edited keep its own key without
// counting as a duplicate of itself.
TAccountCheck CheckAccount(const TAccountEntry& entry, int32_t editedKey,
                           const std::vector<int32_t>& storedKeys) {
    // A universe outside 1..99 would give a key that reads back as another game, or none at all.
    if (entry.Universe < 1 || entry.Universe > kMaxUniverse || entry.GameIndex < 0 || entry.GameIndex > 1)
        return TAccountCheck::acUniverseRange;
    const int32_t key = UniverseKey(entry.GameIndex, entry.Universe);
    if (key != editedKey && std::find(storedKeys.begin(), storedKeys.end(), key) != storedKeys.end())
        return TAccountCheck::acOnlyOnePerUniverse;
    if (Trim(entry.Name).empty())
        return TAccountCheck::acNoAccount;
    if (entry.Password.empty())
        return TAccountCheck::acNoPassword;
    if (entry.Password != entry.Password2)
        return TAccountCheck::acPasswordsDiffer;
    return TAccountCheck::acOk;
}

// The literals are split after each \x escape because a hex escape would otherwise take in
// following hex digits, such as the 'b' and 'e' of "berein".
TMessage CheckMessage(TAccountCheck check) {
    switch (check) {
    case TAccountCheck::acUniverseRange:
        return {"DA_UNIVERSE_OUT_OF_RANGE", "Bitte tragen Sie ein Universum von 1 bis 99 ein!"};
    case TAccountCheck::acOnlyOnePerUniverse:
        return {"DA_ONLY_ONE_ACCOUNT_PER_UNIVERSUM", "Es ist nur ein Dark-Armada Account pro Universum m\xF6"
                                                     "glich!"};
    case TAccountCheck::acNoAccount:
        return {"DA_NO_ENTRY_IN_ACCOUNT", "Bitte tragen Sie einen Dark-Armada Account ein!"};
    case TAccountCheck::acNoPassword:
        return {"DA_NO_ENTRY_IN_PWD", "Bitte tragen Sie ein Passwort zu Ihrem Dark-Armada Account ein!"};
    case TAccountCheck::acPasswordsDiffer:
        return {"DA_PWDS_DIFFERENT", "Die eingetragenen Passw\xF6"
                                     "rter stimmen nicht \xFC"
                                     "berein!"};
    case TAccountCheck::acOk:
        break;
    }
    return {"", ""};
}

// Both fields are parsed as integers, so a non-number counts as 0 and is refused; the result
// points into accounts and stays valid only while that vector is unchanged.
const TDAAccount* MatchingAccount(const std::vector<TDAAccount>& accounts,
                                  const std::vector<std::string>& data) {
    if (data.size() < 2)
        return nullptr;
    const int32_t key = StrToIntDef(data[0], 0);
    const int32_t fingerprint = StrToIntDef(data[1], 0);
    if (key == 0 || fingerprint == 0)
        return nullptr;
    for (const TDAAccount& account : accounts)
        if (account.Universe == key && DarkArmadaFingerprint(account.Password, account.Name) == fingerprint)
            return &account;
    return nullptr;
}

TDateTime EventTime(TDateTime time, TDateTime now) {
    return time <= 0 || time > now ? now : time;
}

// data holds universe key, fleet id, account, owner, planet, coordinates, seconds to arrival and
// address at 0..7, and an own fleet's mission at 8.
bool FleetRow(int32_t kind, const std::vector<std::string>& data, TDateTime time, TDateTime now,
              std::vector<std::string>& cells, const TMissionTexts& texts) {
    if ((kind != 1 && kind != 2) || data.size() < (kind == 1 ? 8u : 9u))
        return false;
    // The game's server counts three seconds ahead of the event's time.
    const int64_t seconds = std::clamp<int64_t>(StrToInt64Def(data[6], 0), 0, MaxSecondsToArrival) - 3;
    // The clamped seconds less three lie in -3..MaxSecondsToArrival-3; "600" adds 597/86400 of a
    // day to the event time.
    const TDateTime arrival = EventTime(time, now) + seconds / 86400.0;
    const double day = std::floor(arrival);
    // Whole seconds of the day, so a row's arrival reads back as it was made.
    int64_t second = static_cast<int64_t>(std::llround((arrival - day) * 86400.0));
    int64_t dayNumber = static_cast<int64_t>(day);
    // Rounding an arrival just before midnight can give 86400; that is carried into the next day
    // so the second cell stays within 0..86399.
    if (second >= 86400) {
        second -= 86400;
        ++dayNumber;
    }
    cells.assign(fcCount, std::string());
    cells[fcKind] = std::to_string(kind);
    cells[fcFleetId] = Cell(data[1]);
    cells[fcUniverse] = UniverseDisplay(StrToIntDef(data[0], 0));
    cells[fcAccount] = Cell(data[2]);
    cells[fcOwner] = Cell(data[3]);
    cells[fcPlanet] = Cell(data[4]);
    cells[fcCoordinates] = Cell(data[5]);
    cells[fcArrivalDay] = std::to_string(dayNumber);
    cells[fcArrivalSecond] = std::to_string(second);
    // Arrival text and countdown come from the stored cells rather than from arrival, so they
    // agree with later redraws and sorting of the same row.
    const TDateTime stored = RowArrival(cells);
    cells[fcArrival] = FormatTime(stored);
    cells[fcCountdown] = CountdownText(stored, now);
    cells[fcMission] = kind == 1 ? texts.Unknown : Cell(data[8]);
    cells[fcUrl] = Cell(data[7]);
    return true;
}

// data holds universe key, account, sender, subject and address at 0..4; time is shown as given,
// without EventTime.
bool MessageRow(const std::vector<std::string>& data, TDateTime time, std::vector<std::string>& cells) {
    if (data.size() < 5)
        return false;
    cells.assign(mcCount, std::string());
    cells[mcUniverse] = UniverseDisplay(StrToIntDef(data[0], 0));
    cells[mcAccount] = Cell(data[1]);
    cells[mcSender] = Cell(data[2]);
    cells[mcSubject] = Cell(data[3]);
    cells[mcTime] = FormatTime(time);
    cells[mcUrl] = Cell(data[4]);
    return true;
}

int64_t CalledBackFleet(const std::vector<std::string>& data) {
    return data.size() < 2 ? 0 : StrToInt64Def(data[1], 0);
}

// Rows shorter than fcCount are left as they are. The countdown becomes NoCountdown, which
// RowColour shows as silver.
void MarkCalledBack(std::vector<std::string>& cells, const TMissionTexts& texts) {
    if (cells.size() < fcCount)
        return;
    cells[fcFleetId] = "0";
    cells[fcCountdown] = NoCountdown;
    std::string mission = texts.CalledBack;
    // Only the first "[$STATUS]" (9 characters) is replaced by the old mission, so
    // "Abgebrochen([$STATUS])" with mission "Transport" becomes "Abgebrochen(Transport)"; a text
    // without it drops the old mission.
    if (const size_t at = mission.find("[$STATUS]"); at != std::string::npos)
        mission.replace(at, 9, cells[fcMission]);
    cells[fcMission] = mission;
}

TDateTime RowArrival(const std::vector<std::string>& cells) {
    if (cells.size() < fcCount)
        return 0;
    return static_cast<double>(StrToInt64Def(cells[fcArrivalDay], 0)) +
           static_cast<double>(StrToInt64Def(cells[fcArrivalSecond], 0)) / 86400.0;
}

std::string FormatTime(TDateTime time) {
    const double fraction = time - std::floor(time);
    // Rounding can reach 86400 just before midnight; it is capped at 86399 so the text never reads
    // 24:00:00.
    const int64_t seconds = std::min<int64_t>(std::llround(fraction * 86400.0), 86399);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string CountdownText(TDateTime arrival, TDateTime now) {
    // Whole seconds: a fleet due in half a second is due now.
    const int64_t left = std::llround((arrival - now) * 86400.0);
    if (left <= 0)
        return NoCountdown;
    // 1.5 days left is 129600 seconds: 1 day and 43200 seconds, shown as "1 T 12:00:00".
    const int64_t days = left / 86400;
    const std::string time = FormatTime(static_cast<double>(left % 86400) / 86400.0);
    return days > 0 ? std::to_string(days) + " T " + time : time;
}

uint32_t RowColour(const std::string& kind, const std::string& countdown) {
    // The run-out check comes first, so an expired or called-back row is silver whatever its kind.
    if (countdown == NoCountdown)
        return 0xC0C0C0; // silver
    return kind == "1" ? 11184895u : 12124063u;
}

// Countdown cells sort by TimeCellSeconds, where "d T hh:mm:ss" reads as seconds and NoCountdown
// as 0, so run-out fleets come first in ascending order.
TSortKind FleetSortKind(int column) {
    switch (column) {
    case fcFleetId:
    case fcUniverse:
        return TSortKind::skInteger;
    case fcArrival:
    case fcArrivalDay:
    case fcArrivalSecond:
    case fcCountdown:
        return TSortKind::skTime;
    default:
        return TSortKind::skText;
    }
}

TSortKind MessageSortKind(int column) {
    switch (column) {
    case mcUniverse:
        return TSortKind::skInteger;
    case mcTime:
        return TSortKind::skTime;
    default:
        return TSortKind::skText;
    }
}

int CompareCells(TSortKind kind, const std::string& a, const std::string& b,
                 const TTextCompare& textCompare) {
    switch (kind) {
    case TSortKind::skInteger: {
        // "DA2 5" sorts as its universe key, so the second game follows the first.
        const auto number = [](const std::string& text) -> int64_t {
            // rfind at position 0 is a prefix test; "DA2 5" gives 105 and sorts after "DA1 99" at
            // 99.
            if (text.rfind("DA1 ", 0) == 0)
                return StrToInt64Def(text.substr(4), 0);
            if (text.rfind("DA2 ", 0) == 0)
                return StrToInt64Def(text.substr(4), 0) + 100;
            return StrToInt64Def(text, 0);
        };
        return Sign(number(a), number(b));
    }
    case TSortKind::skTime:
        return Sign(TimeCellSeconds(a), TimeCellSeconds(b));
    case TSortKind::skText:
        break;
    }
    if (textCompare)
        return textCompare(a, b);
    return Sign(a, b);
}

} // namespace DarkArmada
