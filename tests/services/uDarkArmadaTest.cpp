/*
 * Checks the Dark Armada helper rules as free functions, with event data given as vectors of
 * strings. Covered are universe keys and their display form, the order of account-entry checks,
 * and matching events to stored accounts by fingerprint. Also covered are building fleet and
 * message table rows with arrival and countdown texts, marking called-back fleets, and comparing
 * cells by column kind. kNoon serves as both the event time and "now", so every expected clock
 * text can be traced from it.
 */
#include "services/uDarkArmada.h"

#include "net/CvDarkArmada.h"
#include "settings/uAccounts.h"

#include <gtest/gtest.h>

using namespace DarkArmada;

namespace {
// 12:00:00 on a day: a round event time.
const TDateTime kNoon = 46000.5;
// TDateTime counts days, so one second is 1/86400 of a day and the .5 in kNoon is twelve hours.
constexpr double kSecond = 1.0 / 86400;

// Field 0 is the universe key, 1 the fleet id, 2 the account cell, 3 the owner, 6 the seconds to
// arrival and 7 the link; a ninth field is the mission.
std::vector<std::string> Fleet(const std::string& seconds, const std::string& mission = "") {
    std::vector<std::string> d = {"105",    "77",    "kirk",  "Khan",
                                  "Vulcan", "1:2:3", seconds, "https://g.example/77"};
    // Without a mission the data has eight fields, which kind 1 accepts and kind 2 rejects.
    if (!mission.empty())
        d.push_back(mission);
    return d;
}
} // namespace

// A key is the game index times 100 plus the universe, so 105 shows as DA2 5, while 100 and 0 both
// stay under DA1.
TEST(DarkArmadaRules, UniverseDisplayForm) {
    for (const auto& [key, text] : std::vector<std::pair<int32_t, std::string>>{
             {5, "DA1 5"}, {100, "DA1 100"}, {101, "DA2 1"}, {105, "DA2 5"}, {0, "DA1 0"}})
        EXPECT_EQ(UniverseDisplay(key), text) << key;
    EXPECT_EQ(UniverseKey(1, 5), 105);
    EXPECT_EQ(UniverseKey(0, 5), 5);
}

TEST(DarkArmadaRules, AccountChecksComeInTheirOrder) {
    struct Case {
        TAccountEntry entry;
        int32_t edited;
        TAccountCheck check;
    };
    // The stored keys are 105 (DA2 5) and 7 (DA1 7); an entry clashes only when its key is stored
    // and it is not the entry being edited.
    const std::vector<int32_t> stored = {105, 7};
    const std::vector<Case> cases = {
        {{1, 6, "kirk", "pw", "pw"}, -1, TAccountCheck::acOk},
        {{0, 5, "kirk", "pw", "pw"}, -1, TAccountCheck::acOk},          // DA1 5 is not DA2 5
        {{1, 5, "kirk", "pw", "pw"}, 105, TAccountCheck::acOk},         // editing the entry itself
        {{1, 5, "", "", "x"}, -1, TAccountCheck::acOnlyOnePerUniverse}, // before every other check
        {{0, 7, "kirk", "pw", "pw"}, 105, TAccountCheck::acOnlyOnePerUniverse},
        {{1, 6, "  ", "", "x"}, -1, TAccountCheck::acNoAccount},
        {{1, 6, "kirk", "", "x"}, -1, TAccountCheck::acNoPassword},
        {{1, 6, "kirk", "pw", "pW"}, -1, TAccountCheck::acPasswordsDiffer},
        {{1, 0, "kirk", "pw", "pw"}, -1, TAccountCheck::acUniverseRange},
        {{0, 100, "kirk", "pw", "pw"}, -1, TAccountCheck::acUniverseRange},
        {{1, -3, "kirk", "pw", "pw"}, -1, TAccountCheck::acUniverseRange},
    };
    // Each case is checked on its own; the streamed game, universe and name show which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(CheckAccount(c.entry, c.edited, stored), c.check)
            << c.entry.GameIndex << " " << c.entry.Universe << " '" << c.entry.Name << "'";
    EXPECT_STREQ(CheckMessage(TAccountCheck::acOnlyOnePerUniverse).Ident,
                 "DA_ONLY_ONE_ACCOUNT_PER_UNIVERSUM");
    EXPECT_STREQ(CheckMessage(TAccountCheck::acPasswordsDiffer).Ident, "DA_PWDS_DIFFERENT");
}

TEST(DarkArmadaRules, AnEventBelongsToAStoredAccountOnlyWithItsFingerprint) {
    const std::vector<TDAAccount> accounts = {{5, "spock", "vulcan"}, {105, "kirk", "enterprise"}};
    // The fingerprint is computed from the password and the name, so it matches kirk's stored
    // account only.
    const std::string kirk = std::to_string(DarkArmadaFingerprint("enterprise", "kirk"));
    struct Case {
        std::vector<std::string> data;
        const TDAAccount* account;
    };
    // A match needs the key and the fingerprint in the second field to belong to the same account;
    // "5" with kirk's fingerprint fails because key 5 is spock's, and data shorter than two fields
    // matches nothing.
    for (const Case& c : {Case{{"105", kirk, "77"}, &accounts[1]}, Case{{"5", kirk, "77"}, nullptr},
                          Case{{"105", "12345", "77"}, nullptr}, Case{{"105", "0"}, nullptr},
                          Case{{"0", kirk}, nullptr}, Case{{"105"}, nullptr}, Case{{}, nullptr}})
        EXPECT_EQ(MatchingAccount(accounts, c.data), c.account) << (c.data.empty() ? "" : c.data[0]);
}

TEST(DarkArmadaRules, FleetRowsCountFromTheEventTimeLessThreeSeconds) {
    std::vector<std::string> cells;
    // Arrival is the event time plus the seconds less three: noon plus 3 s less 3 s is noon, and
    // since that is not after now there is no countdown.
    ASSERT_TRUE(FleetRow(1, Fleet("3"), kNoon, kNoon, cells));
    EXPECT_EQ(cells[fcArrival], "12:00:00"); // three seconds to arrival: the event's own time
    EXPECT_EQ(cells[fcCountdown], NoCountdown);
    EXPECT_EQ(cells[fcUniverse], "DA2 5");
    EXPECT_EQ(cells[fcFleetId], "77");
    EXPECT_EQ(cells[fcOwner], "Khan");
    // A kind 1 fleet without a mission field gets the mission "unbekannt".
    EXPECT_EQ(cells[fcMission], "unbekannt");
    EXPECT_EQ(cells[fcUrl], "https://g.example/77");
    EXPECT_DOUBLE_EQ(RowArrival(cells), kNoon);

    struct Case {
        std::string seconds;
        TDateTime time;
        std::string arrival, countdown;
    };
    for (const Case& c : {
             // 3603 s less 3 s is one hour, so arrival is 13:00:00 and the countdown from noon is
             // 01:00:00; 93603 s gives 26 hours, shown as 1 T 02:00:00.
             Case{"3603", kNoon, "13:00:00", "01:00:00"},
             Case{"93603", kNoon, "14:00:00", "1 T 02:00:00"},
             Case{"-500", kNoon, "11:59:57", NoCountdown},            // nothing before the event
             Case{"99999999999", kNoon, "11:59:57", "99 T 23:59:57"}, // at most 100 days ahead
             Case{"63", 0, "12:01:00", "00:01:00"},                   // no time: now
             Case{"63", kNoon + 0.25, "12:01:00", "00:01:00"},        // a time still to come: now
             Case{"63", kNoon - 600 * kSecond, "11:51:00", NoCountdown},
         }) {
        // A negative delay counts as zero, a huge one stops 100 days after the event time, and a
        // missing or future event time is replaced by now; 63 s after noon less 600 s is 11:51:00,
        // already past.
        ASSERT_TRUE(FleetRow(1, Fleet(c.seconds), c.time, kNoon, cells)) << c.seconds;
        EXPECT_EQ(cells[fcArrival], c.arrival) << c.seconds;
        EXPECT_EQ(cells[fcCountdown], c.countdown) << c.seconds;
    }

    ASSERT_TRUE(FleetRow(2, Fleet("63", "Transport"), kNoon, kNoon, cells));
    EXPECT_EQ(cells[fcMission], "Transport");
    // A kind 2 fleet must name its mission, kind 3 is refused, and data of fewer than eight fields
    // is refused.
    EXPECT_FALSE(FleetRow(2, Fleet("63"), kNoon, kNoon, cells)); // an own fleet names its mission
    EXPECT_FALSE(FleetRow(1, {"105", "77"}, kNoon, kNoon, cells));
    EXPECT_FALSE(FleetRow(3, Fleet("63", "x"), kNoon, kNoon, cells));
    // A 5000-byte account cell is cut down to MaxCellBytes.
    ASSERT_TRUE(FleetRow(1, {"105", "77", std::string(5000, 'k'), "", "", "", "9", ""}, kNoon, kNoon, cells));
    EXPECT_EQ(cells[fcAccount].size(), MaxCellBytes);
}

TEST(DarkArmadaRules, MessagesAndCallbacks) {
    std::vector<std::string> cells;
    // A message needs five fields; the given time becomes the time column and the text is kept as
    // it is, markup included.
    ASSERT_TRUE(
        MessageRow({"5", "spock", "Khan", "Hello <b>", "https://g.example/m"}, kNoon + 61 * kSecond, cells));
    EXPECT_EQ(cells, (std::vector<std::string>{"DA1 5", "spock", "Khan", "Hello <b>", "12:01:01",
                                               "https://g.example/m"}));
    EXPECT_FALSE(MessageRow({"5", "spock", "Khan", "Hello"}, kNoon, cells));

    // The called-back fleet is the second field read as a number, or 0 when it is not a number or
    // missing.
    EXPECT_EQ(CalledBackFleet({"105", "77"}), 77);
    EXPECT_EQ(CalledBackFleet({"105", "x"}), 0);
    EXPECT_EQ(CalledBackFleet({"105"}), 0);
    ASSERT_TRUE(FleetRow(1, Fleet("600"), kNoon, kNoon, cells));
    // Marking a row sets its fleet id to 0, removes its countdown and wraps the mission in
    // "Abgebrochen(...)".
    MarkCalledBack(cells);
    EXPECT_EQ(cells[fcFleetId], "0");
    EXPECT_EQ(cells[fcCountdown], NoCountdown);
    EXPECT_EQ(cells[fcMission], "Abgebrochen(unbekannt)");
    EXPECT_EQ(RowColour(cells[fcKind], cells[fcCountdown]), 0xC0C0C0u);
    EXPECT_EQ(RowColour("1", "00:10:00"), 11184895u);
    EXPECT_EQ(RowColour("2", "00:10:00"), 12124063u);
}

// Anything under one second, zero or negative shows no countdown; a full day adds the "1 T" day
// prefix.
TEST(DarkArmadaRules, CountdownText) {
    for (const auto& [seconds, text] :
         std::vector<std::pair<double, std::string>>{{0, NoCountdown},
                                                     {-5, NoCountdown},
                                                     {0.4, NoCountdown},
                                                     {1, "00:00:01"},
                                                     {3599, "00:59:59"},
                                                     {86399, "23:59:59"},
                                                     {86400, "1 T 00:00:00"},
                                                     {3 * 86400 + 3661, "3 T 01:01:01"}})
        EXPECT_EQ(CountdownText(kNoon + seconds * kSecond, kNoon), text) << seconds;
}

TEST(DarkArmadaRules, SortComparisonByColumnKind) {
    EXPECT_EQ(FleetSortKind(fcFleetId), TSortKind::skInteger);
    EXPECT_EQ(FleetSortKind(fcUniverse), TSortKind::skInteger);
    EXPECT_EQ(FleetSortKind(fcCountdown), TSortKind::skTime);
    EXPECT_EQ(FleetSortKind(fcArrival), TSortKind::skTime);
    EXPECT_EQ(FleetSortKind(fcOwner), TSortKind::skText);
    EXPECT_EQ(MessageSortKind(mcUniverse), TSortKind::skInteger);
    EXPECT_EQ(MessageSortKind(mcTime), TSortKind::skTime);
    EXPECT_EQ(MessageSortKind(mcSender), TSortKind::skText);
    struct Case {
        TSortKind kind;
        const char *a, *b;
        int order;
    };
    // Integer cells are ordered by game before universe, a day-prefixed time sorts above any plain
    // time, and the no-countdown text sorts below all times.
    for (const Case& c : {
             Case{TSortKind::skInteger, "9", "10", -1},
             Case{TSortKind::skInteger, "x", "-1", 1}, // a non-number counts 0
             Case{TSortKind::skInteger, "DA1 9", "DA2 1", -1},
             Case{TSortKind::skInteger, "DA2 10", "DA2 9", 1},
             Case{TSortKind::skTime, "09:00:00", "10:00:00", -1},
             Case{TSortKind::skTime, "1 T 00:00:00", "23:59:59", 1},
             Case{TSortKind::skTime, "--.--.--", "00:00:01", -1},
             Case{TSortKind::skTime, "00:00:05", "00:00:05", 0},
             Case{TSortKind::skText, "Borg", "Khan", -1},
         }) {
        // Only the sign of the result is compared, because CompareCells may return any magnitude.
        const int order = CompareCells(c.kind, c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " " << c.b;
    }
    // For text cells a supplied comparer decides the result, which is returned unchanged.
    EXPECT_EQ(
        CompareCells(TSortKind::skText, "a", "b", [](const std::string&, const std::string&) { return 7; }),
        7);
}
