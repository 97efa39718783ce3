// History files the size a long-time user has: the search over every contact's history (the
// viewer waits for it) and the last messages a chat shows when it opens (read from the file's
// end, so a long history must cost no more than a short one).
#include "settings/uHistoryFile.h"
#include "settings/uHistorySearch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// 40 contacts with 50,000 messages each (about 150 MB in all), made once for the whole run.
class THistoryFolder {
public:
    static THistoryFolder& Instance() {
        static THistoryFolder folder;
        return folder;
    }
    ~THistoryFolder() { std::filesystem::remove_all(Path); }
    std::string Path;
    uint64_t Bytes = 0;

private:
    THistoryFolder() {
        char tmpl[] = "/tmp/cvbench-history.XXXXXX";
        Path = std::string(mkdtemp(tmpl)) + "/";
        for (int contact = 0; contact < 40; ++contact) {
            std::ofstream out(Path + "history_" + std::to_string(100000 + contact) + ".txt",
                              std::ios::binary);
            std::string line;
            for (int i = 0; i < 50000; ++i) {
                line = "12.12.2026 19:02:11\t" + std::string(i % 2 ? "Alice" : "Bob") +
                       "\t\tMessage number " + std::to_string(i) +
                       " about the weather, the game last night and what to cook for dinner\r\n";
                out << line;
                Bytes += line.size();
            }
        }
    }
};

void BM_SearchEveryHistory(benchmark::State& state) {
    THistoryFolder& folder = THistoryFolder::Instance();
    for (auto _ : state) {
        bool truncated = false;
        // Found nowhere: every byte of every file is looked at.
        benchmark::DoNotOptimize(SearchHistoryFolder(folder.Path, "Pancakes", 1000, &truncated));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.Bytes));
}
BENCHMARK(BM_SearchEveryHistory)->Unit(benchmark::kMillisecond);

void BM_LastMessagesOfALongHistory(benchmark::State& state) {
    const std::string file = THistoryFolder::Instance().Path + "history_100000.txt";
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadLastHistoryEntries(file, 10, THistoryFile::ShownTextLength));
}
BENCHMARK(BM_LastMessagesOfALongHistory)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
