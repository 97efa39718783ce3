#include "support/LocalService.h"

#include "platform/TcpListener.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
uint16_t Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(line.c_str() + at + key.size() + 1));
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd,
            const std::vector<std::string>& extraEnv = {}) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // A test program that dies (a crash, a time-out's kill) takes its service with it, so no
    // orphaned service keeps ports and inherited descriptors after the run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    if (stdoutFd >= 0)
        dup2(stdoutFd, 1);
    if (stderrFd >= 0)
        dup2(stderrFd, 2);
    for (const std::string& e : extraEnv)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}
} // namespace

std::string TLocalService::ServerPath() {
    return std::string(COLVANE_BINARY_DIR) + "/server/colvane-server";
}

TLocalService::TLocalService() {
    char templ[] = "/tmp/colvane-service-XXXXXX";
    if (!mkdtemp(templ))
        return;
    FDataDir = std::string(templ) + "/";
    Launch();
}

bool TLocalService::Restart() {
    Kill();
    return Launch();
}

bool TLocalService::Launch() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const int logFd = open(LogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The first start takes free ports; a restart asks for the same ones again.
    const auto port = [](uint16_t value) { return std::to_string(value); };
    FPid = Spawn({ServerPath(),
                  "--data",
                  FDataDir,
                  "--host",
                  "127.0.0.1",
                  "--directory-port",
                  port(FDirectoryPort),
                  "--address-port",
                  port(FAddressPort),
                  "--portcheck-port",
                  port(FPortCheckPort),
                  "--closed-portcheck-port",
                  "0",
                  "--comm-port",
                  port(FCommPort),
                  "--relay-port",
                  port(FRelayPort),
                  "--web-port",
                  port(FWebPort),
                  "--ftp-port",
                  port(FFtpPort)},
                 pipeFds[1], logFd);
    close(pipeFds[1]);
    if (logFd >= 0)
        close(logFd);
    // Wait for the READY line (the service prints it once every port listens).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FPid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (line.rfind("READY ", 0) != 0) {
        std::fprintf(stderr, "TLocalService: the service did not start (%s)\n", line.c_str());
        Kill();
        return false;
    }
    FDirectoryPort = Field(line, "directory");
    FAddressPort = Field(line, "address");
    FPortCheckPort = Field(line, "portcheck");
    FCommPort = Field(line, "comm");
    FRelayPort = Field(line, "relay");
    FWebPort = Field(line, "web");
    FFtpPort = Field(line, "ftp");
    return true;
}

TLocalService::~TLocalService() {
    Stop();
    if (!FDataDir.empty() && !std::getenv("COLVANE_KEEP_TEST_DATA")) {
        const std::string cmd = "rm -rf '" + FDataDir + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
}

bool TLocalService::AddListedPair(uint32_t a, const std::string& nickA, uint32_t b, const std::string& nickB,
                                  const std::string& password) {
    return AddAccount(a, password, nickA) && AddAccount(b, password, nickB) &&
           Admin({"contact", std::to_string(a), std::to_string(b)}) &&
           Admin({"contact", std::to_string(b), std::to_string(a)});
}

bool TLocalService::AddAccount(uint32_t number, const std::string& password, const std::string& nick,
                               bool verified) {
    std::vector<std::string> args = {"add", std::to_string(number)};
    if (!nick.empty()) {
        args.push_back("--nick");
        args.push_back(nick);
    }
    if (!verified)
        args.push_back("--unverified");
    const std::string passwordFile = FDataDir + "password-" + std::to_string(number);
    FILE* f = std::fopen(passwordFile.c_str(), "w");
    if (!f)
        return false;
    std::fputs(password.c_str(), f);
    std::fclose(f);
    args.push_back("--password-file");
    args.push_back(passwordFile);
    const bool ok = Admin(args);
    std::remove(passwordFile.c_str());
    return ok;
}

bool TLocalService::Admin(const std::vector<std::string>& args) {
    std::vector<std::string> full = {ServerPath(), "--data", FDataDir};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = Spawn(full, -1, -1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TLocalService::Kill() {
    if (FPid <= 0)
        return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
}

bool TLocalService::Stop() {
    if (FPid <= 0)
        return false;
    kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) { // at most five seconds, then it is killed
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return false;
}

std::string TLocalService::ServiceConfText() const {
    return "directory.primary = 127.0.0.1:" + std::to_string(FDirectoryPort) +
           "\nweb.base = http://127.0.0.1:" + std::to_string(FWebPort) + "\n";
}

std::vector<std::string> TLocalService::CliArgs(uint32_t user,
                                                const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"--directory", "127.0.0.1:" + std::to_string(FDirectoryPort),
                                     "--user",      std::to_string(user),
                                     "--port",      std::to_string(TTcpListener::UnusedPort())};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}
