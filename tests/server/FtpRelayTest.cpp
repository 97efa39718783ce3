// The service's FTP relay, driven by the client's relay transfers and by hand.
#include "server/FtpRelay.h"
#include "net/CvFileRelay.h"
#include "platform/TcpClient.h"
#include "server/ColvaneService.h"
#include "server/EventLoop.h"
#include "server/ServiceFixture.h"
#include "server/ServiceLog.h"
#include "support/Printers.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

#include <algorithm>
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
        // Every number has a session whose relay password is "pw" and the number, except one.
        options.SessionPassword = [this](uint32_t number) {
            return number == LoggedOut ? std::string() : "pw" + std::to_string(number);
        };
        options.Clock = [this] {
            return std::chrono::system_clock::now() + std::chrono::seconds(ClockAhead.load());
        };
        Relay = std::make_unique<TFtpRelay>(std::move(options));
        std::string error;
        ASSERT_TRUE(Relay->Listen(Loop, "127.0.0.1", 0, error)) << error;
    }

    TRelayAccount Account(uint32_t number) const {
        TRelayAccount a;
        a.Port = Relay->Port();
        a.User = std::to_string(number);
        a.Password = "pw" + a.User;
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
    std::atomic<uint32_t> LoggedOut{0};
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
    // Connects and logs in as number with the fixture's password for it; "" when that worked,
    // otherwise the last answer.
    std::string TryLogin(uint16_t port, uint32_t number, const std::string& password = {}) {
        if (!Conn.Connect("127.0.0.1", port, 5000))
            return "no connection";
        std::string answer = Answer();
        if (!answer.starts_with("220"))
            return answer;
        if (!(answer = Ask("USER " + std::to_string(number))).starts_with("331"))
            return answer;
        answer = Ask("PASS " + (password.empty() ? "pw" + std::to_string(number) : password));
        return answer.starts_with("230") ? std::string() : answer;
    }
    bool Login(uint16_t port, uint32_t number = 1) { return TryLogin(port, number).empty(); }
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
    TCvFileRelay sender(Account(100002));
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

    TCvFileRelay receiver(Account(100001));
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
    TCvFileRelay sender(Account(7)), relay(Account(8));
    ASSERT_EQ(sender.Upload(MakeFile("a.txt", data), name), TTransferResult::trComplete);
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
    TCvFileRelay relay(Account(1));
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
    TCvFileRelay relay(Account(1));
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

TEST_F(FtpRelayTest, OnlyASessionsOwnLoginLogsInAndTriesAreCounted) {
    Start();
    LoggedOut = 9;
    TRelayAccount wrong = Account(1);
    wrong.Password = "guessed1";
    TCvFileRelay relay(wrong);
    EXPECT_EQ(relay.Upload(MakeFile("f.txt", "data"), "1_2_3_f.txt"), TTransferResult::trNoConnection);
    EXPECT_EQ(relay.Error().find("guessed1"), std::string::npos) << relay.Error();
    EXPECT_TRUE(Files(Dir / "relay").empty());

    TFtpControl c;
    ASSERT_TRUE(c.Conn.Connect("127.0.0.1", Relay->Port(), 5000));
    ASSERT_TRUE(c.Answer().starts_with("220"));
    EXPECT_TRUE(c.Ask("STOR 1_2_3_f.txt").starts_with("530"));
    // The old shared account, a number without a session and a number written otherwise.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"colvane_ftp", "cvR3lay"}, {"9", "pw9"}, {"01", "pw1"}}) {
        EXPECT_TRUE(c.Ask("USER " + user).starts_with("331"));
        EXPECT_TRUE(c.Ask("PASS " + password).starts_with("530")) << user;
    }
    // The third wrong try closed the connection.
    EXPECT_EQ(c.Ask("NOOP"), "");
    // Once in, a connection stays the user it logged in as.
    TFtpControl d;
    ASSERT_TRUE(d.Login(Relay->Port(), 2));
    EXPECT_TRUE(d.Ask("USER 3").starts_with("530"));
    EXPECT_TRUE(d.Ask("STOR 3_2_4_x").starts_with("553"));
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
    TCvFileRelay relay(Account(1));
    ASSERT_EQ(relay.Upload(MakeFile("p.txt", "private"), "1_2_3_p.txt"), TTransferResult::trComplete);
    TFtpControl c;
    ASSERT_TRUE(c.Login(Relay->Port(), 3));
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
    TCvFileRelay relay(Account(1)), receiver(Account(3));
    ASSERT_EQ(relay.Upload(MakeFile("e.txt", "soon gone"), "1_2_3_e.txt"), TTransferResult::trComplete);
    ClockAhead = 59 * 60;
    Relay->RemoveExpired();
    EXPECT_EQ(Files(Dir / "relay"), std::vector<std::string>{"1_2_3_e.txt"});
    ClockAhead = 61 * 60;
    const fs::path target = Dir / "out" / "e.txt";
    EXPECT_EQ(receiver.Download("1_2_3_e.txt", 9, target.string(), false), TTransferResult::trFileError);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(Files(Dir / "relay").empty());
}

TEST_F(FtpRelayTest, ACancelledDownloadLeavesNoTargetAndKeepsTheRelayFile) {
    Start();
    const std::string data = RandomData(kRelaySizeLimit);
    TCvFileRelay sender(Account(1));
    ASSERT_EQ(sender.Upload(MakeFile("big.bin", data), "1_2_3_big.bin"), TTransferResult::trComplete);
    TCvFileRelay receiver(Account(3));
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

// The service hands every session a relay login of its own with the answer to its announcement;
// it is void once the session ends, and a new session gets a new one.
TEST_F(FtpRelayTest, TheServiceHandsEachSessionItsOwnRelayLogin) {
    fs::create_directories(Dir / "service");
    TColvaneService service(TServiceOptions::OnFreePorts((Dir / "service").string()));
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    for (const uint32_t number : {100001u, 100002u}) {
        TAccountRecord a;
        a.Number = number;
        a.Nickname = "user";
        a.Verified = true;
        ASSERT_TRUE(service.Db().AddAccount(a, "secret", error)) << error;
    }
    const auto relayLogin = [&](TRawSession& s) {
        s.Send(TRequestType::Announce, {{"LIP", "10.1.1.1"}, {"BFW", "1"}, {"OS", "1"}});
        const TCvComRequest reply = s.ReadRequest(TRequestType::Announce);
        TRelayAccount account;
        account.Port = service.FtpPort();
        account.User = reply.Stream().ReadString("FU", "");
        account.Password = reply.Stream().ReadString("FP", "");
        return account;
    };
    TRawSession alice, bob;
    ASSERT_TRUE(alice.Login(service.CommPort(), 100001, "secret"));
    ASSERT_TRUE(bob.Login(service.CommPort(), 100002, "secret"));
    const TRelayAccount aliceRelay = relayLogin(alice), bobRelay = relayLogin(bob);
    EXPECT_EQ(aliceRelay.User, "100001");
    EXPECT_EQ(aliceRelay.Password.size(), 32u);
    EXPECT_NE(aliceRelay.Password, bobRelay.Password);

    const std::string name = RelayFileName(100001, 100002, "s.txt");
    TCvFileRelay upload(aliceRelay), download(bobRelay);
    ASSERT_EQ(upload.Upload(MakeFile("s.txt", "via the service"), name), TTransferResult::trComplete)
        << upload.Error();
    // Alice's login is no key to Bob's files, nor Bob's to storing under Alice's number.
    TCvFileRelay aliceFetches(aliceRelay), bobStores(bobRelay);
    EXPECT_EQ(aliceFetches.Download(name, 15, (Dir / "out" / "a").string(), false),
              TTransferResult::trFileError);
    EXPECT_NE(bobStores.Upload(MakeFile("t.txt", "forged"), name), TTransferResult::trComplete);
    ASSERT_EQ(download.Download(name, 15, (Dir / "out" / "s.txt").string(), false),
              TTransferResult::trComplete)
        << download.Error();
    EXPECT_EQ(ReadAll(Dir / "out" / "s.txt"), "via the service");

    // Alice logs off: her relay login is void; her next session has another.
    alice.Send(TRequestType::Logoff, {{"ID", "100001"}});
    alice.ReadRequest(TRequestType::Logoff);
    TCvFileRelay afterwards(aliceRelay);
    EXPECT_EQ(afterwards.Upload(MakeFile("u.txt", "late"), RelayFileName(100001, 100002, "u.txt")),
              TTransferResult::trNoConnection);
    TRawSession again;
    ASSERT_TRUE(again.Login(service.CommPort(), 100001, "secret"));
    const TRelayAccount second = relayLogin(again);
    EXPECT_NE(second.Password, aliceRelay.Password);
    TCvFileRelay renewed(second);
    EXPECT_EQ(renewed.Upload(MakeFile("u.txt", "late"), RelayFileName(100001, 100002, "u.txt")),
              TTransferResult::trComplete)
        << renewed.Error();
}

// A user stores only what it sends and fetches only what is meant for it: nobody else can replace
// a file on its way, read it, or take it away from its receiver.
TEST_F(FtpRelayTest, UsersStoreTheirOwnAndFetchWhatIsMeantForThem) {
    Start();
    const std::string name = RelayFileName(1, 2, "x.txt");
    TCvFileRelay sender(Account(1));
    ASSERT_EQ(sender.Upload(MakeFile("x.txt", "original"), name), TTransferResult::trComplete);
    struct TCase {
        uint32_t User;
        std::string Command;
        const char* Answer;
    };
    const TCase cases[] = {
        {3, "STOR " + name, "553"},      // another user's bytes under the sender's name
        {2, "STOR " + name, "553"},      // not even the receiver's
        {3, "RETR " + name, "550"},      // a third user cannot fetch it
        {1, "RETR " + name, "550"},      // nor the sender
        {3, "SIZE " + name, "550"},      //
        {1, "SIZE " + name, "213 8"},    // the sender and the receiver see its size
        {2, "SIZE " + name, "213 8"},    //
        {1, "STOR 1_2_3_y.txt", "150"},  // the sender's own names
        {2, "STOR 10_2_3_y.txt", "553"}, // a number that only begins like the user's
        {1, "STOR 10_2_3_y.txt", "553"}, //
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command + " by " + std::to_string(c.User));
        TFtpControl control;
        ASSERT_TRUE(control.Login(Relay->Port(), c.User));
        ASSERT_NE(control.Epsv(), 0);
        EXPECT_TRUE(control.Ask(c.Command).starts_with(c.Answer));
    }
    EXPECT_EQ(ReadAll(Dir / "relay" / name), "original");
    TCvFileRelay receiver(Account(2));
    ASSERT_EQ(receiver.Download(name, 8, (Dir / "out" / "x.txt").string(), false),
              TTransferResult::trComplete);
    EXPECT_EQ(ReadAll(Dir / "out" / "x.txt"), "original");
}

// One user fills only its own share of the relay; what its receivers fetched is room again.
TEST_F(FtpRelayTest, EachUserHasAQuotaOfFilesAndBytes) {
    TFtpRelayOptions options;
    options.MaxFilesPerUser = 3;
    options.MaxBytesPerUser = 250000;
    options.MaxFileSize = 100000;
    Start(options);
    const std::string data = RandomData(100000);
    const std::string source = MakeFile("q.bin", data);
    TCvFileRelay one(Account(1)), two(Account(2));
    EXPECT_EQ(one.Upload(source, "1_2_9_a.bin"), TTransferResult::trComplete) << one.Error();
    EXPECT_EQ(one.Upload(source, "1_2_9_b.bin"), TTransferResult::trComplete) << one.Error();
    // 50000 bytes are left: a whole file is cut off there, a smaller one fits.
    EXPECT_EQ(one.Upload(source, "1_2_9_c.bin"), TTransferResult::trConnectionLost);
    EXPECT_EQ(one.Upload(MakeFile("d.bin", RandomData(40000)), "1_2_9_d.bin"), TTransferResult::trComplete);
    // Three files: the next is refused before a byte is sent.
    TFtpControl control;
    ASSERT_TRUE(control.Login(Relay->Port(), 1));
    ASSERT_NE(control.Epsv(), 0);
    EXPECT_TRUE(control.Ask("STOR 1_2_9_e.bin").starts_with("452"));
    // Another user is not held up.
    EXPECT_EQ(two.Upload(source, "2_2_9_a.bin"), TTransferResult::trComplete) << two.Error();
    // The receiver fetches one: the sender has room again.
    TCvFileRelay receiver(Account(9));
    ASSERT_EQ(receiver.Download("1_2_9_a.bin", data.size(), (Dir / "out" / "a").string(), false),
              TTransferResult::trComplete);
    EXPECT_EQ(one.Upload(source, "1_2_9_c.bin"), TTransferResult::trComplete) << one.Error();
    std::vector<std::string> stored = Files(Dir / "relay");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"1_2_9_b.bin", "1_2_9_c.bin", "1_2_9_d.bin", "2_2_9_a.bin"}));
}

// Commands before the login do not keep a connection: it has a fixed time to log in.
TEST_F(FtpRelayTest, AConnectionThatDoesNotLogInInTimeIsClosed) {
    TFtpRelayOptions options;
    options.LoginTimeout = std::chrono::milliseconds(300);
    Start(options);
    TFtpControl in, idle;
    ASSERT_TRUE(in.Login(Relay->Port(), 1));
    ASSERT_TRUE(idle.Conn.Connect("127.0.0.1", Relay->Port(), 5000));
    ASSERT_TRUE(idle.Answer().starts_with("220"));
    std::string answer;
    for (int i = 0; i < 400 && (answer = idle.Ask("NOOP")).starts_with("200"); ++i)
        usleep(20000);
    EXPECT_TRUE(answer.starts_with("421")) << answer;
    EXPECT_EQ(idle.Ask("NOOP"), "");
    // The connection that logged in is not touched.
    EXPECT_TRUE(in.Ask("NOOP").starts_with("200"));
}

// Failed logins count per address across connections: a few, then one per interval, and while
// the address waits not even the right password is tried.
TEST_F(FtpRelayTest, FailedLoginsFromOneAddressAreThrottledAcrossConnections) {
    TFtpRelayOptions options;
    options.FailureBurst = 4;
    options.FailureInterval = std::chrono::seconds(60);
    Start(options);
    for (int i = 0; i < 2; ++i) { // two connections, two wrong passwords each
        TFtpControl c;
        ASSERT_TRUE(c.TryLogin(Relay->Port(), 1, "wrong").starts_with("530"));
        EXPECT_TRUE(c.Ask("USER 1").starts_with("331"));
        EXPECT_TRUE(c.Ask("PASS wrong").starts_with("530"));
    }
    TFtpControl throttled;
    const std::string answer = throttled.TryLogin(Relay->Port(), 1);
    EXPECT_TRUE(answer.starts_with("530 Too many failed logins")) << answer;
    EXPECT_NE(answer.find("try again in 60 seconds"), std::string::npos) << answer;
    EXPECT_EQ(throttled.Ask("NOOP"), "");
    // A minute later one more try is allowed, and only one.
    ClockAhead = 61;
    TFtpControl later, next;
    EXPECT_TRUE(later.TryLogin(Relay->Port(), 1, "wrong").starts_with("530"));
    EXPECT_TRUE(next.TryLogin(Relay->Port(), 1).starts_with("530 Too many"));
    ClockAhead = 122;
    TFtpControl owner;
    EXPECT_EQ(owner.TryLogin(Relay->Port(), 1), "");
}

TEST(FtpLoginThrottle, AddressesCountAsTheirOwnersHoldThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(TLoginFailureThrottle::KeyOf(address), key) << address;
}

// Nothing in the relay folder is followed through a symbolic link: no size, no fetch, no
// overwrite of what the link points to.
TEST_F(FtpRelayTest, SymbolicLinksInTheRelayFolderAreNotFollowed) {
    Start();
    const std::string secret = MakeFile("outside.txt", "not for the relay");
    fs::create_symlink(secret, Dir / "relay" / "1_2_3_link.txt");
    fs::create_symlink(secret, Dir / "relay" / "3_2_1_over.txt");
    TFtpControl c;
    ASSERT_TRUE(c.Login(Relay->Port(), 3));
    EXPECT_TRUE(c.Ask("SIZE 1_2_3_link.txt").starts_with("550"));
    ASSERT_NE(c.Epsv(), 0);
    EXPECT_TRUE(c.Ask("RETR 1_2_3_link.txt").starts_with("550"));
    TCvFileRelay sender(Account(3));
    ASSERT_EQ(sender.Upload(MakeFile("over.txt", "new"), "3_2_1_over.txt"), TTransferResult::trComplete);
    EXPECT_EQ(ReadAll(secret), "not for the relay");
    EXPECT_FALSE(fs::is_symlink(Dir / "relay" / "3_2_1_over.txt"));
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
