// colvane-cli as a process against the local service.
#include "support/ChildProcess.h"
#include "support/LocalService.h"

#include "platform/FileUtil.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

#include <gtest/gtest.h>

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
    std::vector<std::string> full = {CliPath()};
    full.insert(full.end(), args.begin(), args.end());
    TChildProcess cli;
    if (!cli.Start(full, {password ? std::string("COLVANE_PASSWORD=") + password : "COLVANE_PASSWORD"}))
        return run;
    run.ExitCode = cli.Finish(60000);
    run.Out = cli.Out();
    run.Err = cli.Err();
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
