// The reply handler on a contact list of 2000 contacts in 30 groups, from the received line to the
// last OnReceiveContact, and the 59-second status poll for the same list; next to one linear pass
// over the same line as the baseline (a search for a byte that does not occur, and a plain loop
// over the bytes counting "<").
#include "net/CvClient.h"
#include "net/CvComRequest.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kGroups = 30;
constexpr int kContacts = 2000;

std::string ContactListLine() {
    TCvComRequest r;
    r.SetRequestType(TRequestType::ContactList);
    TCvComStream& s = r.Stream();
    s.WriteInteger("GroupCount", kGroups);
    for (int g = 0; g < kGroups; ++g) {
        const std::string n = std::to_string(g);
        s.WriteInteger("GI_" + n, 1000 + g);
        s.WriteString("GN_" + n, "Group " + n);
        s.WriteInteger("GR_" + n, g == 0 ? 1 : 0);
    }
    s.WriteInteger("ConCount", kContacts);
    for (int i = 0; i < kContacts; ++i) {
        const std::string n = std::to_string(i);
        s.WriteInteger("CI_" + n, 1000000 + i * 37);
        s.WriteInteger("CS_" + n, i % 3 == 0 ? 1 + i % 5 : 0);
        s.WriteString("AM_" + n, i % 3 == 0 ? "bin gleich zurueck <3" : "");
        s.WriteInteger("CG_" + n, 1000 + i % kGroups);
        s.WriteString("CN_" + n, "Nick" + std::to_string(i * 7919 % 100000));
        s.WriteInteger("CC_" + n, 348154 + i);
        s.WriteString("CF_" + n, "11111000");
    }
    return r.ToText();
}

// The poll's answer: every third contact online, as in the list above.
std::string StatusPollLine() {
    TCvComRequest r;
    r.SetRequestType(TRequestType::StatusPoll);
    TCvComStream items;
    int count = 0;
    for (int i = 0; i < kContacts; i += 3) {
        const std::string n = std::to_string(count++);
        items.WriteInteger("UI_" + n, 1000000 + i * 37);
        items.WriteInteger("OS_" + n, 1 + i % 5);
        items.WriteString("AM_" + n, "bin gleich zurueck <3");
    }
    r.Stream().WriteInteger("COUNT", count);
    return r.ToText() + items.Text();
}

void BM_BaselineFindAbsentByte(benchmark::State& state) {
    const std::string line = ContactListLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(line.find('\x01'));
    state.counters["bytes"] = static_cast<double>(line.size());
}

void BM_BaselineByteLoop(benchmark::State& state) {
    const std::string line = ContactListLine();
    for (auto _ : state) {
        size_t opens = 0;
        for (const char c : line)
            opens += c == '<';
        benchmark::DoNotOptimize(opens);
    }
}

// From the line as the reading thread hands it over to the last OnReceiveContact.
void BM_HandleContactList(benchmark::State& state) {
    const std::string line = ContactListLine();
    TCvClient client;
    int received = 0;
    client.OnReceiveContact = [&received](TCvContact&) { ++received; };
    for (auto _ : state)
        client.HandleServerRecord(line);
    if (received != kContacts * static_cast<int>(state.iterations()))
        state.SkipWithError("not every contact arrived");
    state.counters["contacts"] = kContacts;
}

// The poll's answer for the same list, in the steady state (no status changed).
void BM_HandleStatusPoll(benchmark::State& state) {
    TCvClient client;
    client.HandleServerRecord(ContactListLine());
    const std::string poll = StatusPollLine();
    client.HandleServerRecord(poll);
    int events = 0;
    client.OnContactOffline = [&events](TCvContact&) { ++events; };
    client.OnContactOnline = [&events](TCvContact&) { ++events; };
    for (auto _ : state)
        client.HandleServerRecord(poll);
    if (events != 0)
        state.SkipWithError("the steady poll changed a status");
    state.counters["bytes"] = static_cast<double>(poll.size());
}

} // namespace

BENCHMARK(BM_BaselineFindAbsentByte)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineByteLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleContactList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleStatusPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
