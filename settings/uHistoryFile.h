#pragma once
// Reading a chat history file, the text file a chat appends one line per message to:
// "dd.mm.yyyy hh:mm:ss" TAB speaker TAB TAB text, lines ended by CR LF, Windows-1252.
//
// The reader follows the file while it grows: it keeps a 64-bit read position and reads only the
// bytes written since. A last line without its line end is still being written; it is read once
// its line end has arrived. Every loaded byte is kept, so a row delete writes back every other
// line exactly as it was (lines without a TAB, which are not shown, long lines, odd line ends)
// and a half-written line behind them, through a temporary file and a rename. The file itself
// is only ever opened for reading.
//
// Writers of the same file (the chats' transcript writers) register here; a rewrite closes them
// around it so that none keeps writing into the replaced file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The history file of a partner in the history folder (with or without the trailing "/"):
// network 1 "history_" + ident, 2 "history_icq_" + ident, 3 "history_msn_" + ident, each + ".txt".
// Empty for any other network, or an identifier that could leave the folder.
std::string HistoryFilePath(const std::string& folder, int network, const std::string& ident);

// One line of the file that has a TAB: offsets into its loaded block.
struct THistoryRow {
    uint32_t Block = 0;
    size_t Start = 0;  // first byte of the line
    size_t Tab = 0;    // the first TAB
    size_t Pair = 0;   // the two TABs after the speaker; NoPair when the line has only its time stamp
    size_t End = 0;    // end of the text (before CR LF)
    size_t RawEnd = 0; // after the line end
    static constexpr size_t NoPair = static_cast<size_t>(-1);
};

// Splits data into lines and adds a row for each complete line that holds a TAB (offsets
// relative to data, block set to block). Returns the number of bytes up to the end of the last
// complete line; the rest is a line still being written.
size_t ParseHistoryBlock(std::string_view data, uint32_t block, std::vector<THistoryRow>& rows);

// One message of a history file as read back: the line's three fields.
struct THistoryEntry {
    std::string TimeStamp;
    std::string User;
    std::string Text;
};
// The last count messages of a history file (complete lines with a speaker), oldest first, each
// text cut to maxText bytes. Only the end of the file is read, however long the file has grown.
// Empty when the file cannot be read.
std::vector<THistoryEntry> ReadLastHistoryEntries(const std::string& fileName, size_t count, size_t maxText);

class THistoryFile {
public:
    // The shown text of a row is cut to this many characters.
    static constexpr size_t ShownTextLength = 4096;

    THistoryFile() = default;
    ~THistoryFile();
    THistoryFile(const THistoryFile&) = delete;
    THistoryFile& operator=(const THistoryFile&) = delete;

    // Opens the file for reading and forgets what was loaded; false when it cannot be opened.
    bool Open(const std::string& fileName);
    void Close();
    bool IsOpen() const { return FFile >= 0; }
    const std::string& FileName() const { return FFileName; }
    int64_t ReadPos() const { return FReadPos; }

    // Forgets every loaded line; the next load reads from the start of the file.
    void Clear();
    // Loads the complete lines written since ReadPos. Returns the number of rows added.
    size_t LoadNewLines();

    size_t RowCount() const { return FRows.size(); }
    std::string_view TimeStamp(size_t row) const;
    std::string_view User(size_t row) const;
    // The whole text; a view shows at most ShownTextLength characters of it.
    std::string_view Text(size_t row) const;
    // The line as stored, without its line end.
    std::string_view Line(size_t row) const;

    // Writes the file again without the given rows: every other loaded byte and whatever was
    // written behind ReadPos stay as they are. The file keeps its permissions. Afterwards the
    // reader is closed; Open it again to read the new file.
    bool RewriteWithout(const std::vector<size_t>& rows);

private:
    int FFile = -1;
    std::string FFileName;
    int64_t FReadPos = 0;
    // The file size of the last read that found only an unfinished line.
    int64_t FTriedSize = -1;
    // The loaded bytes in file order; each block ends with a complete line.
    std::vector<std::string> FBlocks;
    std::vector<THistoryRow> FRows;
};

// The transcript writers that hold a history file open for appending.
class THistoryWriters {
public:
    using TId = int;
    // close: the writer closes the file; reopen: it opens it again if history is still wanted.
    static TId Register(const std::string& fileName, std::function<void()> close,
                        std::function<void()> reopen);
    static void Unregister(TId id);
    static void ChangeFileName(TId id, const std::string& fileName);
};

// Closes every registered writer of a file while it lives and lets them reopen it afterwards.
class THistoryWritersPaused {
public:
    explicit THistoryWritersPaused(const std::string& fileName);
    ~THistoryWritersPaused();
    THistoryWritersPaused(const THistoryWritersPaused&) = delete;
    THistoryWritersPaused& operator=(const THistoryWritersPaused&) = delete;

private:
    std::vector<THistoryWriters::TId> FPaused;
};
