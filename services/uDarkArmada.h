#pragma once
// The game plug-in's rules, without a widget: universe keys and their display form, the checks of
// the account dialog, which events belong to a stored account, the cells of the event window's two
// lists, the countdown, row colours and the comparison its sorting uses.
//
// Everything an event carries comes from the network: a row keeps at most MaxCellBytes of each
// field, the lists at most MaxRows rows, and an arrival lies between the event's time (less the
// three seconds the game's server counts ahead) and MaxSecondsToArrival after it; an event time in
// the future or none at all counts as now. Texts are Windows-1252, as the wire carries them.
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDAAccount;

namespace DarkArmada {

constexpr int MaxRows = 500;
constexpr size_t MaxCellBytes = 1024;
constexpr int64_t MaxSecondsToArrival = 100LL * 86400;
// The game's own web site ("What is dark armada"), unless the service's file names another.
constexpr const char* WebSite = "https://www.darkarmada.net/";

// Universe keys: the universe number in the first game, the number + 100 in the second.
constexpr int32_t UniverseKey(int gameIndex, int32_t universe) {
    return universe + 100 * gameIndex;
}
// "DA1 " + key up to 100, otherwise "DA2 " + (key - 100).
std::string UniverseDisplay(int32_t key);

// The checks of "&Save" in the account dialog, in the order they are made.
enum class TAccountCheck {
    acOk,
    acUniverseRange,
    acOnlyOnePerUniverse,
    acNoAccount,
    acNoPassword,
    acPasswordsDiffer
};
struct TAccountEntry {
    int GameIndex = 1; // 0 "DA1", 1 "DA2"
    int32_t Universe = 0;
    std::string Name;
    std::string Password;
    std::string Password2;
};
// editedKey: the key of the entry being edited (-1 for a new one); storedKeys: every row's key.
TAccountCheck CheckAccount(const TAccountEntry& entry, int32_t editedKey,
                           const std::vector<int32_t>& storedKeys);
// The message of a refused check: its language identifier and default text.
struct TMessage {
    const char* Ident;
    const char* Default;
};
TMessage CheckMessage(TAccountCheck check);

// The stored account an event belongs to: data[0] its universe key, data[1] the fingerprint of
// that account; nullptr when either is 0 or no stored account has both.
const TDAAccount* MatchingAccount(const std::vector<TDAAccount>& accounts,
                                  const std::vector<std::string>& data);

// Columns of the fleet list ("Kind", "FlottenID", ... in this order) and of the message list.
enum TFleetColumn {
    fcKind,
    fcFleetId,
    fcUniverse,
    fcAccount,
    fcOwner,
    fcPlanet,
    fcCoordinates,
    fcArrival,
    fcArrivalDay,
    fcArrivalSecond,
    fcCountdown,
    fcMission,
    fcUrl,
    fcCount
};
enum TMessageColumn { mcUniverse, mcAccount, mcSender, mcSubject, mcTime, mcUrl, mcCount };

// The mission of a hostile fleet and of a called-back one ("[$STATUS]": its mission before), in
// the user's language.
struct TMissionTexts {
    std::string Unknown = "unbekannt";
    std::string CalledBack = "Abgebrochen([$STATUS])";
};

// The time an event is shown with: its own, or now when it has none or one still to come.
TDateTime EventTime(TDateTime time, TDateTime now);
// A fleet event (kind 1 hostile, 2 own) as the cells of a new fleet row; data without the
// fingerprint. False when the kind is neither or fields are missing (8 for kind 1, 9 for kind 2).
bool FleetRow(int32_t kind, const std::vector<std::string>& data, TDateTime time, TDateTime now,
              std::vector<std::string>& cells, const TMissionTexts& texts = {});
// An in-game message (kind 3) as the cells of a new message row; false when fields are missing.
bool MessageRow(const std::vector<std::string>& data, TDateTime time, std::vector<std::string>& cells);
// The fleet a callback (kind 4) names; 0 when none.
int64_t CalledBackFleet(const std::vector<std::string>& data);
// A called-back fleet's row: no fleet id, no countdown, the mission marked as cancelled.
void MarkCalledBack(std::vector<std::string>& cells, const TMissionTexts& texts = {});

constexpr const char* NoCountdown = "--.--.--";
// The arrival a fleet row stands for (its day and second cells).
TDateTime RowArrival(const std::vector<std::string>& cells);
// The time left until arrival: NoCountdown once it is not above 0; otherwise "hh:mm:ss", with
// "d T " in front for whole days.
std::string CountdownText(TDateTime arrival, TDateTime now);
// "hh:mm:ss" of a date-time.
std::string FormatTime(TDateTime time);

// A fleet row's colour as a Windows colour value (0x00BBGGRR): light red for a hostile fleet,
// light green for others, silver once its countdown has run out or the fleet was called back.
uint32_t RowColour(const std::string& kind, const std::string& countdown);

enum class TSortKind { skText, skInteger, skTime };
TSortKind FleetSortKind(int column);
TSortKind MessageSortKind(int column);
// Negative, 0 or positive as a sorts before, with or after b; non-numbers count 0 as integers
// and as times. Texts go through textCompare (the window passes the user's locale order).
using TTextCompare = std::function<int(const std::string&, const std::string&)>;
int CompareCells(TSortKind kind, const std::string& a, const std::string& b,
                 const TTextCompare& textCompare = {});

} // namespace DarkArmada
