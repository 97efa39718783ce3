#include "settings/uHistorySearch.h"

#include "platform/FileUtil.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <tuple>

namespace {

const std::array<unsigned char, 256>& FoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = static_cast<unsigned char>(c);
        for (int c = 'A'; c <= 'Z'; ++c)
            t[size_t(c)] = static_cast<unsigned char>(c + 32);
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7) // the multiplication sign has no small letter
                t[size_t(c)] = static_cast<unsigned char>(c + 32);
        t[0x8A] = 0x9A; // Š
        t[0x8C] = 0x9C; // Œ
        t[0x8E] = 0x9E; // Ž
        t[0x9F] = 0xFF; // Ÿ
        return t;
    }();
    return table;
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The partner of a history file name, as HistoryFilePath makes it; false for any other name.
bool ParseHistoryName(std::string_view name, int& network, std::string& ident) {
    if (!EndsWith(name, ".txt"))
        return false;
    const std::string_view stem = name.substr(0, name.size() - 4);
    struct TPrefix {
        std::string_view Text;
        int Network;
    };
    // The foreign prefixes first: they begin with the Colvane one.
    for (const TPrefix& p :
         {TPrefix{"history_icq_", 2}, TPrefix{"history_msn_", 3}, TPrefix{"history_", 1}}) {
        if (stem.substr(0, p.Text.size()) != p.Text)
            continue;
        const std::string_view rest = stem.substr(p.Text.size());
        if (rest.empty())
            return false;
        if (p.Network == 1 &&
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        network = p.Network;
        ident = std::string(rest);
        return true;
    }
    return false;
}

} // namespace

unsigned char FoldAnsiCase(unsigned char c) {
    return FoldTable()[c];
}

THistoryMatcher::THistoryMatcher(std::string_view text) {
    FFolded.reserve(text.size());
    for (unsigned char c : text)
        FFolded += static_cast<char>(FoldAnsiCase(c));
}

bool THistoryMatcher::Matches(std::string_view haystack) const {
    if (FFolded.empty() || haystack.size() < FFolded.size())
        return false;
    const auto& fold = FoldTable();
    const auto same = [&fold](char a, char b) {
        return fold[static_cast<unsigned char>(a)] == static_cast<unsigned char>(b);
    };
    return std::search(haystack.begin(), haystack.end(), FFolded.begin(), FFolded.end(), same) !=
           haystack.end();
}

bool THistoryMatcher::MatchesRow(const THistoryFile& file, size_t row) const {
    return Matches(file.Text(row)) || Matches(file.User(row));
}

size_t FindHistoryRow(const THistoryFile& file, const THistoryMatcher& matcher, size_t from, bool forward) {
    const size_t count = file.RowCount();
    if (count == 0 || matcher.Empty())
        return NoHistoryRow;
    const size_t start = from < count ? from : (forward ? count - 1 : 0);
    for (size_t step = 1; step <= count; ++step) {
        const size_t row = forward ? (start + step) % count : (start + count - step % count) % count;
        if (matcher.MatchesRow(file, row))
            return row;
    }
    return NoHistoryRow;
}

size_t CountHistoryRows(const THistoryFile& file, const THistoryMatcher& matcher) {
    size_t n = 0;
    if (!matcher.Empty())
        for (size_t row = 0; row < file.RowCount(); ++row)
            n += matcher.MatchesRow(file, row);
    return n;
}

std::vector<THistoryFileRef> ListHistoryFiles(const std::string& folder) {
    std::vector<THistoryFileRef> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    const std::string base = IncludeTrailingPathDelimiter(folder);
    while (const dirent* entry = readdir(dir)) {
        THistoryFileRef ref;
        if (!ParseHistoryName(entry->d_name, ref.Network, ref.Ident))
            continue;
        ref.FileName = base + entry->d_name;
        struct stat st {};
        // Only files the chats wrote: a link could lead anywhere.
        if (lstat(ref.FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.push_back(std::move(ref));
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const THistoryFileRef& a, const THistoryFileRef& b) {
        return std::tie(a.Network, a.Ident) < std::tie(b.Network, b.Ident);
    });
    return files;
}

std::vector<THistoryHit> SearchHistoryFolder(const std::string& folder, std::string_view text, size_t maxHits,
                                             bool* truncated) {
    std::vector<THistoryHit> hits;
    if (truncated)
        *truncated = false;
    const THistoryMatcher matcher(text);
    if (matcher.Empty())
        return hits;
    for (const THistoryFileRef& ref : ListHistoryFiles(folder)) {
        THistoryFile file;
        if (!file.Open(ref.FileName))
            continue;
        file.LoadNewLines();
        for (size_t row = 0; row < file.RowCount(); ++row) {
            if (!matcher.MatchesRow(file, row))
                continue;
            if (hits.size() == maxHits) {
                if (truncated)
                    *truncated = true;
                return hits;
            }
            THistoryHit hit;
            hit.File = ref;
            hit.Row = row;
            hit.TimeStamp = std::string(file.TimeStamp(row));
            hit.User = std::string(file.User(row));
            hit.Text = std::string(file.Text(row).substr(0, THistoryFile::ShownTextLength));
            hits.push_back(std::move(hit));
        }
    }
    return hits;
}
