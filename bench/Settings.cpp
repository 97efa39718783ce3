// Loading and saving the settings file with 50 accounts and the buddy store with 5000 contacts
// in 100 groups, next to reading the same bytes from disk.
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "settings/uBuddyListExtended.h"
#include "settings/uSettings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int32_t kUser = 100000;

// A data folder of its own, with both files written once.
class TBenchFolder {
public:
    TBenchFolder() {
        char tmpl[] = "/tmp/cvbench.XXXXXX";
        FPath = std::string(mkdtemp(tmpl)) + "/";
        SetAppDataFolder(FPath);
        WriteSettings();
        WriteStore();
    }
    ~TBenchFolder() {
        SetAppDataFolder("");
        std::filesystem::remove_all(FPath);
    }

private:
    static void WriteSettings() {
        TSettings s;
        s.Common().ProxyHost = "proxy.example.net";
        s.Common().ProxyPassword = "proxy secret";
        for (int i = 0; i < 50; ++i) {
            TAccount* a = s.Accounts().Items(s.Accounts().Add(std::make_unique<TAccount>()));
            a->AssignID(kUser + i);
            a->Nickname = "Utilisateur n\xB0" + std::to_string(i);
            a->Password = "password" + std::to_string(i);
            a->FirstName = "Fran\xE7oise";
            a->LastName = "M\xFCller";
            a->Street = "Hauptstra\xDF"
                        "e " +
                        std::to_string(i);
            a->City = "K\xF6ln";
            a->ProfileText = {"Bonjour \xE0 tous", "I like <b>chess</b> & music", "Line three"};
            a->LastStatusMsg = "Back soon\r\nreally";
            a->CallInSound = "C:\\Sounds\\ring.wav";
            a->ChatInSound = "C:\\Sounds\\in.wav";
            a->MyFont.Name = "Arial";
            a->MsnData.Ident = "user" + std::to_string(i) + "@example.com";
            a->MsnData.Password = "msn";
            a->DaAccounts = {{1, "Admiral", "pw1"}, {2, "Captain", "pw2"}};
        }
        s.Save();
    }

    static void WriteStore() {
        TBuddyListExtended store;
        store.Load(kUser);
        for (int g = 0; g < 100; ++g) {
            TExtContactGroup* group = store.Groups().Add(std::make_unique<TExtContactGroup>());
            group->GroupNumber = store.Groups().NextGroupNumber();
            group->Name = "Group " + std::to_string(g);
            group->AddMember(1, std::to_string(g));
            group->AddMember(3, "{msn-" + std::to_string(g) + "}");
            for (int c = 0; c < 50; ++c) {
                const int n = g * 50 + c;
                const uint8_t type = static_cast<uint8_t>(1 + n % 3);
                auto contact = std::make_unique<TExtContact>(type, type == 3 ? "buddy" + std::to_string(n) +
                                                                                   "@example.com"
                                                                             : std::to_string(200000 + n));
                contact->GroupNumber = group->GroupNumber;
                contact->DisplayName = u"Buddy " + AnsiToWide(std::to_string(n));
                contact->History = n % 2 == 0;
                if (n % 10 == 0) {
                    contact->UserFont = std::make_unique<TChatFont>(true);
                    contact->Background = std::make_unique<TChatBackground>();
                    contact->Background->ImageFile = "sky.jpg";
                }
                if (n % 4 == 0) {
                    contact->AvatarFile = "avatar_" + std::to_string(n) + ".jpg";
                    contact->AvatarChecksum = "0123456789abcdef";
                }
                store.Contacts().Add(std::move(contact));
            }
        }
        store.Save();
    }

    std::string FPath;
};

TBenchFolder& Folder() {
    static TBenchFolder folder;
    return folder;
}

void BM_Settings_ReadBytes(benchmark::State& state) {
    Folder();
    std::string data;
    for (auto _ : state) {
        ReadWholeFile(TSettings::FileName(), data);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Settings_Load(benchmark::State& state) {
    Folder();
    TSettings s;
    for (auto _ : state) {
        bool ok = s.Load();
        benchmark::DoNotOptimize(ok);
    }
    state.counters["accounts"] = s.Accounts().Count();
}

void BM_Settings_Save(benchmark::State& state) {
    Folder();
    TSettings s;
    s.Load();
    for (auto _ : state) {
        bool ok = s.Save();
        benchmark::DoNotOptimize(ok);
    }
}

void BM_Settings_SaveToText(benchmark::State& state) {
    Folder();
    TSettings s;
    s.Load();
    for (auto _ : state) {
        std::string text = s.SaveToText();
        benchmark::DoNotOptimize(text);
    }
}

void BM_BuddyStore_ReadBytes(benchmark::State& state) {
    Folder();
    std::string data;
    for (auto _ : state) {
        ReadWholeFile(TBuddyListExtended::FileName(), data);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_BuddyStore_Load(benchmark::State& state) {
    Folder();
    TBuddyListExtended store;
    for (auto _ : state)
        store.Load(kUser);
    state.counters["contacts"] = store.Contacts().Count();
}

void BM_BuddyStore_Save(benchmark::State& state) {
    Folder();
    TBuddyListExtended store;
    store.Load(kUser);
    for (auto _ : state) {
        bool ok = store.Save();
        benchmark::DoNotOptimize(ok);
    }
}

#define CV_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)
CV_BENCH(BM_Settings_ReadBytes);
CV_BENCH(BM_Settings_Load);
CV_BENCH(BM_Settings_Save);
CV_BENCH(BM_Settings_SaveToText);
CV_BENCH(BM_BuddyStore_ReadBytes);
CV_BENCH(BM_BuddyStore_Load);
CV_BENCH(BM_BuddyStore_Save);

} // namespace

BENCHMARK_MAIN();
