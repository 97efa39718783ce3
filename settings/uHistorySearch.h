#pragma once
// Finding text in chat history files: in the history the viewer has open, and in the history files
// of every contact in the history folder.
//
// The search text is plain text, never a pattern: it is matched as it stands, ignoring the letter
// case of the Windows-1252 letters, in a row's speaker and text. Files are only the ones the folder
// lists under the history names (regular files, no links); nothing of the search text ever becomes
// part of a path.
#include "settings/uHistoryFile.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class THistoryMatcher {
public:
    explicit THistoryMatcher(std::string_view text);
    bool Empty() const { return FFolded.empty(); }
    bool Matches(std::string_view haystack) const;
    // A row of the file matches in its speaker or its text.
    bool MatchesRow(const THistoryFile& file, size_t row) const;

private:
    std::string FFolded;
};

// The letter of a Windows-1252 byte in lower case (A-Z, the accented capitals, Š, Œ, Ž, Ÿ).
unsigned char FoldAnsiCase(unsigned char c);

// The first matching row after from, going forward (or backward), round past the end; from itself
// comes last, and a from past the rows starts at the first (or last) row. NoHistoryRow: none.
constexpr size_t NoHistoryRow = static_cast<size_t>(-1);
size_t FindHistoryRow(const THistoryFile& file, const THistoryMatcher& matcher, size_t from,
                      bool forward = true);
size_t CountHistoryRows(const THistoryFile& file, const THistoryMatcher& matcher);

// A history file of the folder with the partner it belongs to.
struct THistoryFileRef {
    int Network = 0; // 1 Colvane, 2 ICQ, 3 MSN
    std::string Ident;
    std::string FileName;
};
// The history files of the folder, sorted by network and identifier.
std::vector<THistoryFileRef> ListHistoryFiles(const std::string& folder);

struct THistoryHit {
    THistoryFileRef File;
    size_t Row = 0; // the row as the viewer of that file counts it
    std::string TimeStamp;
    std::string User;
    std::string Text;
};
// The matching rows of every history file of the folder, file by file, at most maxHits (truncated
// tells whether more would have followed). Each file is read and let go in turn.
std::vector<THistoryHit> SearchHistoryFolder(const std::string& folder, std::string_view text, size_t maxHits,
                                             bool* truncated = nullptr);
