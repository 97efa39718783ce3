/*
 * Reads and edits chat history text files whose message lines are "time<TAB>user<TAB><TAB>text".
 * ParseHistoryBlock turns a buffer into rows of byte offsets. ReadLastHistoryEntries applies it to
 * the file's tail, and THistoryFile applies it to each newly appended piece, keeping every piece
 * as a block that its rows point into. RewriteWithout writes those blocks back without the chosen
 * rows. A registry of open writers lets a caller close every writer of one file and reopen them
 * afterwards.
 */
#include "settings/uHistoryFile.h"

#include "platform/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads length bytes from offset; false on a read error. A file that became shorter gives less.
bool ReadAt(int file, int64_t offset, int64_t length, std::string& data) {
    // The buffer is sized for the request up front and trimmed to what was read, so callers see
    // the true length; an interrupted read is retried.
    data.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            pread(file, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    return true;
}

} // namespace

std::string HistoryFilePath(const std::string& folder, int network, const std::string& ident) {
    const char* prefix = network == 1   ? "history_"
                         : network == 2 ? "history_icq_"
                         : network == 3 ? "history_msn_"
                                        : nullptr;
    // A network other than 1, 2 or 3 gives an empty path. So does an ident that is empty, ".",
    // "..", or holds a "/" or a NUL byte, which keeps ident a single file name inside folder.
    if (!prefix || ident.empty() || ident == "." || ident == ".." || ident.find('/') != std::string::npos ||
        ident.find('\0') != std::string::npos)
        return {};
    return IncludeTrailingPathDelimiter(folder) + prefix + ident + ".txt";
}

size_t ParseHistoryBlock(std::string_view data, uint32_t block, std::vector<THistoryRow>& rows) {
    size_t start = 0;
    while (start < data.size()) {
        const void* lf = std::memchr(data.data() + start, '\n', data.size() - start);
        if (!lf)
            break;
        // rawEnd is just past the line feed, and end is before it and before any carriage return.
        // A trailing piece without a line feed is not a row and is not counted in the returned
        // offset.
        const size_t rawEnd = static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1;
        size_t end = rawEnd - 1;
        if (end > start && data[end - 1] == '\r')
            --end;
        const std::string_view line = data.substr(start, end - start);
        const size_t tab = line.find('\t');
        // Lines without a tab are skipped. For "12:00\tbob\t\thi\n" at offset 0 the row gets Tab
        // 5, Pair 9, End 13 and RawEnd 14, which gives user "bob" and text "hi". A row without the
        // double tab is kept but has no user or text.
        if (tab != std::string_view::npos) {
            THistoryRow row;
            row.Block = block;
            row.Start = start;
            row.Tab = start + tab;
            const size_t pair = line.find("\t\t", tab + 1);
            row.Pair = pair == std::string_view::npos ? THistoryRow::NoPair : start + pair;
            row.End = end;
            row.RawEnd = rawEnd;
            rows.push_back(row);
        }
        start = rawEnd;
    }
    return start;
}

std::vector<THistoryEntry> ReadLastHistoryEntries(const std::string& fileName, size_t count, size_t maxText) {
    std::vector<THistoryEntry> entries;
    if (count == 0)
        return entries;
    const int file = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return entries;
    struct stat st {};
    if (fstat(file, &st) != 0) {
        close(file);
        return entries;
    }
    // From the end backwards, a growing piece at a time, until the piece holds enough messages
    // after its first line end (the line before it may be cut) or reaches the file's start.
    constexpr int64_t firstPiece = 16 * 1024, largestPiece = 8 * 1024 * 1024;
    std::string data;
    std::vector<THistoryRow> rows;
    size_t skip = 0;
    // Pieces are 16 KiB, 64 KiB, 256 KiB, 1 MiB, 4 MiB and 16 MiB. The loop stops at the first
    // piece that reaches the file start, holds count messages or is at least 8 MiB, so at most 16
    // MiB is read.
    for (int64_t piece = firstPiece;; piece *= 4) {
        const int64_t from = std::max<int64_t>(0, st.st_size - piece);
        rows.clear();
        if (!ReadAt(file, from, st.st_size - from, data))
            break;
        skip = 0;
        // Unless the piece starts at the file start, everything up to its first line feed is
        // dropped, because that line may be cut. Row offsets are relative to the text after it,
        // which is why the same skip is applied below.
        if (from > 0) {
            const size_t lf = data.find('\n');
            skip = lf == std::string::npos ? data.size() : lf + 1;
        }
        ParseHistoryBlock(std::string_view(data).substr(skip), 0, rows);
        const auto messages = std::count_if(
            rows.begin(), rows.end(), [](const THistoryRow& r) { return r.Pair != THistoryRow::NoPair; });
        if (from == 0 || static_cast<size_t>(messages) >= count || piece >= largestPiece)
            break;
    }
    close(file);
    const std::string_view text = std::string_view(data).substr(std::min(skip, data.size()));
    // Goes newest first, counting only rows with a double tab. Each text is cut to maxText bytes,
    // and the list is then reversed back into file order.
    for (auto it = rows.rbegin(); it != rows.rend() && entries.size() < count; ++it) {
        if (it->Pair == THistoryRow::NoPair)
            continue;
        THistoryEntry e;
        e.TimeStamp = std::string(text.substr(it->Start, it->Tab - it->Start));
        e.User = std::string(text.substr(it->Tab + 1, it->Pair - it->Tab - 1));
        e.Text = std::string(text.substr(it->Pair + 2, std::min(it->End - it->Pair - 2, maxText)));
        entries.push_back(std::move(e));
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

THistoryFile::~THistoryFile() {
    Close();
}

bool THistoryFile::Open(const std::string& fileName) {
    Close();
    Clear();
    FFileName = fileName;
    FFile = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    return FFile >= 0;
}

void THistoryFile::Close() {
    if (FFile >= 0)
        close(FFile);
    FFile = -1;
}

void THistoryFile::Clear() {
    FReadPos = 0;
    // -1 means no size has been tried yet, so the next LoadNewLines reads.
    FTriedSize = -1;
    FBlocks.clear();
    FRows.clear();
}

size_t THistoryFile::LoadNewLines() {
    if (FFile < 0)
        return 0;
    struct stat st {};
    if (fstat(FFile, &st) != 0)
        return 0;
    const int64_t size = st.st_size;
    // Nothing new, or only the same unfinished line as last time.
    if (size <= FReadPos || size == FTriedSize)
        return 0;
    std::string data;
    if (!ReadAt(FFile, FReadPos, size - FReadPos, data))
        return 0;
    FTriedSize = size;
    const size_t before = FRows.size();
    // New rows get the index this block will have once it is appended below.
    const size_t complete = ParseHistoryBlock(data, static_cast<uint32_t>(FBlocks.size()), FRows);
    if (complete == 0)
        return 0;
    // Only complete lines are kept. FReadPos stops before an unfinished rest, which is read again
    // once the file grows.
    data.resize(complete);
    FBlocks.push_back(std::move(data));
    FReadPos += static_cast<int64_t>(complete);
    return FRows.size() - before;
}

std::string_view THistoryFile::TimeStamp(size_t row) const {
    const THistoryRow& r = FRows[row];
    // Row offsets are relative to their own block. A row without a double tab still has a time
    // stamp: the text before its first tab.
    return std::string_view(FBlocks[r.Block]).substr(r.Start, r.Tab - r.Start);
}

std::string_view THistoryFile::User(size_t row) const {
    const THistoryRow& r = FRows[row];
    if (r.Pair == THistoryRow::NoPair)
        return {};
    return std::string_view(FBlocks[r.Block]).substr(r.Tab + 1, r.Pair - r.Tab - 1);
}

std::string_view THistoryFile::Text(size_t row) const {
    const THistoryRow& r = FRows[row];
    if (r.Pair == THistoryRow::NoPair)
        return {};
    return std::string_view(FBlocks[r.Block]).substr(r.Pair + 2, r.End - r.Pair - 2);
}

std::string_view THistoryFile::Line(size_t row) const {
    const THistoryRow& r = FRows[row];
    return std::string_view(FBlocks[r.Block]).substr(r.Start, r.End - r.Start);
}

bool THistoryFile::RewriteWithout(const std::vector<size_t>& rows) {
    if (FFile < 0)
        return false;
    // Out-of-range and repeated row numbers are dropped and the rest are sorted. The walk below
    // then meets rows block by block in offset order, the order in which they were parsed.
    std::vector<size_t> dropped;
    for (size_t row : rows)
        if (row < FRows.size())
            dropped.push_back(row);
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());

    struct stat st {};
    if (fstat(FFile, &st) != 0)
        return false;
    std::string tail;
    // Bytes past the last loaded line, such as an unfinished line or text appended since, are read
    // now so the rewrite keeps them.
    if (st.st_size > FReadPos && !ReadAt(FFile, FReadPos, st.st_size - FReadPos, tail))
        return false;
    size_t total = tail.size();
    for (const std::string& block : FBlocks)
        total += block.size();
    std::string data;
    data.reserve(total);
    auto next = dropped.begin();
    for (uint32_t b = 0; b < FBlocks.size(); ++b) {
        const std::string_view block = FBlocks[b];
        size_t from = 0;
        // Each dropped row removes its whole line, line end included: the walk copies up to the
        // row's Start and continues from its RawEnd.
        for (; next != dropped.end() && FRows[*next].Block == b; ++next) {
            data.append(block.substr(from, FRows[*next].Start - from));
            from = FRows[*next].RawEnd;
        }
        data.append(block.substr(from));
    }
    data += tail;
    // The new file keeps the old permission bits. The handle is closed even on success, so Open
    // must be called again before LoadNewLines reads anything.
    const bool written = WriteFileAtomic(FFileName, data, st.st_mode & 0777);
    Close();
    return written;
}

namespace {
struct TWriterEntry {
    std::string FileName;
    std::function<void()> Close;
    std::function<void()> Reopen;
};
std::map<THistoryWriters::TId, TWriterEntry>& Writers() {
    static std::map<THistoryWriters::TId, TWriterEntry> writers;
    return writers;
}
} // namespace

THistoryWriters::TId THistoryWriters::Register(const std::string& fileName, std::function<void()> close,
                                               std::function<void()> reopen) {
    // Ids count up from 1 with each registration.
    static TId last = 0;
    Writers()[++last] = TWriterEntry{fileName, std::move(close), std::move(reopen)};
    return last;
}

void THistoryWriters::Unregister(TId id) {
    Writers().erase(id);
}

void THistoryWriters::ChangeFileName(TId id, const std::string& fileName) {
    const auto it = Writers().find(id);
    if (it != Writers().end())
        it->second.FileName = fileName;
}

THistoryWritersPaused::THistoryWritersPaused(const std::string& fileName) {
    // File names are matched by plain string comparison. Each matching writer's id is remembered,
    // and its Close is called when it has one.
    for (auto& [id, writer] : Writers())
        if (writer.FileName == fileName) {
            FPaused.push_back(id);
            if (writer.Close)
                writer.Close();
        }
}

THistoryWritersPaused::~THistoryWritersPaused() {
    // Reopens the remembered writers in id order, skipping any that are no longer registered.
    for (THistoryWriters::TId id : FPaused) {
        // A writer may have gone while the file was rewritten.
        const auto it = Writers().find(id);
        if (it != Writers().end() && it->second.Reopen)
            it->second.Reopen();
    }
}
