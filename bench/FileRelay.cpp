// 6 MB through the file relay: the client's relay transfers (upload, then download into a
// temporary file that is renamed) on the local service's FTP endpoint, next to the curl program
// uploading and fetching the same file on the same endpoint, in the same run. Each round is one
// upload and one download (the service deletes a file once it was fetched).
#include "net/CvFileRelay.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cvfile;

namespace {

constexpr size_t kSize = kRelaySizeLimit;

struct TRelayBench {
    fs::path Folder;
    std::unique_ptr<TColvaneService> Service;

    TRelayBench() {
        SetServiceLogEnabled(false);
        Folder = fs::temp_directory_path() / ("cvbench-relay-" + std::to_string(getpid()));
        fs::create_directories(Folder / "service");
        std::string data(kSize, '\0');
        std::mt19937_64 rng(11);
        for (size_t i = 0; i + 8 <= kSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(Folder / "source.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(kSize));
        // curl reads the account from a netrc file, never from its command line.
        std::ofstream(Folder / "netrc")
            << "machine 127.0.0.1 login " << kRelayUser << " password " << kDefaultRelayPassword << "\n";
        fs::permissions(Folder / "netrc", fs::perms::owner_read | fs::perms::owner_write);
        Service =
            std::make_unique<TColvaneService>(TServiceOptions::OnFreePorts((Folder / "service").string()));
        std::string error;
        if (!Service->Start(error)) {
            std::fprintf(stderr, "the service did not start: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~TRelayBench() {
        Service.reset();
        fs::remove_all(Folder);
    }
    TRelayAccount Account() const {
        TRelayAccount a;
        a.Port = Service->FtpPort();
        return a;
    }
    std::string Url(const std::string& name) const {
        return "ftp://127.0.0.1:" + std::to_string(Service->FtpPort()) + "/" + name;
    }
};

TRelayBench& Bench() {
    static TRelayBench bench;
    return bench;
}

void BM_RelayClient(benchmark::State& state) {
    TRelayBench& b = Bench();
    const std::string source = (b.Folder / "source.bin").string();
    const std::string target = (b.Folder / "client.bin").string();
    const std::string name = RelayFileName(100002, 100001, "source.bin");
    for (auto _ : state) {
        TCvFileRelay relay(b.Account());
        if (relay.Upload(source, name) != TTransferResult::trComplete ||
            relay.Download(name, kSize, target, true) != TTransferResult::trComplete) {
            state.SkipWithError(relay.Error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kSize));
}

// extra: more options for curl (the client's own happy-eyeballs setting, "" for curl's defaults).
void CurlRounds(benchmark::State& state, const std::string& extra) {
    TRelayBench& b = Bench();
    const std::string netrc = (b.Folder / "netrc").string();
    const std::string source = (b.Folder / "source.bin").string();
    const std::string target = (b.Folder / "curl.bin").string();
    const std::string url = b.Url(RelayFileName(100002, 100001, "curl.bin"));
    const std::string curl = "curl -sS --fail " + extra + " --netrc-file '" + netrc + "' ";
    const std::string upload = curl + "-T '" + source + "' '" + url + "'";
    const std::string download = curl + "-o '" + target + "' '" + url + "'";
    for (auto _ : state) {
        if (std::system(upload.c_str()) != 0 || std::system(download.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kSize));
}

void BM_RelayCurlProgram(benchmark::State& state) {
    CurlRounds(state, "");
}

void BM_RelayCurlProgramNoEyeballsWait(benchmark::State& state) {
    CurlRounds(state, "--happy-eyeballs-timeout-ms 1");
}

BENCHMARK(BM_RelayClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RelayCurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RelayCurlProgramNoEyeballsWait)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
