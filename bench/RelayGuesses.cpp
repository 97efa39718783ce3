// Password guesses the file relay answers from one address: an attacker reconnects as fast as it
// can and tries a password for one number on every try a connection allows. The first guesses
// (until the first refusal) are counted apart; the figure is the guesses the relay actually
// checked per minute after them. The relay with its defaults, next to the same relay with the
// throttle across connections switched off (only the per-connection limit, as the relay had it).
//
//   bench_RelayGuesses [SECONDS]   (default 60: the window after the first refusal; the run
//                                  without the throttle is measured for at most 5 s)
#include "platform/TcpClient.h"
#include "server/EventLoop.h"
#include "server/FtpRelay.h"
#include "server/ServiceLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using TSteady = std::chrono::steady_clock;

namespace {

struct TGuessCount {
    long First = 0;   // guesses checked until the first refusal
    long Checked = 0; // guesses checked in the window after it
    long Refused = 0; // tries refused unchecked in the window
    double FirstSeconds = 0;
};

// One login try on an open connection: 1 checked and wrong, 0 refused unchecked, -1 closed.
int Guess(TTcpClient& c, long n) {
    std::string answer;
    if (!c.WriteLine("USER 100001") || c.ReadLine(answer, 5000, 4096) != TReadResult::rrLine ||
        !answer.starts_with("331") || !c.WriteLine("PASS guess" + std::to_string(n)) ||
        c.ReadLine(answer, 5000, 4096) != TReadResult::rrLine)
        return -1;
    if (answer.starts_with("530 Too many"))
        return 0;
    return answer.starts_with("530") ? 1 : -1;
}

TGuessCount Attack(uint16_t port, double windowSeconds) {
    TGuessCount count;
    const auto start = TSteady::now();
    TSteady::time_point windowStart{};
    bool inWindow = false;
    long n = 0;
    for (;;) {
        if (inWindow && std::chrono::duration<double>(TSteady::now() - windowStart).count() >= windowSeconds)
            break;
        TTcpClient c;
        std::string greeting;
        if (!c.Connect("127.0.0.1", port, 5000) || c.ReadLine(greeting, 5000, 4096) != TReadResult::rrLine ||
            !greeting.starts_with("220")) {
            usleep(1000);
            continue;
        }
        for (;;) {
            const int r = Guess(c, ++n);
            if (r < 0)
                break;
            if (r == 0 && !inWindow) {
                inWindow = true;
                windowStart = TSteady::now();
                count.FirstSeconds = std::chrono::duration<double>(windowStart - start).count();
            }
            if (r == 1)
                ++(inWindow ? count.Checked : count.First);
            else
                ++count.Refused;
            if (r == 0)
                break;
        }
        // Without any refusal (no throttle) the window starts after the first 100 guesses.
        if (!inWindow && count.First >= 100) {
            inWindow = true;
            windowStart = TSteady::now();
            count.FirstSeconds = std::chrono::duration<double>(windowStart - start).count();
        }
    }
    return count;
}

void Run(const char* label, bool throttle, double seconds, const fs::path& folder) {
    TEventLoop loop(1, 1);
    TFtpRelayOptions options;
    options.Folder = folder.string();
    options.SessionPassword = [](uint32_t) { return std::string("a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5"); };
    if (!throttle)
        options.FailureBurst = 1 << 30;
    TFtpRelay relay(options);
    std::string error;
    if (!relay.Listen(loop, "127.0.0.1", 0, error)) {
        std::fprintf(stderr, "the relay did not start: %s\n", error.c_str());
        std::exit(1);
    }
    const TGuessCount c = Attack(relay.Port(), seconds);
    std::printf("%-34s first %4ld guesses in %6.2f s, then %7ld checked and %7ld refused in %.0f s: "
                "%9.1f guesses checked per minute\n",
                label, c.First, c.FirstSeconds, c.Checked, c.Refused, seconds, c.Checked * 60.0 / seconds);
    std::fflush(stdout);
    relay.Stop();
    for (int i = 0; i < 200 && relay.ConnectionCount() > 0; ++i)
        usleep(10000);
    loop.Stop();
    relay.ReleaseListener();
}

} // namespace

int main(int argc, char** argv) {
    SetServiceLogEnabled(false);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_RelayGuesses [SECONDS]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / ("cvbench-guesses-" + std::to_string(getpid()));
    Run("without the throttle across conns", false, std::min(seconds, 5.0), folder);
    Run("relay defaults", true, seconds, folder);
    fs::remove_all(folder);
    return 0;
}
