// Reading a whole contact-list reply through TCvComStream, as the reply handler does, compared
// with one linear pass over the same text: a search for a byte that does not occur (the named
// baseline), and a plain loop over the bytes for scale.
#include "net/CvComBasic.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kMaxLine = 163840;
constexpr int kGroups = 12;
const char* const kGroupNames[] = {"GI_", "GN_", "GR_"};
const char* const kContactNames[] = {"CI_", "CS_", "AM_", "CG_", "CN_", "CC_", "CF_"};

// A contact-list reply: groups first, then as many contacts as fit in the largest line the
// server sends (contacts < 0), or exactly `contacts` whatever the length.
std::string ContactListReply(int contacts, int& contactCount) {
    TCvComStream s;
    s.WriteInteger("GroupCount", kGroups);
    for (int g = 0; g < kGroups; ++g) {
        const std::string n = std::to_string(g);
        s.WriteInteger("GI_" + n, 1000 + g);
        s.WriteString("GN_" + n, "Group " + n);
        s.WriteInteger("GR_" + n, g % 2);
    }
    std::string list;
    int count = 0;
    for (int i = 0; contacts < 0 || i < contacts; ++i) {
        const std::string n = std::to_string(i);
        TCvComStream item;
        item.WriteInteger("CI_" + n, 1000000 + i * 37);
        item.WriteInteger("CS_" + n, 1 + i % 5);
        item.WriteString("AM_" + n, i % 3 == 0 ? "bin gleich zurueck <3" : "");
        item.WriteInteger("CG_" + n, 1000 + i % kGroups);
        item.WriteString("CN_" + n, "Nick" + std::to_string(i * 7919 % 100000));
        item.WriteInteger("CC_" + n, 348154 + i);
        item.WriteInteger("CF_" + n, 255);
        if (contacts < 0 && s.Text().size() + 30 + list.size() + item.Text().size() > kMaxLine)
            break;
        list += item.Text();
        ++count;
    }
    s.WriteInteger("ConCount", count);
    contactCount = count;
    return s.Text() + list;
}

// As the reply handler reads: counts, then every value of every item, names built per item.
int64_t ReadAll(const TCvComStream& s) {
    int64_t sum = 0;
    const int groups = s.ReadInteger("GroupCount", 0);
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        sum += s.ReadInteger("GI_" + n, 0);
        sum += static_cast<int64_t>(s.ReadString("GN_" + n, "").size());
        sum += s.ReadInteger("GR_" + n, 0);
    }
    const int contacts = s.ReadInteger("ConCount", 0);
    for (int i = 0; i < contacts; ++i) {
        const std::string n = std::to_string(i);
        sum += s.ReadInteger("CI_" + n, 0);
        sum += s.ReadInteger("CS_" + n, 0);
        sum += static_cast<int64_t>(s.ReadString("AM_" + n, "").size());
        sum += s.ReadInteger("CG_" + n, 0);
        sum += static_cast<int64_t>(s.ReadString("CN_" + n, "Error while loading").size());
        sum += s.ReadInteger("CC_" + n, 0);
        sum += s.ReadInteger("CF_" + n, 0);
    }
    return sum;
}

// The same reads with every name made beforehand: the stream's own share of the cost.
struct TNames {
    std::vector<std::string> Groups, Contacts;
};

TNames MakeNames(int contacts) {
    TNames names;
    for (int g = 0; g < kGroups; ++g)
        for (const char* prefix : kGroupNames)
            names.Groups.push_back(prefix + std::to_string(g));
    for (int i = 0; i < contacts; ++i)
        for (const char* prefix : kContactNames)
            names.Contacts.push_back(prefix + std::to_string(i));
    return names;
}

int64_t ReadAllPrepared(const TCvComStream& s, const TNames& names) {
    int64_t sum = s.ReadInteger("GroupCount", 0);
    for (size_t k = 0; k < names.Groups.size(); k += 3) {
        sum += s.ReadInteger(names.Groups[k], 0);
        sum += static_cast<int64_t>(s.ReadString(names.Groups[k + 1], "").size());
        sum += s.ReadInteger(names.Groups[k + 2], 0);
    }
    sum += s.ReadInteger("ConCount", 0);
    for (size_t k = 0; k < names.Contacts.size(); k += 7) {
        sum += s.ReadInteger(names.Contacts[k], 0);
        sum += s.ReadInteger(names.Contacts[k + 1], 0);
        sum += static_cast<int64_t>(s.ReadString(names.Contacts[k + 2], "").size());
        sum += s.ReadInteger(names.Contacts[k + 3], 0);
        sum += static_cast<int64_t>(s.ReadString(names.Contacts[k + 4], "Error while loading").size());
        sum += s.ReadInteger(names.Contacts[k + 5], 0);
        sum += s.ReadInteger(names.Contacts[k + 6], 0);
    }
    return sum;
}

// Baseline: one pass over the text.
void BM_FindAbsentByte(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find('\x01'));
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["contacts"] = count;
}

// For scale: a plain loop over every byte (counting "<").
void BM_ByteLoopPass(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    for (auto _ : state) {
        size_t opens = 0;
        for (const char c : text)
            opens += c == '<';
        benchmark::DoNotOptimize(opens);
    }
}

// Copying the line into the stream, as the request parser does before any read.
void BM_SetText(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    TCvComStream s;
    for (auto _ : state) {
        s.SetText(text);
        benchmark::DoNotOptimize(s.Text().data());
    }
}

// The reply handler's work: a fresh text (index dropped), then every value in item order.
void BM_ReadAllValues(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    TCvComStream s;
    for (auto _ : state) {
        s.SetText(text);
        benchmark::DoNotOptimize(ReadAll(s));
    }
    state.counters["values"] = 2 + 3 * kGroups + 7 * count;
}

// The same with the names made beforehand.
void BM_ReadAllValuesNamesReady(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    const TNames names = MakeNames(count);
    TCvComStream s;
    for (auto _ : state) {
        s.SetText(text);
        benchmark::DoNotOptimize(ReadAllPrepared(s, names));
    }
}

// Building the index alone (one read of a name that is not there).
void BM_BuildIndex(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    TCvComStream s;
    for (auto _ : state) {
        s.SetText(text);
        benchmark::DoNotOptimize(s.ReadInteger("none", 0));
    }
}

// The reads searching the text each time, as without the index.
void BM_ReadAllValuesDirectSearch(benchmark::State& state) {
    int count = 0;
    const std::string text = ContactListReply(static_cast<int>(state.range(0)), count);
    TCvComStream s;
    s.SetIndexThreshold(SIZE_MAX);
    for (auto _ : state) {
        s.SetText(text);
        benchmark::DoNotOptimize(ReadAll(s));
    }
}

} // namespace

// -1: as many contacts as fit in 163840 bytes; 2000: two thousand contacts, whatever the length.
BENCHMARK(BM_FindAbsentByte)->Arg(-1)->Arg(2000);
BENCHMARK(BM_ByteLoopPass)->Arg(-1)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetText)->Arg(-1)->Arg(2000);
BENCHMARK(BM_BuildIndex)->Arg(-1)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllValues)->Arg(-1)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllValuesNamesReady)->Arg(-1)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAllValuesDirectSearch)->Arg(-1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
