// How many passwords a guesser at one address gets checked through the service's web login (the
// pay-chat login of "/php/vavuve3.php", which shares the login guard of every other login), run by
// hand:
//   build/bench/bench_WebLoginGuesses [SECONDS]   (default 60: one minute per figure)
// The service runs in this process on free loopback ports; the guesser posts wrong passwords over
// HTTP, fifty a second, one connection per request. Printed as "name: value" lines:
//   - guesses sent and passwords checked until the guard first refused one (the first failures);
//   - passwords checked per minute after that, for one account, and for a new account each time;
//   - whether the owner, logged in before from another address, still gets in during the attack.
#include "platform/TcpClient.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
using TClock = std::chrono::steady_clock;
constexpr uint32_t kOwner = 500000;
constexpr uint32_t kOthers = 600000; // the accounts the spreading guesser tries, one each
// The guesser's pace: far more guesses than the guard lets through, without running the system
// out of ports.
constexpr auto kPause = std::chrono::milliseconds(20);

// One POST of the web login; the answer's body, or empty when the request failed.
std::string WebLogin(uint16_t port, uint32_t number, const std::string& password) {
    TTcpClient c;
    if (!c.Connect("127.0.0.1", port, 2000))
        return {};
    const std::string body = "action=anmeldung&nick=" + std::to_string(number) + "&pwd=" + password;
    const std::string request = "POST /php/vavuve3.php HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    c.Write(request.data(), request.size());
    std::string line, last;
    while (c.ReadLine(line, 10000, 65536) == TReadResult::rrLine)
        last = line;
    return last;
}

// Guesses until the guard refuses one; returns the guesses sent.
int FirstFailures(TLoginGuard& guard, uint16_t port, uint32_t number, bool spread, uint64_t& checked) {
    const uint64_t before = guard.PasswordChecks();
    int sent = 0;
    for (;;) {
        const uint64_t was = guard.PasswordChecks();
        WebLogin(port, spread ? kOthers + sent : number, "guess" + std::to_string(sent));
        ++sent;
        if (guard.PasswordChecks() == was || sent > 10000)
            break;
    }
    checked = guard.PasswordChecks() - before;
    return sent;
}

// Passwords checked per minute over the next `seconds`.
double CheckedPerMinute(TLoginGuard& guard, uint16_t port, uint32_t number, bool spread, int seconds,
                        int& sent) {
    const uint64_t before = guard.PasswordChecks();
    const TClock::time_point end = TClock::now() + std::chrono::seconds(seconds);
    sent = 0;
    while (TClock::now() < end) {
        WebLogin(port, spread ? kOthers + 5000 + sent : number, "later" + std::to_string(sent));
        ++sent;
        std::this_thread::sleep_for(kPause);
    }
    return static_cast<double>(guard.PasswordChecks() - before) * 60.0 / seconds;
}
} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    SetServiceLogEnabled(false);
    const std::string dir =
        std::filesystem::temp_directory_path().string() + "/webguess-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(dir);
    TColvaneService service(TServiceOptions::OnFreePorts(dir));
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "service: %s\n", error.c_str());
        return 1;
    }
    TAccountRecord owner;
    owner.Number = kOwner;
    owner.Nickname = "owner";
    service.Db().AddAccount(owner, "owner-secret", error);
    TLoginGuard& guard = service.Comm().Guard();
    const uint16_t port = service.WebPort();
    // The owner logged in before from this computer's other loopback address.
    guard.Check(kOwner, "owner-secret", "127.0.0.2", TLoginStage::lsOther);

    for (const bool spread : {false, true}) {
        const char* name = spread ? "a new account each guess" : "one account";
        uint64_t checked = 0;
        const int first = FirstFailures(guard, port, kOwner, spread, checked);
        std::printf("first failures (%s): %d guesses sent, %llu passwords checked\n", name, first,
                    static_cast<unsigned long long>(checked));
        int sent = 0;
        const double perMinute = CheckedPerMinute(guard, port, kOwner, spread, seconds, sent);
        std::printf("passwords checked per minute after them (%s): %.1f of %d guesses sent in %d s\n", name,
                    perMinute, sent, seconds);
        std::fflush(stdout);
    }
    const bool ownerIn =
        guard.Check(kOwner, "owner-secret", "127.0.0.2", TLoginStage::lsOther) == TLoginCheck::lcOk;
    std::printf("owner from the address of an earlier login during the attack: %s\n",
                ownerIn ? "logged in" : "refused");
    service.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
