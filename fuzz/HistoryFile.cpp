// Splits arbitrary bytes into history rows. Every row must lie inside the complete lines, in
// order, with its TABs where the line rules put them; and the bytes between rows (lines without
// a TAB) together with the rows must give back exactly the complete part, so a row delete can
// never lose or invent a byte. Reading the data in two pieces must find the same rows.
#include "settings/uHistoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {
void Check(bool ok) {
    if (!ok)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    std::vector<THistoryRow> rows;
    const size_t complete = ParseHistoryBlock(data, 0, rows);
    Check(complete <= size);
    Check(complete == 0 || data[complete - 1] == '\n');
    Check(data.substr(complete).find('\n') == std::string_view::npos);
    size_t previous = 0;
    size_t kept = 0;
    for (const THistoryRow& row : rows) {
        Check(row.Start >= previous && row.Start <= row.Tab && row.Tab < row.End && row.End < row.RawEnd);
        Check(row.RawEnd <= complete && data[row.RawEnd - 1] == '\n' && data[row.Tab] == '\t');
        Check(data.substr(row.Start, row.Tab - row.Start).find('\t') == std::string_view::npos);
        if (row.Pair != THistoryRow::NoPair)
            Check(row.Pair > row.Tab && row.Pair + 2 <= row.End && data.substr(row.Pair, 2) == "\t\t");
        // What lies between two rows holds no TAB on any line: those are the lines not shown.
        const std::string_view between = data.substr(previous, row.Start - previous);
        Check(between.find('\t') == std::string_view::npos);
        kept += row.Start - previous;
        previous = row.RawEnd;
    }
    kept += complete - previous;
    Check(data.substr(previous, complete - previous).find('\t') == std::string_view::npos);
    size_t rowBytes = 0;
    for (const THistoryRow& row : rows)
        rowBytes += row.RawEnd - row.Start;
    Check(kept + rowBytes == complete);

    // In two pieces, cut after a complete line, the same rows come out.
    if (complete > 0) {
        const size_t cut = data.substr(0, complete / 2 + 1).rfind('\n');
        if (cut != std::string_view::npos) {
            std::vector<THistoryRow> first, second;
            const size_t a = ParseHistoryBlock(data.substr(0, cut + 1), 0, first);
            const size_t b = ParseHistoryBlock(data.substr(cut + 1), 1, second);
            Check(a == cut + 1 && a + b == complete && first.size() + second.size() == rows.size());
            for (size_t i = 0; i < second.size(); ++i)
                Check(second[i].Start + a == rows[first.size() + i].Start);
        }
    }
    return 0;
}
