// 6 MB through the file relay: the client's relay transfers (upload, then download into a
// temporary file that is renamed) on the service's FTP relay, next to the curl program uploading
// and fetching the same file on the same relay, in the same run. Each round is one upload by the
// sender and one download by the receiver (the relay deletes a file once it was fetched); each
// logs in with its session's relay login, here "pw" and its number.
#include "net/CvFileRelay.h"
#include "server/EventLoop.h"
#include "server/FtpRelay.h"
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
constexpr uint32_t kSender = 100002;
constexpr uint32_t kReceiver = 100001;

struct TRelayBench {
    fs::path Folder;
    TEventLoop Loop{1, 1};
    std::unique_ptr<TFtpRelay> Relay;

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
        for (const uint32_t number : {kSender, kReceiver}) {
            const fs::path netrc = Netrc(number);
            std::ofstream(netrc) << "machine 127.0.0.1 login " << number << " password pw" << number << "\n";
            fs::permissions(netrc, fs::perms::owner_read | fs::perms::owner_write);
        }
        TFtpRelayOptions options;
        options.Folder = (Folder / "service" / "relay").string();
        options.SessionPassword = [](uint32_t number) { return "pw" + std::to_string(number); };
        Relay = std::make_unique<TFtpRelay>(std::move(options));
        std::string error;
        if (!Relay->Listen(Loop, "127.0.0.1", 0, error)) {
            std::fprintf(stderr, "the relay did not start: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~TRelayBench() {
        Relay->Stop();
        Loop.Stop();
        Relay->ReleaseListener();
        Relay.reset();
        fs::remove_all(Folder);
    }
    fs::path Netrc(uint32_t number) const { return Folder / ("netrc" + std::to_string(number)); }
    TRelayAccount Account(uint32_t number) const {
        TRelayAccount a;
        a.Port = Relay->Port();
        a.User = std::to_string(number);
        a.Password = "pw" + a.User;
        return a;
    }
    std::string Url(const std::string& name) const {
        return "ftp://127.0.0.1:" + std::to_string(Relay->Port()) + "/" + name;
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
    const std::string name = RelayFileName(kSender, kReceiver, "source.bin");
    for (auto _ : state) {
        TCvFileRelay sender(b.Account(kSender));
        TCvFileRelay receiver(b.Account(kReceiver));
        if (sender.Upload(source, name) != TTransferResult::trComplete) {
            state.SkipWithError(sender.Error().c_str());
            break;
        }
        if (receiver.Download(name, kSize, target, true) != TTransferResult::trComplete) {
            state.SkipWithError(receiver.Error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kSize));
}

// extra: more options for curl (the client's own happy-eyeballs setting, "" for curl's defaults).
void CurlRounds(benchmark::State& state, const std::string& extra) {
    TRelayBench& b = Bench();
    const std::string source = (b.Folder / "source.bin").string();
    const std::string target = (b.Folder / "curl.bin").string();
    const std::string url = b.Url(RelayFileName(kSender, kReceiver, "curl.bin"));
    const auto curl = [&](uint32_t number) {
        return "curl -sS --fail " + extra + " --netrc-file '" + b.Netrc(number).string() + "' ";
    };
    const std::string upload = curl(kSender) + "-T '" + source + "' '" + url + "'";
    const std::string download = curl(kReceiver) + "-o '" + target + "' '" + url + "'";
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
