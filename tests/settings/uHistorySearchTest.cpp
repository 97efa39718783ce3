// Finding text in history files: plain text ignoring letter case, rows found round the end, and
// the search over every contact's file in the history folder.
#include "settings/uHistorySearch.h"

#include "TempDataFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

void Write(const std::string& file, const std::string& data) {
    std::ofstream(file, std::ios::binary) << data;
}

TEST(HistorySearch, TheSearchTextIsPlainTextOfAnyLetterCase) {
    struct Case {
        const char* Text;
        const char* Haystack;
        bool Matches;
    };
    for (const Case& c : {Case{"hello", "Oh HeLLo there", true}, Case{"\xC4pfel", "gr\xFCne \xE4pfel", true},
                          Case{"\x8A", "\x9A", true}, Case{"a.b", "axb", false}, Case{"a.b", "1 a.b 2", true},
                          Case{"(x|y)*", "x", false}, Case{"[", "a [ b", true}, Case{"", "anything", false},
                          Case{"longer than", "long", false}})
        EXPECT_EQ(THistoryMatcher(c.Text).Matches(c.Haystack), c.Matches) << c.Text << " in " << c.Haystack;
}

TEST(HistorySearch, RowsAreFoundRoundTheEndInBothDirections) {
    TempDataFolder folder;
    const std::string name = folder.File("history_1.txt");
    Write(name, "t0\tAnna\t\tcake\r\nt1\tMax\t\tno\r\nt2\tAnna\t\tmore CAKE\r\nt3\tCakeman\t\thi\r\n");
    THistoryFile file;
    ASSERT_TRUE(file.Open(name));
    file.LoadNewLines();
    const THistoryMatcher cake("cake");
    EXPECT_EQ(CountHistoryRows(file, cake), 3u);
    struct Case {
        size_t From;
        bool Forward;
        size_t Row;
    };
    for (const Case& c : {Case{0, true, 2}, Case{2, true, 3}, Case{3, true, 0}, Case{NoHistoryRow, true, 0},
                          Case{0, false, 3}, Case{2, false, 0}, Case{NoHistoryRow, false, 3}})
        EXPECT_EQ(FindHistoryRow(file, cake, c.From, c.Forward), c.Row) << c.From << " " << c.Forward;
    EXPECT_EQ(FindHistoryRow(file, THistoryMatcher("pie"), 0), NoHistoryRow);
    const THistoryMatcher no("no");
    EXPECT_EQ(FindHistoryRow(file, no, 1), 1u) << "the row itself, when it is the only one";
}

TEST(HistorySearch, EveryContactsHistoryInTheFolder) {
    TempDataFolder folder;
    Write(folder.File("history_100002.txt"), "t0\tBob\t\tsee you at the lake\r\nt1\tMax\t\tok\r\n");
    Write(folder.File("history_icq_4711.txt"), "t0\tCarol\t\tLAKE trip?\r\n");
    Write(folder.File("history_msn_dan@example.com.txt"), "t0\tDan\t\tnothing\r\nt1\tDan\t\tlake!\r\n");
    Write(folder.File("history_x1.txt"), "t0\tX\t\tlake\r\n"); // not a Colvane number
    Write(folder.File("notes.txt"), "t0\tX\t\tlake\r\n");      // not a history file
    Write(folder.File("elsewhere.dat"), "t0\tY\t\tlake\r\n");
    std::filesystem::create_symlink(folder.File("elsewhere.dat"), folder.File("history_7.txt"));
    bool truncated = true;
    std::vector<std::string> got;
    for (const THistoryHit& h : SearchHistoryFolder(folder.Path(), "Lake", 100, &truncated))
        got.push_back(std::to_string(h.File.Network) + " " + h.File.Ident + " #" + std::to_string(h.Row) +
                      " " + h.User + ": " + h.Text);
    EXPECT_EQ(got,
              (std::vector<std::string>{"1 100002 #0 Bob: see you at the lake", "2 4711 #0 Carol: LAKE trip?",
                                        "3 dan@example.com #1 Dan: lake!"}));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(SearchHistoryFolder(folder.Path(), "lake", 2, &truncated).size(), 2u);
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(SearchHistoryFolder(folder.Path(), "", 100).empty());
    EXPECT_TRUE(SearchHistoryFolder(folder.File("missing"), "lake", 100).empty());
}

} // namespace
