// How long the messenger window's event loop is blocked while a login runs: a timer ticks every
// 5 ms on the window's thread and the longest gap between two ticks is the figure (max_block_ms).
//   BM_LoginDeadServer       the directory server never accepts: the login waits out its 6.5 s
//                            connect time-out and fails (the window logs in on its worker)
//   BM_LoginDeadServerInline the same login run by the blocking Login() on the window's thread, whose
//                            waits process the window's events in short steps (the anti-freeze)
//   BM_LoginDeadServerBefore the blocking Login() without the anti-freeze: how the window logged
//                            in before (the baseline)
//   BM_LoginToOnlineDisplay  a login against the local service up to the online display
// Goal: max_block_ms below 50 while a login waits for a dead server.
//   QT_QPA_PLATFORM=offscreen bench_LoginFreeze --benchmark_repetitions=3
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "platform/TcpListener.h"
#include "shell/f_Main.h"
#include "shell/uDesktop.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kUser = 100017;
constexpr const char* kPassword = "alice-demo";

// A loopback port whose accept queue is full: further connects get no answer at all.
class TDeadServer {
public:
    TDeadServer() {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(FListen, 0);
        socklen_t len = sizeof addr;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        // Fill the queue; these are never accepted.
        for (int i = 0; i < 4; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            FFillers.push_back(fd);
        }
        usleep(100000);
    }
    ~TDeadServer() {
        for (int fd : FFillers)
            close(fd);
        close(FListen);
    }
    uint16_t Port() const { return FPort; }

private:
    int FListen = -1;
    uint16_t FPort = 0;
    std::vector<int> FFillers;
};

struct TLoopProbe {
    qint64 LongestGap = 0;
    QElapsedTimer SinceTick;
    QTimer Timer;
    TLoopProbe() {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout,
                         [this] { LongestGap = std::max(LongestGap, SinceTick.restart()); });
    }
    void Start() {
        LongestGap = 0;
        SinceTick.start();
        Timer.start();
    }
    void Stop() {
        LongestGap = std::max(LongestGap, SinceTick.elapsed());
        Timer.stop();
    }
};

void PrepareHome(const std::string& home, uint16_t directoryPort, uint16_t webPort) {
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    SetAppDataFolder("");
    ForceDirectories(AppDataFolder());
    WriteFileAtomic(AppDataFolder() + "service.conf",
                    "directory.primary = 127.0.0.1:" + std::to_string(directoryPort) +
                        "\ndirectory.secondary =\nweb.base = http://127.0.0.1:" + std::to_string(webPort) +
                        "\n");
}

std::string TempHome() {
    char templ[] = "/tmp/colvane-bench-XXXXXX";
    return mkdtemp(templ) ? std::string(templ) + "/" : std::string();
}

// One login from the login panel; returns the seconds until done() and notes the longest block.
double RunLogin(benchmark::State& state, TfrmMain& window, bool inline_, const std::function<bool()>& done,
                TLoopProbe& probe) {
    window.ed_CvNr->setText(QString::number(kUser));
    window.ed_Pwd->setText(QString::fromLatin1(kPassword));
    QElapsedTimer clock;
    clock.start();
    probe.Start();
    if (inline_) {
        QTimer::singleShot(0, &window, [&window] {
            window.ShowBusy();
            window.CvClient().Login();
        });
    } else {
        window.cmd_Login->click();
    }
    if (!ProcessMessagesUntil(done, 60000, 1))
        state.SkipWithError("the login did not end");
    probe.Stop();
    return clock.elapsed() / 1000.0;
}

void DeadServerLogin(benchmark::State& state, bool inline_, bool antiFreeze = true) {
    TDeadServer dead;
    const std::string home = TempHome();
    PrepareHome(home, dead.Port(), 1);
    SetModalErrorHandler([](QWidget*, const QString&, const QString&) {});
    TLoopProbe probe;
    double worst = 0, seconds = 0;
    for (auto _ : state) {
        auto window = std::make_unique<TfrmMain>();
        window->show();
        window->CvClient().SetConnectTimeout(TCvClient::DeclaredConnectTimeout);
        if (!antiFreeze)
            UninstallWindowAntiFreeze();
        seconds = RunLogin(
            state, *window, inline_, [&] { return !window->lab_ErrMsg->isHidden(); }, probe);
        worst = std::max<double>(worst, static_cast<double>(probe.LongestGap));
        window.reset();
    }
    state.counters["max_block_ms"] = worst;
    state.counters["login_wait_s"] = seconds;
    std::system(("rm -rf '" + home + "'").c_str());
}

void BM_LoginDeadServer(benchmark::State& state) {
    DeadServerLogin(state, false);
}
void BM_LoginDeadServerInline(benchmark::State& state) {
    DeadServerLogin(state, true);
}
void BM_LoginDeadServerBefore(benchmark::State& state) {
    DeadServerLogin(state, true, false);
}

void BM_LoginToOnlineDisplay(benchmark::State& state) {
    TLocalService service;
    service.AddAccount(kUser, kPassword, "Alice");
    const std::string home = TempHome();
    PrepareHome(home, service.DirectoryPort(), service.WebPort());
    TLoopProbe probe;
    double worst = 0, seconds = 0;
    for (auto _ : state) {
        auto window = std::make_unique<TfrmMain>();
        window->show();
        TfrmMain* w = window.get();
        seconds = RunLogin(
            state, *window, false, [w] { return w->CvClient().IsConnected() && w->pan_Login->isHidden(); },
            probe);
        worst = std::max<double>(worst, static_cast<double>(probe.LongestGap));
        window->close();
        window.reset();
    }
    state.counters["max_block_ms"] = worst;
    state.counters["login_s"] = seconds;
    std::system(("rm -rf '" + home + "'").c_str());
}

BENCHMARK(BM_LoginDeadServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LoginDeadServerInline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LoginDeadServerBefore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LoginToOnlineDisplay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TQtUiThread ui;
    TUiThread::Install(&ui);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TUiThread::Install(nullptr);
    return 0;
}
