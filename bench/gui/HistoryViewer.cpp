// The history viewer on a history of 100,000 lines:
//   BM_History_ReadFile        reading the whole file from the page cache (the baseline);
//   BM_History_Open            OpenHistory on the open viewer: the file read from its start into the
//                              list (goal: below 10 times the baseline);
//   BM_History_AppendOneLine   the reload of one line appended to the file while that history is
//                              shown (goal: below 1/1000 of BM_History_Open).
#include "chat/f_ViewHistory.h"
#include "platform/FileUtil.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int Lines = 100000;

std::string Line(int i) {
    static const char* const texts[] = {"hi, how are you?", "fine, thanks :-) and you?",
                                        "see you tomorrow at the station, at eight o'clock",
                                        "<a href=\"http://example.com/\">http://example.com/</a>"};
    return "13.12.2026 10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 50) + "\t" +
           (i % 2 ? "Anna" : "Max") + "\t\t" + texts[i % 4] + " #" + std::to_string(i) + "\r\n";
}

struct THistory {
    THistory() {
        char name[] = "/tmp/cvbench-history.XXXXXX";
        Folder = std::string(mkdtemp(name)) + "/";
        File = HistoryFilePath(Folder, 1, "4711");
        std::string data;
        for (int i = 0; i < Lines; ++i)
            data += Line(i);
        WriteFileAtomic(File, data);
        std::string warm;
        ReadWholeFile(File, warm); // into the page cache
    }
    ~THistory() { std::filesystem::remove_all(Folder); }
    std::string Folder;
    std::string File;
};

THistory& History() {
    static THistory history;
    return history;
}

void BM_History_ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        std::string data;
        ReadWholeFile(History().File, data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(History().File)));
}
BENCHMARK(BM_History_ReadFile)->Unit(benchmark::kMillisecond);

void BM_History_Open(benchmark::State& state) {
    TfrmViewHistory viewer;
    viewer.SetOwnName("Max");
    for (auto _ : state) {
        viewer.OpenHistory("4711", "Anna", History().File, 1);
        benchmark::DoNotOptimize(viewer.History().RowCount());
    }
    state.counters["rows"] = static_cast<double>(viewer.History().RowCount());
}
BENCHMARK(BM_History_Open)->Unit(benchmark::kMillisecond);

void BM_History_AppendOneLine(benchmark::State& state) {
    // A copy, so the other benchmarks keep their 100,000 lines.
    const std::string file = History().Folder + "history_4712.txt";
    std::filesystem::copy_file(History().File, file, std::filesystem::copy_options::overwrite_existing);
    TfrmViewHistory viewer;
    viewer.OpenHistory("4712", "Anna", file, 1);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    int i = 0;
    for (auto _ : state) {
        out << Line(i++);
        out.flush();
        const auto start = std::chrono::steady_clock::now();
        viewer.LoadNewLines(true);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["rows"] = static_cast<double>(viewer.History().RowCount());
}
BENCHMARK(BM_History_AppendOneLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
