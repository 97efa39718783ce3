// ReplaceSmileys with every Colvane code over a 64 KB transcript text, next to one case-insensitive
// search of a single code over the same text (every occurrence found, as a replace-all would).
//   bench_Smileys
#include "chat/uChatText.h"
#include "chat/uSmilies.h"
#include "platform/TextCodec.h"

#include <benchmark/benchmark.h>

namespace {

// Chat-like text with every Colvane code (and the ten extra ones) in it, about 64 KB.
std::string SampleText() {
    const TSmilieList& table = SmilieTable(SmileyNetworkColvane);
    std::string text;
    int i = 0;
    while (text.size() < 64 * 1024) {
        text += "Well, that is what I meant &lt;3 yes: ";
        text += table.GetItem(i % table.Count())->Code;
        if (i % 9 == 0)
            text += " :c" + std::to_string(i % 10 + 1) + ": ";
        text += " see <a href=\"http://x.de/:smile:\">http://x.de/:smile:</a> and then some more words. ";
        ++i;
    }
    return text;
}

void BM_ReplaceSmileysColvane(benchmark::State& state) {
    const std::string text = SampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceSmileys(text, SmileyNetworkColvane, "/home/user/Smilies/"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReplaceSmileysColvane)->Unit(benchmark::kMicrosecond);

void BM_SearchOneCodeNoCase(benchmark::State& state) {
    const std::string text = SampleText();
    for (auto _ : state) {
        size_t hits = 0;
        for (size_t pos = FindNoCase(text, ":smile:"); pos != std::string::npos;
             pos = FindNoCase(text, ":smile:", pos + 1))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SearchOneCodeNoCase)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
