// 100 MB over a direct data connection (sender listens, receiver connects, blocks of 20480 bytes,
// written to a temporary file and renamed) next to a raw loopback TCP copy of the same bytes
// from the same file into a file, in the same run.
#include "net/CvFileTransfer.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cvfile;

namespace {

constexpr size_t kSize = 100 * 1024 * 1024;

const fs::path& Folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("cvbench-ft-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::string data(kSize, '\0');
        std::mt19937_64 rng(7);
        for (size_t i = 0; i + 8 <= kSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(d / "source.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(kSize));
        return d;
    }();
    return dir;
}

void BM_RawLoopbackCopy(benchmark::State& state) {
    const std::string source = (Folder() / "source.bin").string();
    const std::string target = (Folder() / "raw.bin").string();
    for (auto _ : state) {
        TTcpListener listener;
        listener.Start(
            0,
            [&](TTcpClient& c) {
                const int fd = open(source.c_str(), O_RDONLY);
                std::vector<char> buf(1 << 16);
                ssize_t n;
                while ((n = read(fd, buf.data(), buf.size())) > 0)
                    c.Write(buf.data(), static_cast<size_t>(n));
                close(fd);
            },
            "127.0.0.1");
        TTcpClient c;
        c.Connect("127.0.0.1", listener.Port(), 5000);
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> buf(1 << 16);
        size_t got = 0;
        while (got < kSize) {
            const size_t n = std::min(buf.size(), kSize - got);
            if (c.ReadExact(buf.data(), n, 10000) != TReadResult::rrLine)
                break;
            benchmark::DoNotOptimize(write(out, buf.data(), n));
            got += n;
        }
        fsync(out);
        close(out);
        listener.Stop();
        fs::remove(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_FileTransferDirect(benchmark::State& state) {
    const std::string source = (Folder() / "source.bin").string();
    const std::string target = (Folder() / "received.bin").string();
    for (auto _ : state) {
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        sender.SetSource(source);
        sender.SetPartnerAddresses({"127.0.0.1"});
        sender.Listen(0, "127.0.0.1");
        auto sent = std::async(std::launch::async, [&] { return sender.RunListening(10000); });
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        receiver.SetTarget(target, kSize, true);
        if (receiver.RunConnecting("127.0.0.1", sender.ListenPort(), 5000) != TTransferResult::trComplete)
            state.SkipWithError("transfer failed");
        sent.get();
        fs::remove(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_RawLoopbackCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileTransferDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
