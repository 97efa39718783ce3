// The messenger from process start: the time until the window is first painted (the login panel)
// and the resident memory once logged in against the local service, beside the same figures for
// a bare Qt Widgets window that shows one label (the baseline). Each iteration is a new process.
//   bench_Startup --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
// The platform is the one QT_QPA_PLATFORM names (run it under xvfb-run for a real X server).
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "support/LocalService.h"
#include "tools/DemoSetup.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct TProbeRun {
    double VisibleSeconds = -1;
    long ResidentKb = -1;
};

// Runs the probe and reads its two lines.
TProbeRun RunProbe(const char* mode, const std::string& dataHome) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        execl(PROBE_PATH, PROBE_PATH, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    TProbeRun run;
    std::string pending;
    const auto deadline = start + std::chrono::seconds(40);
    while (run.ResidentKb < 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (line == "VISIBLE")
                run.VisibleSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            else if (line.rfind("RSS ", 0) == 0)
                run.ResidentKb = std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    return run;
}

// One service and one data folder for all runs: the messenger logs in as the demo user.
struct TSetup {
    TLocalService Service;
    std::string DataHome;
    bool Ready = false;

    TSetup() {
        char templ[] = "/tmp/colvane-bench-XXXXXX";
        if (!mkdtemp(templ) || !Service.Running() || !Service.AddAccount(100017, "alice-demo", "Alice"))
            return;
        DataHome = std::string(templ) + "/";
        setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
        std::string error;
        Ready = PrepareDemoDataFolder(100017, "alice-demo", "Alice", error) &&
                WriteFileAtomic(AppDataFolder() + "service.conf",
                                "directory.primary = 127.0.0.1:" + std::to_string(Service.DirectoryPort()) +
                                    "\n");
        unsetenv("XDG_DATA_HOME");
        // The first start fills the language file; the measured starts are the later ones.
        if (Ready)
            Ready = RunProbe("colvane", DataHome).ResidentKb > 0;
    }
    ~TSetup() {
        if (!DataHome.empty())
            std::system(("rm -rf '" + DataHome + "'").c_str());
    }
};

TSetup& Setup() {
    static TSetup setup;
    return setup;
}

void BM_StartToVisibleWindow(benchmark::State& state, const char* mode) {
    if (!Setup().Ready) {
        state.SkipWithError("the local service or the data folder could not be prepared");
        return;
    }
    long rss = 0;
    for (auto _ : state) {
        const TProbeRun run = RunProbe(mode, Setup().DataHome);
        if (run.VisibleSeconds < 0 || run.ResidentKb < 0) {
            state.SkipWithError("the probe did not report");
            return;
        }
        state.SetIterationTime(run.VisibleSeconds);
        rss = run.ResidentKb;
    }
    // Resident memory: the bare window once painted, the messenger once logged in.
    state.counters["rss_kB"] = benchmark::Counter(static_cast<double>(rss));
}

BENCHMARK_CAPTURE(BM_StartToVisibleWindow, bare_label_window, "bare")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToVisibleWindow, colvane_login_panel, "colvane")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
