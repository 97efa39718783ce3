// Reading history files: the line rules, following a growing file, byte-exact row deletes and the
// writers closed around a rewrite.
#include "settings/uHistoryFile.h"

#include "TempDataFolder.h"
#include "platform/FileUtil.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// The file is opened in binary append mode, so bytes such as CR LF are written exactly as given
// and the file is created if it is missing.
void Append(const std::string& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << data;
}

std::string Contents(const std::string& file) {
    std::string data;
    ReadWholeFile(file, data);
    return data;
}

// A line with at least one TAB is a row, and its time stamp runs up to the first TAB. The user
// runs from there to the first double TAB and the text runs from that point to the line end.
// Without a double TAB, Pair is NoPair. Lines without a TAB are not rows. The NUL and high bytes
// must come back byte-exact.
TEST(HistoryFile, LineRules) {
    struct Case {
        std::string Line;
        bool Row;
        std::string TimeStamp, User, Text;
    };
    const std::string ts = "01.02.2024 10:00:00";
    for (const Case& c :
         {Case{ts + "\tMax\t\thi there", true, ts, "Max", "hi there"},
          Case{ts + "\t\t\ttext", true, ts, "", "text"},
          Case{ts + "\tMax\ttext", true, ts, "", ""}, // one TAB after the name: time stamp only
          Case{ts + "\tMax", true, ts, "", ""}, Case{ts + "\tMax\t\t", true, ts, "Max", ""},
          Case{ts + "\tMax\t\ta\t\tb", true, ts, "Max", "a\t\tb"},
          Case{ts + "\tM\tx\t\ty", true, ts, "M\tx", "y"}, Case{"\t", true, "", "", ""},
          Case{"no tab at all", false, "", "", ""}, Case{"", false, "", "", ""},
          Case{"a\0b\tu\xff\t\t\x80z"s, true, "a\0b"s, "u\xff", "\x80z"}}) {
        // Every case is checked with CR LF and with LF alone. RawEnd includes the break, while End
        // stops before it.
        for (const char* end : {"\r\n", "\n"}) {
            std::vector<THistoryRow> rows;
            const std::string data = c.Line + end;
            // The return value is the number of bytes consumed, here the whole block.
            EXPECT_EQ(ParseHistoryBlock(data, 0, rows), data.size());
            ASSERT_EQ(rows.size(), c.Row ? 1u : 0u) << c.Line;
            if (!c.Row)
                continue;
            const THistoryRow& r = rows[0];
            EXPECT_EQ(data.substr(r.Start, r.Tab - r.Start), c.TimeStamp) << c.Line;
            if (r.Pair == THistoryRow::NoPair) {
                EXPECT_TRUE(c.User.empty() && c.Text.empty()) << c.Line;
            } else {
                EXPECT_EQ(data.substr(r.Tab + 1, r.Pair - r.Tab - 1), c.User) << c.Line;
                EXPECT_EQ(data.substr(r.Pair + 2, r.End - r.Pair - 2), c.Text) << c.Line;
            }
            EXPECT_EQ(r.RawEnd, data.size());
        }
    }
}

TEST(HistoryFile, PathsPerNetwork) {
    EXPECT_EQ(HistoryFilePath("/h", 1, "123"), "/h/history_123.txt");
    EXPECT_EQ(HistoryFilePath("/h/", 2, "456"), "/h/history_icq_456.txt");
    EXPECT_EQ(HistoryFilePath("/h", 3, "a@b.c"), "/h/history_msn_a@b.c.txt");
    EXPECT_EQ(HistoryFilePath("/h", 4, "1"), "");
    EXPECT_EQ(HistoryFilePath("/h", 3, "../x"), "");
    EXPECT_EQ(HistoryFilePath("/h", 1, ""), "");
}

TEST(HistoryFile, AHalfWrittenLineIsReadOnceComplete) {
    TempDataFolder folder;
    const std::string file = folder.File("history_1.txt");
    Append(file, "t1\tA\t\tone\r\nt2\tB\t\ttw");
    THistoryFile history;
    ASSERT_TRUE(history.Open(file));
    EXPECT_EQ(history.LoadNewLines(), 1u);
    // 11 is the length of "t1\tA\t\tone\r\n". The unfinished second line is not consumed, so a
    // second call finds nothing new.
    EXPECT_EQ(history.ReadPos(), 11);
    EXPECT_EQ(history.LoadNewLines(), 0u);
    Append(file, "o\r\nno tab\r\nt3\tC\t\tthree\r\n");
    // The appended "o" completes the second row, "no tab" is consumed without giving a row, and
    // the third row follows, so two rows are added.
    EXPECT_EQ(history.LoadNewLines(), 2u);
    ASSERT_EQ(history.RowCount(), 3u);
    EXPECT_EQ(history.Text(1), "two");
    EXPECT_EQ(history.User(2), "C");
    EXPECT_EQ(history.ReadPos(), static_cast<int64_t>(Contents(file).size()));
    static_assert(sizeof(history.ReadPos()) == 8, "positions past 2 GiB");
    // A file without any line break shows nothing and does not hang.
    const std::string flat = folder.File("flat.txt");
    // A 2 MiB line without any line break gives no rows and leaves the read position at 0.
    Append(flat, std::string(1 << 20, 'x') + "\t" + std::string(1 << 20, 'y'));
    ASSERT_TRUE(history.Open(flat));
    EXPECT_EQ(history.LoadNewLines(), 0u);
    EXPECT_EQ(history.ReadPos(), 0);
}

TEST(HistoryFile, TheLastMessagesAreReadFromTheEnd) {
    TempDataFolder folder;
    const std::string file = folder.File("history_9.txt");
    std::string data;
    for (int i = 0; i < 3000; ++i) // far more than the first piece read from the end
        data += "t" + std::to_string(i) + "\tAnna\t\tmessage " + std::to_string(i) + "\r\n";
    // The tail adds a line without a TAB, a row with only one TAB that gives no entry, a long text
    // and an unfinished last line that is also left out.
    data += "no tab\r\nt3000\tonly the time\r\nt3001\tMax\t\t" + std::string(50, 'L') +
            "\r\nt3002\tMax\t\tunfinis";
    Append(file, data);
    struct Case {
        size_t Count, MaxText;
        std::vector<std::string> Expected; // time stamp | user | text
    };
    const std::string longText(20, 'L');
    // Entries come oldest first and their text is cut to MaxText bytes. A count of 0 gives
    // nothing.
    for (const Case& c :
         {Case{3, 20, {"t2998|Anna|message 2998", "t2999|Anna|message 2999", "t3001|Max|" + longText}},
          Case{1, 4, {"t3001|Max|LLLL"}}, Case{0, 20, {}}}) {
        std::vector<std::string> got;
        for (const THistoryEntry& e : ReadLastHistoryEntries(file, c.Count, c.MaxText))
            got.push_back(e.TimeStamp + "|" + e.User + "|" + e.Text);
        EXPECT_EQ(got, c.Expected) << c.Count;
    }
    // 3001 entries means the 3000 messages plus t3001. Neither t3000 nor the unfinished line is
    // counted.
    EXPECT_EQ(ReadLastHistoryEntries(file, 5000, 100).size(), 3001u);
    EXPECT_EQ(ReadLastHistoryEntries(file, 5000, 100).front().Text, "message 0");
    EXPECT_TRUE(ReadLastHistoryEntries(folder.File("missing.txt"), 10, 100).empty());
}

TEST(HistoryFile, DeletingRowsKeepsEveryOtherByte) {
    TempDataFolder folder;
    const std::string file = folder.File("history_7.txt");
    const std::string longLine = "t0\tMax\t\t" + std::string(5000, 'L') + "\r\n";
    const std::string lines[] = {
        longLine,
        "t1\tAnna\t\tdelete me\r\n",
        "a line without tab\r\n",
        "t2\tMax\t\tNUL\0 and \xe9\xff bytes\r\n"s,
        "t3\tAnna\t\tLF only\n",
        "t4\tAnna\t\tdelete me too\r\n",
        "t5\tMax\tone tab\r\n",
        std::string(1 << 20, 'M') + "\tbig\t\t" + std::string(1 << 20, 'N') + "\r\n",
    };
    std::string all;
    for (const std::string& line : lines)
        all += line;
    const std::string unfinished = "t6\tMax\t\tstill being writ";
    Append(file, all + unfinished);
    chmod(file.c_str(), 0600);

    THistoryFile history;
    ASSERT_TRUE(history.Open(file));
    // Seven rows: every line except the one without a TAB, including the one-TAB row and the 2 MiB
    // row.
    ASSERT_EQ(history.LoadNewLines(), 7u);
    EXPECT_EQ(history.Text(0).size(), 5000u);
    EXPECT_EQ(history.User(1), "Anna");
    EXPECT_EQ(history.TimeStamp(4), "t4");
    // Row indices can be given in any order. Rows 4 and 1 are the t4 and t1 lines, and the rewrite
    // leaves the file closed.
    ASSERT_TRUE(history.RewriteWithout({4, 1}));
    EXPECT_FALSE(history.IsOpen());
    // Everything else stays byte-exact, including the line without a TAB, the LF-only line and the
    // unfinished tail.
    EXPECT_EQ(Contents(file), lines[0] + lines[2] + lines[3] + lines[4] + lines[6] + lines[7] + unfinished);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read again, the same rows minus the two deleted ones.
    ASSERT_TRUE(history.Open(file));
    EXPECT_EQ(history.LoadNewLines(), 5u);
    // After the two deletes, row 3 is the t5 line, read without its line break.
    EXPECT_EQ(history.Line(3), "t5\tMax\tone tab");
}

TEST(HistoryFile, WritersAreClosedAroundARewrite) {
    std::vector<std::string> calls;
    // Each registration ties a path to a close and a reopen callback.
    const auto a = THistoryWriters::Register(
        "/h/history_1.txt", [&] { calls.push_back("close 1"); }, [&] { calls.push_back("reopen 1"); });
    const auto b = THistoryWriters::Register(
        "/h/history_2.txt", [&] { calls.push_back("close 2"); }, [&] { calls.push_back("reopen 2"); });
    {
        // Pausing one path closes only that path's writers, and the end of the scope reopens them.
        THistoryWritersPaused paused("/h/history_1.txt");
        EXPECT_EQ(calls, std::vector<std::string>{"close 1"});
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"close 1", "reopen 1"}));
    calls.clear();
    {
        THistoryWritersPaused paused("/h/history_2.txt");
        THistoryWriters::Unregister(b); // a chat closed meanwhile is not reopened
    }
    EXPECT_EQ(calls, std::vector<std::string>{"close 2"});
    // The callbacks capture calls, which lives only as long as this test, so the registration is
    // removed before the test ends.
    THistoryWriters::Unregister(a);
}

} // namespace
