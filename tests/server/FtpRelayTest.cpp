// The service's FTP relay, driven by the client's relay transfers and by hand.
#include "server/FtpRelay.h"
#include "net/CvFileRelay.h"
#include "platform/TcpClient.h"
#include "server/ColvaneService.h"
#include "server/EventLoop.h"
#include "server/ServiceLog.h"
#include "support/Printers.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cvfile;

namespace {

std::string RandomData(size_t size) {
    std::string data(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FtpRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetServiceLogEnabled(false);
        fs::create_directories(Dir / "out");
    }
    void TearDown() override {
        if (Relay) {
            Relay->Stop();
            WaitUntil([&] { return Relay->ConnectionCount() == 0; }, 2000);
        }
        Loop.Stop();
        if (Relay)
            Relay->ReleaseListener();
    }

    void Start(TFtpRelayOptions options = {}) {
        options.Folder = (Dir / "relay").string();
        options.Clock = [this] {
            return std::chrono::system_clock::now() + std::chrono::seconds(ClockAhead.load());
        };
        Relay = std::make_unique<TFtpRelay>(std::move(options));
        std::string error;
        ASSERT_TRUE(Relay->Listen(Loop, "127.0.0.1", 0, error)) << error;
    }

    TRelayAccount Account() const {
        TRelayAccount a;
        a.Port = Relay->Port();
        return a;
    }

    std::string MakeFile(const std::string& name, const std::string& data) {
        const fs::path p = Dir / name;
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }

    std::vector<std::string> Files(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    }

    TEventLoop Loop{1, 1};
    std::unique_ptr<TFtpRelay> Relay;
    std::atomic<long> ClockAhead{0};
    TTempFolder Folder{"ftp"};
    const fs::path Dir = Folder.Dir();
};

// A control connection spoken by hand; each answer is its last line.
struct TFtpControl {
    TTcpClient Conn;
    std::string Ask(const std::string& line) {
        if (!line.empty() && !Conn.WriteLine(line))
            return {};
        return Answer();
    }
    std::string Answer() {
        std::string reply;
        while (Conn.ReadLine(reply, 10000, 4096) == TReadResult::rrLine)
            if (reply.size() >= 4 && reply[3] == ' ')
                return reply;
        return {};
    }
    bool Login(uint16_t port, const std::string& password = kDefaultRelayPassword) {
        return Conn.Connect("127.0.0.1", port, 5000) && Answer().starts_with("220") &&
               Ask(std::string("USER ") + kRelayUser).starts_with("331") &&
               Ask("PASS " + password).starts_with("230");
    }
    uint16_t Epsv() {
        const std::string reply = Ask("EPSV");
        const size_t bars = reply.find("|||");
        return reply.starts_with("229") && bars != std::string::npos
                   ? static_cast<uint16_t>(std::stoi(reply.substr(bars + 3)))
                   : 0;
    }
};

TEST_F(FtpRelayTest, AFileTravelsOnceAndIsGoneAfterItsFetch) {
    Start();
    const std::string data = RandomData(300001);
    const std::string name = RelayFileName(100002, 100001, "holiday photo #1.jpg");
    TCvFileRelay sender(Account());
    uint64_t reported = 0;
    sender.OnProgress = [&](const TTransferProgress& p) { reported = p.Done; };
    ASSERT_EQ(sender.Upload(MakeFile("source.jpg", data), name), TTransferResult::trComplete)
        << sender.Error();
    EXPECT_EQ(reported, data.size());
    // Owner-only folder and file.
    struct stat st;
    ASSERT_EQ(stat((Dir / "relay").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((Dir / "relay" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    TCvFileRelay receiver(Account());
    const fs::path target = Dir / "out" / "holiday.jpg";
    ASSERT_EQ(receiver.Download(name, data.size(), target.string(), false), TTransferResult::trComplete)
        << receiver.Error();
    EXPECT_TRUE(ReadAll(target) == data);
    EXPECT_TRUE(Files(Dir / "relay").empty());
    // A second fetch finds nothing and leaves nothing.
    const fs::path again = Dir / "out" / "again.jpg";
    EXPECT_EQ(receiver.Download(name, data.size(), again.string(), false), TTransferResult::trFileError);
    EXPECT_FALSE(fs::exists(again));
    EXPECT_EQ(Files(Dir / "out"), std::vector<std::string>{"holiday.jpg"});
}

TEST_F(FtpRelayTest, TheReceiverTakesOnlyTheOfferedSizeAndKeepsAnExistingFile) {
    Start();
    const std::string data = RandomData(5000);
    const std::string name = RelayFileName(7, 8, "a.txt");
    TCvFileRelay relay(Account());
    ASSERT_EQ(relay.Upload(MakeFile("a.txt", data), name), TTransferResult::trComplete);
    // Offered fewer bytes than the relay holds: refused, nothing saved.
    const fs::path target = Dir / "out" / "a.txt";
    EXPECT_EQ(relay.Download(name, 4999, target.string(), false), TTransferResult::trFileError);
    EXPECT_FALSE(fs::exists(target));
    // Offered more: refused too.
    EXPECT_EQ(relay.Download(name, 5001, target.string(), false), TTransferResult::trFileError);
    EXPECT_FALSE(fs::exists(target));
    // The right size, but a file of that name exists and may not be replaced.
    std::ofstream(target) << "mine";
    EXPECT_EQ(relay.Download(name, 5000, target.string(), false), TTransferResult::trFileError);
    EXPECT_EQ(ReadAll(target), "mine");
    EXPECT_EQ(Files(Dir / "out"), std::vector<std::string>{"a.txt"});
}

TEST_F(FtpRelayTest, UploadsBeyondTheLimitAreCutOffAndRemoved) {
    TFtpRelayOptions options;
    options.MaxFileSize = 100000;
    Start(options);
    TCvFileRelay relay(Account());
    EXPECT_EQ(relay.Upload(MakeFile("exact.bin", RandomData(100000)), "1_2_2_exact.bin"),
              TTransferResult::trComplete)
        << relay.Error();
    EXPECT_NE(relay.Upload(MakeFile("over.bin", RandomData(100001)), "1_2_2_over.bin"),
              TTransferResult::trComplete);
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{"1_2_2_exact.bin"});
    // The connection answers with 552 when the limit is passed.
    TFtpControl c;
    ASSERT_TRUE(c.Login(Relay->Port()));
    const uint16_t port = c.Epsv();
    ASSERT_NE(port, 0);
    TTcpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port, 5000));
    EXPECT_TRUE(c.Ask("STOR 1_2_2_big.bin").starts_with("150"));
    const std::string chunk = RandomData(150000);
    data.Write(chunk.data(), chunk.size());
    EXPECT_TRUE(c.Answer().starts_with("552"));
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{"1_2_2_exact.bin"});
}

TEST_F(FtpRelayTest, OnlyRelayNamesAreStoredOrFetched) {
    Start();
    const std::string real = RelayFileName(1, 2, "real.txt");
    TCvFileRelay relay(Account());
    ASSERT_EQ(relay.Upload(MakeFile("real.txt", "x"), real), TTransferResult::trComplete);
    TFtpControl c;
    ASSERT_TRUE(c.Login(Relay->Port()));
    for (const std::string name :
         {"../1_2_3_x", "1_2_3_..", "1_2_3_.", "1_2_3_", "a_2_3_x", "1_3_3_x", "1_2_x", "1_2_3_a/b",
          "1_2_3_a\\b", "12345678901_2_3_x", "/etc/passwd", ".part-x"}) {
        ASSERT_NE(c.Epsv(), 0);
        EXPECT_TRUE(c.Ask("STOR " + name).starts_with("553")) << name;
        EXPECT_TRUE(c.Ask("RETR " + name).starts_with("550")) << name;
        EXPECT_TRUE(c.Ask("SIZE " + name).starts_with("550")) << name;
    }
    EXPECT_TRUE(c.Ask("SIZE " + real).starts_with("213 1"));
    EXPECT_TRUE(c.Ask("CWD /").starts_with("250"));
    EXPECT_TRUE(c.Ask("CWD ..").starts_with("550"));
    EXPECT_TRUE(c.Ask("DELE " + real).starts_with("502"));
    EXPECT_TRUE(c.Ask("PORT 127,0,0,1,4,1").starts_with("502"));
    EXPECT_TRUE(c.Ask("SITE CHMOD 777 " + real).starts_with("502"));
    EXPECT_TRUE(c.Ask("QUIT").starts_with("221"));
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{real});
}

TEST_F(FtpRelayTest, OnlyTheRelayAccountLogsInAndTriesAreCounted) {
    Start();
    TRelayAccount wrong = Account();
    wrong.Password = "guessed1";
    TCvFileRelay relay(wrong);
    EXPECT_EQ(relay.Upload(MakeFile("f.txt", "data"), "1_2_3_f.txt"), TTransferResult::trNoConnection);
    EXPECT_EQ(relay.Error().find("guessed1"), std::string::npos) << relay.Error();
    EXPECT_TRUE(Files(Dir / "relay").empty());

    TFtpControl c;
    ASSERT_TRUE(c.Conn.Connect("127.0.0.1", Relay->Port(), 5000));
    ASSERT_TRUE(c.Answer().starts_with("220"));
    EXPECT_TRUE(c.Ask("STOR 1_2_3_f.txt").starts_with("530"));
    EXPECT_TRUE(c.Ask("USER anonymous").starts_with("331"));
    EXPECT_TRUE(c.Ask("PASS " + std::string(kDefaultRelayPassword)).starts_with("530"));
    EXPECT_TRUE(c.Ask(std::string("USER ") + kRelayUser).starts_with("331"));
    EXPECT_TRUE(c.Ask("PASS nope").starts_with("530"));
    EXPECT_TRUE(c.Ask(std::string("USER ") + kRelayUser).starts_with("331"));
    EXPECT_TRUE(c.Ask("PASS nope").starts_with("530"));
    // The third wrong try closes the connection.
    EXPECT_EQ(c.Ask("NOOP"), "");
}

TEST_F(FtpRelayTest, OneAddressHoldsOnlySoManyConnections) {
    TFtpRelayOptions options;
    options.MaxConnectionsPerAddress = 2;
    Start(options);
    TFtpControl first, second, third;
    ASSERT_TRUE(first.Login(Relay->Port()));
    ASSERT_TRUE(second.Login(Relay->Port()));
    ASSERT_TRUE(third.Conn.Connect("127.0.0.1", Relay->Port(), 5000));
    EXPECT_TRUE(third.Answer().starts_with("421"));
    // A place that frees up is taken again.
    EXPECT_TRUE(first.Ask("QUIT").starts_with("221"));
    bool admitted = false;
    for (int i = 0; i < 100 && !admitted; ++i, usleep(50000)) {
        TFtpControl again;
        admitted = again.Login(Relay->Port());
    }
    EXPECT_TRUE(admitted);
}

TEST_F(FtpRelayTest, APassivePortServesOnlyTheControlConnectionsAddress) {
    Start();
    TCvFileRelay relay(Account());
    ASSERT_EQ(relay.Upload(MakeFile("p.txt", "private"), "1_2_3_p.txt"), TTransferResult::trComplete);
    TFtpControl c;
    ASSERT_TRUE(c.Login(Relay->Port()));
    const uint16_t port = c.Epsv();
    ASSERT_NE(port, 0);
    // Another address of this machine connects first: it is closed without a byte.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(c.Ask("RETR 1_2_3_p.txt").starts_with("150"));
    char byte;
    timeval wait{10, 0};
    setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_LE(recv(other, &byte, 1, 0), 0);
    close(other);
    // The client itself still gets the file.
    TTcpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port, 5000));
    char got[7] = {};
    EXPECT_EQ(data.ReadExact(got, 7, 10000), TReadResult::rrLine);
    EXPECT_EQ(std::string(got, 7), "private");
    EXPECT_TRUE(c.Answer().starts_with("226"));
}

TEST_F(FtpRelayTest, FilesExpireAfterAnHour) {
    Start();
    TCvFileRelay relay(Account());
    ASSERT_EQ(relay.Upload(MakeFile("e.txt", "soon gone"), "1_2_3_e.txt"), TTransferResult::trComplete);
    ClockAhead = 59 * 60;
    Relay->RemoveExpired();
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{"1_2_3_e.txt"});
    ClockAhead = 61 * 60;
    const fs::path target = Dir / "out" / "e.txt";
    EXPECT_EQ(relay.Download("1_2_3_e.txt", 9, target.string(), false), TTransferResult::trFileError);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(Files(Dir / "relay").empty());
}

TEST_F(FtpRelayTest, ACancelledDownloadLeavesNoTargetAndKeepsTheRelayFile) {
    Start();
    const std::string data = RandomData(kRelaySizeLimit);
    TCvFileRelay sender(Account());
    ASSERT_EQ(sender.Upload(MakeFile("big.bin", data), "1_2_3_big.bin"), TTransferResult::trComplete);
    TCvFileRelay receiver(Account());
    receiver.OnProgress = [&](const TTransferProgress& p) {
        if (p.Done < p.Total)
            receiver.Cancel();
    };
    const fs::path target = Dir / "out" / "big.bin";
    EXPECT_EQ(receiver.Download("1_2_3_big.bin", data.size(), target.string(), false),
              TTransferResult::trCancelled);
    EXPECT_TRUE(Files(Dir / "out").empty());
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{"1_2_3_big.bin"});
}

TEST_F(FtpRelayTest, TheServiceRunsTheRelayWithItsOwnPassword) {
    TServiceOptions options = TServiceOptions::OnFreePorts((Dir / "service").string());
    options.FtpPassword = "other77";
    fs::create_directories(options.DataFolder);
    TColvaneService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    TRelayAccount account;
    account.Port = service.FtpPort();
    ASSERT_NE(account.Port, 0);
    const std::string source = MakeFile("s.txt", "via the service");
    TCvFileRelay withDefault(account);
    EXPECT_EQ(withDefault.Upload(source, "1_2_3_s.txt"), TTransferResult::trNoConnection);
    account.Password = "other77";
    TCvFileRelay relay(account);
    ASSERT_EQ(relay.Upload(source, "1_2_3_s.txt"), TTransferResult::trComplete) << relay.Error();
    EXPECT_EQ(ReadAll(Dir / "service" / "relay-files" / "1_2_3_s.txt"), "via the service");
}

TEST(FtpCommandTest, LinesBecomeVerbAndArgument) {
    TFtpCommand c;
    ASSERT_TRUE(ParseFtpCommand("stor 1_2_3_a b.txt", c));
    EXPECT_EQ(c.Verb, "STOR");
    EXPECT_EQ(c.Argument, "1_2_3_a b.txt");
    ASSERT_TRUE(ParseFtpCommand("PASV", c));
    EXPECT_EQ(c.Argument, "");
    for (const std::string& bad : std::vector<std::string>{
             "", "PS", "STORE x", "ST0R x", "RETR a\tb", std::string("RETR a\0b", 8), std::string(2000, 'A')})
        EXPECT_FALSE(ParseFtpCommand(bad, c)) << bad;
    EXPECT_EQ(PassiveAddressText("127.0.0.1", 24221), "127,0,0,1,94,157");
}

} // namespace
