// File transfers between two colvane-cli processes through the local service.
#include "CliProcess.h"
#include "support/LocalService.h"

#include "platform/TcpListener.h"
#include "platform/UiThread.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAlice = 100001;
constexpr uint32_t kBob = 100002;
const char* const kPassword = "pw";

std::string Sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    static const char* const hex = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliFileEndToEndTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TLocalService Service;
    fs::path Dir;

    CliFileEndToEndTest() { TUiThread::Install(&Ui); }
    ~CliFileEndToEndTest() override {
        TUiThread::Install(nullptr);
        fs::remove_all(Dir);
    }

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddListedPair(kAlice, "Alice", kBob, "Bob", kPassword));
        Dir = fs::temp_directory_path() / ("cvfile-e2e-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "inbox");
    }

    std::vector<std::string> CliArgs(uint32_t user, const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      std::to_string(user),
            "--port",      std::to_string(TTcpListener::UnusedPort()),
            "--ftp-relay", "127.0.0.1:" + std::to_string(Service.FtpPort())};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    std::string MakeFile(const std::string& name, size_t size) {
        std::string data(size, '\0');
        std::mt19937_64 rng(size);
        for (size_t i = 0; i + 8 <= size; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        const fs::path p = Dir / name;
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
        return p.string();
    }

    // Alice listens (or runs a session) with the given answer to offers and is online once this
    // returns.
    void StartAlice(TCliProcess& alice, const std::vector<std::string>& answer, const char* mode = "listen") {
        std::vector<std::string> command = {mode};
        command.insert(command.end(), answer.begin(), answer.end());
        ASSERT_TRUE(alice.Start(CliArgs(kAlice, command), kPassword));
        ASSERT_FALSE(alice.WaitForLine(R"({"event":"receiveContactList"})", 20000, &Ui).empty())
            << alice.Err();
    }

    static std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<std::string> Inbox() { return Files(Dir / "inbox"); }
    std::vector<std::string> RelayFiles() { return Files(fs::path(Service.DataDir()) / "relay-files"); }

    // Neither side can take a connection from outside; Bob offers Alice a file of size bytes.
    void SendBehindFirewalls(TCliProcess& alice, TCliProcess& bob, size_t size, std::string& source,
                             const char* aliceMode = "listen",
                             const std::vector<std::string>& aliceExtra = {}) {
        ASSERT_TRUE(Service.Admin({"firewall", std::to_string(kAlice), "on"}));
        ASSERT_TRUE(Service.Admin({"firewall", std::to_string(kBob), "on"}));
        source = MakeFile("movie.bin", size);
        std::vector<std::string> answer = {"--accept-files", (Dir / "inbox").string()};
        answer.insert(answer.end(), aliceExtra.begin(), aliceExtra.end());
        StartAlice(alice, answer, aliceMode);
        ASSERT_TRUE(bob.Start(CliArgs(kBob, {"send-file", std::to_string(kAlice), source}), kPassword));
    }
};

TEST_F(CliFileEndToEndTest, DirectTransferArrivesWhole) {
    const std::string source = MakeFile("video.bin", 20 * 1024 * 1024 + 3);
    const std::string data = ReadAll(source);
    // An older file of that name is kept: the new one becomes "video (1).bin".
    std::ofstream(Dir / "inbox" / "video.bin") << "older";
    TCliProcess alice;
    StartAlice(alice, {"--accept-files", (Dir / "inbox").string()});

    TCliProcess bob;
    ASSERT_TRUE(bob.Start(CliArgs(kBob, {"send-file", std::to_string(kAlice), source}), kPassword));
    const std::string offered = bob.WaitForLine(R"({"event":"fileOffered")", 30000, &Ui);
    EXPECT_NE(offered.find(R"("reachable":true)"), std::string::npos) << offered;
    const std::string done = alice.WaitForLine(R"({"event":"fileComplete")", 60000, &Ui);
    ASSERT_FALSE(done.empty()) << alice.Out() << alice.Err();
    EXPECT_NE(done.find(Sha256(data)), std::string::npos) << done;
    EXPECT_EQ(bob.Finish(60000), 0) << bob.Out() << bob.Err();
    EXPECT_TRUE(ReadAll(Dir / "inbox" / "video (1).bin") == data);
    EXPECT_EQ(ReadAll(Dir / "inbox" / "video.bin"), "older");
    EXPECT_NE(alice.Out().find(R"({"event":"fileProgress")"), std::string::npos);
    alice.Finish(20000);
}

TEST_F(CliFileEndToEndTest, SenderBehindAFirewallIsReachedTheOtherWayRound) {
    ASSERT_TRUE(Service.Admin({"firewall", std::to_string(kBob), "on"}));
    const std::string source = MakeFile("notes.txt", 300000);
    TCliProcess alice;
    StartAlice(alice, {"--accept-files", (Dir / "inbox").string()});
    TCliProcess bob;
    ASSERT_TRUE(bob.Start(CliArgs(kBob, {"send-file", std::to_string(kAlice), source}), kPassword));
    const std::string offered = bob.WaitForLine(R"({"event":"fileOffered")", 30000, &Ui);
    EXPECT_NE(offered.find(R"("reachable":false)"), std::string::npos) << offered << bob.Err();
    ASSERT_FALSE(alice.WaitForLine(R"({"event":"fileComplete")", 60000, &Ui).empty()) << alice.Out();
    EXPECT_EQ(bob.Finish(60000), 0) << bob.Out() << bob.Err();
    EXPECT_TRUE(ReadAll(Dir / "inbox" / "notes.txt") == ReadAll(source));
    alice.Finish(20000);
}

TEST_F(CliFileEndToEndTest, ADeniedOfferSendsNothing) {
    const std::string source = MakeFile("secret.txt", 1000);
    TCliProcess alice;
    StartAlice(alice, {"--deny-files"});
    TCliProcess bob;
    ASSERT_TRUE(bob.Start(CliArgs(kBob, {"send-file", std::to_string(kAlice), source}), kPassword));
    const std::string answer = bob.WaitForLine(R"({"event":"fileNotAccepted")", 60000, &Ui);
    EXPECT_NE(answer.find(R"("answer":"denied")"), std::string::npos) << bob.Out();
    EXPECT_EQ(bob.Finish(30000), 1);
    EXPECT_TRUE(Inbox().empty());
    alice.Finish(20000);
}

TEST_F(CliFileEndToEndTest, EmptyFilesAreNotOffered) {
    const std::string source = MakeFile("empty.txt", 0);
    TCliProcess bob;
    ASSERT_TRUE(bob.Start(CliArgs(kBob, {"send-file", std::to_string(kAlice), source}), kPassword));
    EXPECT_EQ(bob.Finish(30000), 1);
    EXPECT_NE(bob.Err().find("empty"), std::string::npos) << bob.Err();
}

TEST_F(CliFileEndToEndTest, BehindFirewallsTheLargestRelayedFileGoesThroughTheRelay) {
    TCliProcess alice, bob;
    std::string source;
    ASSERT_NO_FATAL_FAILURE(SendBehindFirewalls(alice, bob, 6291456, source));
    const std::string done = alice.WaitForLine(R"({"event":"fileComplete")", 90000, &Ui);
    ASSERT_FALSE(done.empty()) << alice.Out() << alice.Err() << bob.Out() << bob.Err();
    EXPECT_NE(done.find(Sha256(ReadAll(source))), std::string::npos) << done;
    EXPECT_EQ(bob.Finish(60000), 0) << bob.Out() << bob.Err();
    EXPECT_NE(bob.Out().find(R"({"event":"fileUploadReady")"), std::string::npos) << bob.Out();
    EXPECT_NE(alice.Out().find(R"("relay":true)"), std::string::npos) << alice.Out();
    EXPECT_TRUE(ReadAll(Dir / "inbox" / "movie.bin") == ReadAll(source));
    // Fetched whole: the service keeps nothing.
    EXPECT_TRUE(RelayFiles().empty());
    alice.Finish(20000);
}

TEST_F(CliFileEndToEndTest, BehindFirewallsOneByteMoreIsTooBigOnBothSides) {
    TCliProcess alice, bob;
    std::string source;
    ASSERT_NO_FATAL_FAILURE(SendBehindFirewalls(alice, bob, 6291457, source));
    const std::string refused = alice.WaitForLine(R"({"event":"fileFailed")", 60000, &Ui);
    EXPECT_NE(refused.find("too big for the relay"), std::string::npos) << alice.Out();
    const std::string answer = bob.WaitForLine(R"({"event":"fileNotAccepted")", 60000, &Ui);
    EXPECT_NE(answer.find(R"("answer":"too big")"), std::string::npos) << bob.Out() << bob.Err();
    EXPECT_EQ(bob.Finish(30000), 1);
    EXPECT_TRUE(Inbox().empty());
    EXPECT_TRUE(RelayFiles().empty());
    alice.Finish(20000);
}

TEST_F(CliFileEndToEndTest, BehindFirewallsACancelledDownloadLeavesNoTarget) {
    // Alice's relay takes her connection and never answers: her download runs until cancelled.
    TTcpListener silent;
    ASSERT_TRUE(silent.Start(
        0,
        [](TTcpClient& c) {
            std::string line;
            c.ReadLine(line, 60000, 100);
        },
        "127.0.0.1"));
    TCliProcess alice, bob;
    std::string source;
    ASSERT_NO_FATAL_FAILURE(
        SendBehindFirewalls(alice, bob, 300000, source, "session",
                            {"--ftp-relay", "127.0.0.1:" + std::to_string(silent.Port())}));
    ASSERT_FALSE(alice.WaitForLine(R"({"event":"fileUploadReady")", 60000, &Ui).empty())
        << alice.Out() << bob.Out() << bob.Err();
    alice.Write("cancel-file\n");
    const std::string failed = alice.WaitForLine(R"({"event":"fileFailed")", 60000, &Ui);
    EXPECT_NE(failed.find(R"("reason":"cancelled")"), std::string::npos) << alice.Out();
    EXPECT_NE(alice.Out().find(R"({"event":"answer","command":"cancel-file","ok":true)"), std::string::npos)
        << alice.Out();
    EXPECT_TRUE(Inbox().empty());
    // The sender's part was done; the unfetched file waits on the service until it expires.
    EXPECT_EQ(bob.Finish(30000), 0) << bob.Out() << bob.Err();
    EXPECT_EQ(RelayFiles().size(), 1u);
    alice.Write("quit\n");
    alice.Finish(20000);
}

} // namespace
