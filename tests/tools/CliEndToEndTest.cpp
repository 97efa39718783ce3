// colvane-cli as a process against the local service.
#include "support/LocalService.h"

#include "platform/FileUtil.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kUser = "100001";
const char* const kPassword = "open sesame \xC3\xA4";

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

std::string CliPath() {
    return std::string(COLVANE_BINARY_DIR) + "/tools/colvane-cli";
}

// Runs colvane-cli with the arguments; password, when given, goes into COLVANE_PASSWORD.
TRun RunCli(const std::vector<std::string>& args, const char* password = nullptr) {
    TRun run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (password)
            setenv("COLVANE_PASSWORD", password, 1);
        else
            unsetenv("COLVANE_PASSWORD");
        std::vector<std::string> full = {CliPath()};
        full.insert(full.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : full)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.Out : run.Err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

class CliEndToEndTest : public ::testing::Test {
protected:
    TLocalService Service;
    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddAccount(100001, kPassword, "Alice"));
    }
    std::vector<std::string> Login(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      kUser,
            "--port",      std::to_string(TTcpListener::UnusedPort())};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("login");
        return args;
    }
};

TEST_F(CliEndToEndTest, LoginPrintsLoginAndLogoffAndExitsZero) {
    const TRun run = RunCli(Login(), kPassword);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 2u) << run.Out;
    EXPECT_EQ(lines[0], R"({"event":"login","user":100001,"externalIP":"127.0.0.1","localIP":"127.0.0.1",)"
                        R"("cvPortOpen":true})");
    EXPECT_EQ(lines[1], R"({"event":"logoff","error":0})");
}

TEST_F(CliEndToEndTest, FailedLoginPrintsTheCodeAndTextAndExitsOne) {
    const TRun run = RunCli(Login(), "not the password");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "{\"event\":\"loginFailed\",\"code\":4,\"text\":\"User-ID or password wrong\"}\n");
}

TEST_F(CliEndToEndTest, PasswordFileAndLogNeverShowThePassword) {
    const std::string file = Service.DataDir() + "cli-password";
    ASSERT_TRUE(WriteFileAtomic(file, std::string(kPassword) + "\n", 0600));
    const TRun run = RunCli(Login({"--password-file", file, "--log"}));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find(R"("message":"SVRLIST|<redacted>")"), std::string::npos);
    EXPECT_NE(run.Out.find(R"({"event":"logEvent","group":"PORT-CHECK")"), std::string::npos);
    EXPECT_EQ(run.Out.find("open sesame"), std::string::npos);
    EXPECT_EQ(run.Out.find('~'), std::string::npos); // no scrambled login data either
    EXPECT_NE(run.Out.find(R"({"event":"logoff","error":0})"), std::string::npos);
}

TEST_F(CliEndToEndTest, UsageErrorsAndHelp) {
    TRun run = RunCli({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Out.find("Usage: colvane-cli"), std::string::npos);
    run = RunCli({"--user", kUser, "login"}); // no password anywhere
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Out.empty());
    EXPECT_NE(run.Err.find("COLVANE_PASSWORD"), std::string::npos);
    run = RunCli({"--user", kUser, "--password", "x", "login"}, kPassword);
    EXPECT_EQ(run.ExitCode, 2);
}

TEST_F(CliEndToEndTest, UnreachableDirectoryIsNoInternet) {
    Service.Kill();
    const TRun run = RunCli(Login(), kPassword);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "{\"event\":\"loginFailed\",\"code\":0,\"text\":\"No active internet connection\"}\n");
}

} // namespace
