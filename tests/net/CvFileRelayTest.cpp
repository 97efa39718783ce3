// The client side of the file relay: names, the account, and plain FTP against a standard server.
#include "net/CvFileRelay.h"
#include "net/CvServiceConfig.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cvfile;

namespace {

TEST(CvFileRelay, BothSidesBuildTheSameUsableName) {
    EXPECT_EQ(RelayFileName(100002, 100001, "C:\\Users\\bob\\photo.jpg"), "100002_2_100001_photo.jpg");
    EXPECT_TRUE(IsRelayFileName(RelayFileName(1, 2, "a b#%.txt")));
    EXPECT_FALSE(IsRelayFileName(RelayFileName(1, 2, "..")));
    EXPECT_FALSE(IsRelayFileName(RelayFileName(1, 2, "dir/")));
}

TEST(CvFileRelay, TheAccountComesFromTheServiceConfiguration) {
    TCvServiceConfig config;
    TRelayAccount account = RelayAccountFrom(config);
    EXPECT_EQ(account.Host, "127.0.0.1");
    EXPECT_EQ(account.Port, kDefaultRelayPort);
    EXPECT_EQ(account.User, "colvane_ftp");
    EXPECT_EQ(account.Password, kDefaultRelayPassword);
    EXPECT_EQ(std::string(kDefaultRelayPassword).size(), 7u);
    config.LoadFromText("ftp-relay = files.example.org:2121\nftp-password = other12\n");
    account = RelayAccountFrom(config);
    EXPECT_EQ(account.Host, "files.example.org");
    EXPECT_EQ(account.Port, 2121);
    EXPECT_EQ(account.Password, "other12");
}

TEST(CvFileRelay, AnUnreachableRelayFailsInTimeAndKeepsNoFile) {
    TRelayAccount account;
    account.Port = TTcpListener::UnusedPort();
    TCvFileRelay relay(account);
    const fs::path dir = fs::temp_directory_path() / ("cvrelay-none-" + std::to_string(getpid()));
    fs::create_directories(dir);
    EXPECT_EQ(relay.Download("1_2_3_x", 10, (dir / "x").string(), false), TTransferResult::trNoConnection);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(relay.Error().find(account.Password), std::string::npos) << relay.Error();
    fs::remove_all(dir);
}

// A standard FTP server (Debian's python3-pyftpdlib) on a free port.
class StandardFtpServer : public ::testing::Test {
protected:
    static constexpr const char* kPython = "/usr/bin/python3";

    void SetUp() override {
        if (std::system((std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/setup.sh installs it)";
        Dir = fs::temp_directory_path() / ("cvrelay-std-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "served");
        fs::create_directories(Dir / "out");
        Port = TTcpListener::UnusedPort();
        Pid = fork();
        if (Pid == 0) {
            const std::string port = std::to_string(Port), folder = (Dir / "served").string();
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl(kPython, kPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", port.c_str(), "-w", "-d",
                  folder.c_str(), "-u", "colvane_ftp", "-P", "test-only", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (bool up = false; !up; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the FTP server did not start";
            up = TTcpClient().Connect("127.0.0.1", Port, 1000);
        }
    }
    void TearDown() override {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
        fs::remove_all(Dir);
    }

    fs::path Dir;
    uint16_t Port = 0;
    pid_t Pid = -1;
};

TEST_F(StandardFtpServer, TheRelaySpeaksPlainFtp) {
    std::string data(1024 * 1024 + 17, '\0');
    std::mt19937 rng(5);
    for (char& c : data)
        c = static_cast<char>(rng());
    const fs::path source = Dir / "source.bin";
    std::ofstream(source, std::ios::binary) << data;
    TRelayAccount account;
    account.Port = Port;
    account.Password = "test-only";
    TCvFileRelay relay(account);
    const std::string name = RelayFileName(5, 6, "report #1 (final) 100%.bin");
    ASSERT_EQ(relay.Upload(source.string(), name), TTransferResult::trComplete) << relay.Error();
    std::ifstream stored(Dir / "served" / name, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == data);

    const fs::path target = Dir / "out" / "report.bin";
    ASSERT_EQ(relay.Download(name, data.size(), target.string(), false), TTransferResult::trComplete)
        << relay.Error();
    std::ifstream got(target, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(got), {}) == data);
}

} // namespace
