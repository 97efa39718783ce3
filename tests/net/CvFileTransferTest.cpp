/*
 * Tests the file-transfer code in two layers. The first tests call the pure helpers directly: name
 * cleaning, offer parsing, size and time formatting, and the block reader. The rest run whole
 * transfers between two TCvFileTransfer objects over loopback. One side is configured with a
 * source or target, an optional token and the partner addresses, then bound with Listen on port 0
 * and run with RunListening on a std::async thread, while the other side calls RunConnecting with
 * ListenPort(). FileTransferTest gives each test its own "in" and "out" folders, so OutNames can
 * show that no partial or temporary file remains. Raw sockets and RawPeer play strangers, older
 * partners and broken streams.
 */
#include "net/CvFileTransfer.h"

#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "support/Printers.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace cvfile;
namespace fs = std::filesystem;

namespace {

// Each case pairs an offered name with the name expected on disk. Both slash kinds are cut to the
// last component, and control bytes, including 0x7f, are dropped. Names that reduce to nothing,
// ".", ".." or a trailing separator give an empty string, while a leading dot on its own is kept.
TEST(CvFileTransfer, OfferedNamesAreReducedToASafeLastComponent) {
    struct Case {
        std::string offered;
        std::string saved;
    };
    // The control-character case is written as two adjacent literals because "\x01b" in one
    // literal would be read as a single hex escape instead of 0x01 followed by 'b'.
    for (const Case& c : {Case{"report.pdf", "report.pdf"}, Case{"../../x", "x"},
                          Case{"C:\\Users\\a\\b.txt", "b.txt"}, Case{"/etc/passwd", "passwd"},
                          Case{"a\x01"
                               "b\nc\x7f.txt",
                               "abc.txt"},
                          Case{"", ""}, Case{".", ""}, Case{"..", ""}, Case{"dir/..", ""}, Case{"x/", ""},
                          Case{"\x1b", ""}, Case{".hidden", ".hidden"}}) {
        EXPECT_EQ(SafeFileName(c.offered), c.saved) << c.offered;
    }
    // A 304-byte name must come back exactly kMaxNameBytes long and still end in ".jpg", so
    // shortening takes bytes from the stem and keeps the extension.
    const std::string longName = std::string(300, 'a') + ".jpg";
    const std::string cut = SafeFileName(longName);
    EXPECT_EQ(cut.size(), kMaxNameBytes);
    EXPECT_TRUE(cut.ends_with(".jpg"));
}

// The add-on has the form "name||size||...". Parsing succeeds only with a name that survives
// SafeFileName and a size from 1 to 4294967295. A zero, negative, non-numeric or 20-digit size
// fails, a size one past the 32-bit range fails, and a missing size field fails.
TEST(CvFileTransfer, OffersWithoutAUsableNameOrSizeAreRefused) {
    struct Case {
        std::string addOn;
        bool ok;
        std::string name;
        uint64_t size;
    };
    for (const Case& c : {Case{"a.txt||17||0", true, "a.txt", 17}, Case{"../../x||1||0", true, "x", 1},
                          Case{"big.iso||4294967295||0", true, "big.iso", 4294967295ULL},
                          Case{"big.iso||4294967296||0", false, "", 0}, Case{"a||0||0", false, "", 0},
                          Case{"a||-5||0", false, "", 0}, Case{"a||12x||0", false, "", 0},
                          Case{"a||99999999999999999999||0", false, "", 0}, Case{"a", false, "", 0},
                          Case{"..||5||0", false, "", 0}, Case{"||5||0", false, "", 0}}) {
        // Name and size are compared only for accepted offers, since the test expects nothing of
        // the struct after a refusal.
        TFileOffer offer;
        EXPECT_EQ(ParseFileOffer(c.addOn, offer), c.ok) << c.addOn;
        if (c.ok) {
            EXPECT_EQ(offer.Name, c.name) << c.addOn;
            EXPECT_EQ(offer.Size, c.size) << c.addOn;
        }
    }
}

// 2048 is shown as 2 KB and 6291456 (6 × 1024 × 1024) as 6 MB, both with two decimals. The time
// expected for (36610, 10) is 3661 seconds, i.e. 36610 / 10, printed as hours:minutes:seconds
// "01:01:01". A second argument of 0 gives "unknown".
TEST(CvFileTransfer, SizesAndTimesAreShownAsTheWindowShowsThem) {
    EXPECT_EQ(FormatFileSize(17), "17 bytes");
    EXPECT_EQ(FormatFileSize(2048), "2.00 KB");
    EXPECT_EQ(FormatFileSize(6291456), "6.00 MB");
    EXPECT_EQ(FormatRemainingTime(100, 0), "unknown");
    EXPECT_EQ(FormatRemainingTime(3661 * 10, 10), "01:01:01");
}

// Returns the 4-byte header PutBlockHeader writes for a length, as a string, so test streams can
// be built by concatenation.
std::string Header(int32_t length) {
    char h[4];
    PutBlockHeader(h, length);
    return std::string(h, 4);
}

// The reader is told the total size up front. A header is refused (bsBadLength) when it is
// negative, above the block size, or longer than the bytes still owed; "beyond after a good block"
// shows the check uses the remaining count, not the total. A zero-length header is accepted and
// skipped, and too few bytes leave the reader in bsReading.
TEST(CvFileTransfer, BlockReaderRefusesImpossibleLengths) {
    struct Case {
        const char* what;
        uint64_t total;
        std::string stream;
        TBlockReader::TState state;
    };
    for (const Case& c :
         {Case{"negative", 100, Header(-1), TBlockReader::TState::bsBadLength},
          Case{"one above the block size", 30000, Header(20481), TBlockReader::TState::bsBadLength},
          Case{"largest positive", 30000, Header(0x7FFFFFFF), TBlockReader::TState::bsBadLength},
          Case{"beyond the announced size", 10, Header(11) + std::string(11, 'x'),
               TBlockReader::TState::bsBadLength},
          Case{"beyond after a good block", 10, Header(6) + "abcdef" + Header(5),
               TBlockReader::TState::bsBadLength},
          Case{"exact", 10, Header(4) + "abcd" + Header(0) + Header(6) + "efghij",
               TBlockReader::TState::bsComplete},
          Case{"short", 10, Header(4) + "abcd", TBlockReader::TState::bsReading}}) {
        TBlockReader reader(c.total);
        std::string out;
        reader.Feed(c.stream.data(), c.stream.size(), [&](const char* d, size_t n) {
            out.append(d, n);
            return true;
        });
        EXPECT_EQ(reader.State(), c.state) << c.what;
        // Even on a refused stream, the sink must never receive more than the announced total.
        EXPECT_LE(out.size(), c.total) << c.what;
    }
}

// 50000 bytes are sent as blocks of 20480, 20480 and 9040, so the last block is short.
TEST(CvFileTransfer, BlockReaderTakesBytesInAnyPieces) {
    const std::string data(50000, 'q');
    std::string stream = Header(20480) + data.substr(0, 20480) + Header(20480) + data.substr(20480, 20480) +
                         Header(9040) + data.substr(40960);
    TBlockReader reader(data.size());
    std::string out;
    // Feeding 7 bytes at a time puts block boundaries and 4-byte headers across Feed calls, so the
    // reader must keep partial headers between calls.
    for (size_t i = 0; i < stream.size(); i += 7)
        reader.Feed(stream.data() + i, std::min<size_t>(7, stream.size() - i), [&](const char* d, size_t n) {
            out.append(d, n);
            return true;
        });
    EXPECT_EQ(reader.State(), TBlockReader::TState::bsComplete);
    EXPECT_EQ(out, data);
}

class FileTransferTest : public ::testing::Test {
protected:
    fs::path Dir;
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests out of each other's
        // folders. remove_all first clears anything a crashed earlier run left behind.
        Dir = fs::temp_directory_path() / ("cvft-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir / "in");
        fs::create_directories(Dir / "out");
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::string MakeFile(const std::string& name, size_t size) {
        std::string data(size, '\0');
        // Seeding with the size makes the content repeatable for a given size and different
        // between sizes. Random bytes expose dropped or reordered blocks that a constant fill
        // would hide.
        std::mt19937 rng(static_cast<unsigned>(size));
        for (char& ch : data)
            ch = static_cast<char>(rng());
        const fs::path p = Dir / "in" / name;
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // path is handed to a transfer.
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return p.string();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A missing file gives an empty string, because the failed stream yields no characters.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the receive folder, temporary files included.
    std::vector<std::string> OutNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir / "out"))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// A raw connection from a chosen loopback address.
int ConnectFrom(const char* local, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, local, &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// 3 MiB + 17 bytes spans many blocks and ends in a partial one.
TEST_F(FileTransferTest, SenderListensReceiverConnects) {
    const std::string source = MakeFile("data.bin", 3 * 1024 * 1024 + 17);
    const std::string token = NewTransferToken();
    ASSERT_TRUE(IsTransferToken(token));
    TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
    ASSERT_TRUE(sender.SetSource(source));
    sender.SetPartnerAddresses({"127.0.0.1"});
    sender.SetToken(token, TTokenUse::tuUsed);
    ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
    // RunListening blocks until the transfer ends or 30000 ms pass, so it runs on its own thread
    // while the receiver connects from the test thread.
    auto sent = std::async(std::launch::async, [&] { return sender.RunListening(30000); });

    const fs::path target = Dir / "out" / "data.bin";
    TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
    // The receiver's expected size comes from the sender's own Size(), as it would from an offer.
    ASSERT_TRUE(receiver.SetTarget(target.string(), sender.Size(), false));
    receiver.SetToken(token, TTokenUse::tuUsed);
    std::vector<TTransferProgress> reports;
    receiver.OnProgress = [&](const TTransferProgress& p) { reports.push_back(p); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.RunConnecting("127.0.0.1", sender.ListenPort(), 5000), TTransferResult::trComplete)
        << receiver.Error();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(sent.get(), TTransferResult::trComplete) << sender.Error();
    EXPECT_EQ(Read(target), Read(source));
    // Only the final name may be in the folder, so any temporary file used while receiving must be
    // renamed or removed.
    EXPECT_EQ(OutNames(), std::vector<std::string>{"data.bin"});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Done, sender.Size());
    // Progress is expected at no more than about ten reports per second of run time, plus two for
    // the first and last reports.
    EXPECT_LE(reports.size(), static_cast<size_t>(seconds * 10) + 2);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The saved file must get mode 0644 regardless of how it was created.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The roles are swapped: the receiver listens and the sender connects.
TEST_F(FileTransferTest, ReceiverListensWhenTheSenderCannotBeReached) {
    const std::string source = MakeFile("r.bin", 50000);
    // With the token, and with an older partner that knows none.
    for (const std::string& token : {NewTransferToken(), std::string()}) {
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        // The name embeds the token length, so the run with a token and the run without one write
        // different files.
        const fs::path target = Dir / "out" / ("r" + std::to_string(token.size()) + ".bin");
        ASSERT_TRUE(receiver.SetTarget(target.string(), 50000, false));
        receiver.SetPartnerAddresses({"127.0.0.1"});
        receiver.SetToken(token, TTokenUse::tuUsed);
        ASSERT_TRUE(receiver.Listen(0, "127.0.0.1"));
        // The lambda holds the receiver by reference, and received.get() is called before the
        // iteration ends and destroys it.
        auto received = std::async(std::launch::async, [&] { return receiver.RunListening(30000); });
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        ASSERT_TRUE(sender.SetSource(source));
        sender.SetToken(token, TTokenUse::tuUsed);
        EXPECT_EQ(sender.RunConnecting("127.0.0.1", receiver.ListenPort(), 5000), TTransferResult::trComplete)
            << sender.Error();
        EXPECT_EQ(received.get(), TTransferResult::trComplete) << receiver.Error();
        EXPECT_EQ(Read(target), Read(source));
    }
}

// What a raw connection reads before the other end closes it (at most 5 s).
std::string Drain(int fd) {
    timeval tv{5, 0};
    // A 5 s receive timeout ends the loop with -1 if the listener keeps the stranger open, so the
    // test cannot hang. The loop treats that result the same as a close.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

bool SendAll(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A short send counts as failure, and an empty string succeeds with 0
    // bytes.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST_F(FileTransferTest, AStrangerOnThePartnersAddressReadsNothingAndPlantsNothing) {
    // Someone else on the partner's machine (or behind the same router) connects first; the
    // partner then still gets through with the token.
    const std::string source = MakeFile("secret.bin", 60000);
    const std::string token = NewTransferToken();
    // Longer than a token, so that the listener need not wait for the rest.
    const std::string planted = Header(40) + std::string(40, 'e');
    struct Case {
        const char* what;
        TCvFileTransfer::TRole listener;
        std::string says;   // what the stranger writes first
        bool waitsForClose; // the stranger is turned away before the partner comes
    };
    for (const Case& c :
         {Case{"silent, at the sender", TCvFileTransfer::TRole::Sender, "", false},
          Case{"a wrong token, at the sender", TCvFileTransfer::TRole::Sender, std::string(32, 'a'), true},
          Case{"a token cut short, at the sender", TCvFileTransfer::TRole::Sender, token.substr(0, 31),
               false},
          Case{"blocks, at the receiver", TCvFileTransfer::TRole::Receiver, planted, true},
          Case{"a wrong token and blocks, at the receiver", TCvFileTransfer::TRole::Receiver,
               std::string(32, '0') + planted, true},
          Case{"silent, at the receiver", TCvFileTransfer::TRole::Receiver, "", false}}) {
        SCOPED_TRACE(c.what);
        // The same two objects are used in both roles. The references pick which one listens, and
        // the other connects.
        const bool senderListens = c.listener == TCvFileTransfer::TRole::Sender;
        const fs::path target = Dir / "out" / "secret.bin";
        // Deleting the last case's file keeps the target from counting as an existing file that
        // may not be replaced.
        fs::remove(target);
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        ASSERT_TRUE(sender.SetSource(source));
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        ASSERT_TRUE(receiver.SetTarget(target.string(), 60000, false));
        TCvFileTransfer& listening = senderListens ? sender : receiver;
        TCvFileTransfer& connecting = senderListens ? receiver : sender;
        sender.SetToken(token, TTokenUse::tuUsed);
        receiver.SetToken(token, TTokenUse::tuUsed);
        listening.SetPartnerAddresses({"127.0.0.1"});
        ASSERT_TRUE(listening.Listen(0, "127.0.0.1"));
        auto served = std::async(std::launch::async, [&] { return listening.RunListening(30000); });

        // The stranger connects from the partner's own address, so the address filter lets it in
        // and only the token can tell it apart.
        const int stranger = ConnectFrom("127.0.0.1", listening.ListenPort());
        ASSERT_GE(stranger, 0);
        ASSERT_TRUE(SendAll(stranger, c.says));
        auto strangerRead = std::async(std::launch::async, [stranger] { return Drain(stranger); });
        // When waitsForClose is set, the partner connects only after the listener has closed the
        // stranger, proving it was turned away. Otherwise the stranger is still connected, silent
        // or mid-token, while the partner comes through.
        if (c.waitsForClose)
            strangerRead.wait();

        EXPECT_EQ(connecting.RunConnecting("127.0.0.1", listening.ListenPort(), 5000),
                  TTransferResult::trComplete)
            << connecting.Error();
        EXPECT_EQ(served.get(), TTransferResult::trComplete) << listening.Error();
        // The stranger must have received no file bytes, and the check on the target and folder
        // shows that nothing it wrote was saved.
        EXPECT_EQ(strangerRead.get().size(), 0u);
        EXPECT_EQ(Read(target), Read(source));
        EXPECT_EQ(OutNames(), std::vector<std::string>{"secret.bin"});
    }
}

TEST_F(FileTransferTest, AListeningSenderLearnsFromTheAcceptanceWhetherTheTokenIsSpoken) {
    // The receiver connects as soon as it accepts, so its acceptance may arrive after it. One
    // that presents the token is served at once; a silent one only when the acceptance shows an
    // older partner.
    const std::string source = MakeFile("a.bin", 30000);
    const std::string token = NewTransferToken();
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "older receiver" : "receiver with the token");
        const fs::path target = Dir / "out" / (older ? "old.bin" : "new.bin");
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        ASSERT_TRUE(sender.SetSource(source));
        sender.SetPartnerAddresses({"127.0.0.1"});
        // tuAwaited leaves the sender unsure whether the receiver will speak the token until the
        // acceptance, modelled here by SetTokenUse, arrives.
        sender.SetToken(token, TTokenUse::tuAwaited);
        ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
        auto sent = std::async(std::launch::async, [&] { return sender.RunListening(30000); });
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        ASSERT_TRUE(receiver.SetTarget(target.string(), 30000, false));
        receiver.SetToken(older ? std::string() : token, TTokenUse::tuUsed);
        auto received = std::async(std::launch::async, [&] {
            return receiver.RunConnecting("127.0.0.1", sender.ListenPort(), 5000);
        });
        // This runs on the test thread while both transfers are already running on their own
        // threads, so the sender learns the receiver's kind after it has connected.
        if (older)
            sender.SetTokenUse(TTokenUse::tuNone);
        EXPECT_EQ(received.get(), TTransferResult::trComplete) << receiver.Error();
        EXPECT_EQ(sent.get(), TTransferResult::trComplete) << sender.Error();
        // The sender's final token use shows which path served the connection.
        EXPECT_EQ(sender.TokenUse(), older ? TTokenUse::tuNone : TTokenUse::tuUsed);
        EXPECT_EQ(Read(target), Read(source));
    }
}

TEST_F(FileTransferTest, TheSenderReportsCompleteOnlyWhenTheReceiverHasEveryByte) {
    // A raw receiver that takes some of the stream, perhaps confirms, and closes.
    const size_t size = 100000;
    const std::string source = MakeFile("d.bin", size);
    // The stream carries the file bytes plus a 4-byte header for each block, the block count being
    // size / kBlockSize rounded up.
    const size_t stream = size + 4 * ((size + kBlockSize - 1) / kBlockSize);
    const std::string token = NewTransferToken();
    struct Case {
        const char* what;
        bool withToken;
        size_t reads;
        const char* answer;
        TTransferResult result;
    };
    // With the token, the sender reports trComplete only after reading "DONE" once the whole
    // stream has left. Without it, an older receiver that reads everything and closes counts as
    // complete, but one that closes even 10 bytes short does not.
    for (const Case& c :
         {Case{"dropped halfway", true, stream / 2, "", TTransferResult::trConnectionLost},
          Case{"all read, no word", true, stream, "", TTransferResult::trConnectionLost},
          Case{"all read, another word", true, stream, "FAIL", TTransferResult::trConnectionLost},
          Case{"all read and confirmed", true, stream, "DONE", TTransferResult::trComplete},
          Case{"older, dropped halfway", false, stream / 2, "", TTransferResult::trConnectionLost},
          Case{"older, dropped before the last block", false, stream - 10, "",
               TTransferResult::trConnectionLost},
          Case{"older, all read", false, stream, "", TTransferResult::trComplete}}) {
        SCOPED_TRACE(c.what);
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        ASSERT_TRUE(sender.SetSource(source));
        sender.SetPartnerAddresses({"127.0.0.1"});
        sender.SetToken(c.withToken ? token : std::string(), TTokenUse::tuUsed);
        sender.SetIdleTimeout(10000);
        ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
        auto sent = std::async(std::launch::async, [&] { return sender.RunListening(30000); });
        const int fd = ConnectFrom("127.0.0.1", sender.ListenPort());
        ASSERT_GE(fd, 0);
        if (c.withToken) {
            ASSERT_TRUE(SendAll(fd, token));
        }
        // recv may return fewer bytes than asked, so reading loops until exactly c.reads bytes are
        // in. ASSERT_GT fails the case if the sender closes first.
        std::string got(c.reads, '\0');
        size_t have = 0;
        while (have < c.reads) {
            const ssize_t n = recv(fd, got.data() + have, c.reads - have, 0);
            ASSERT_GT(n, 0);
            have += static_cast<size_t>(n);
        }
        // The result is not checked: the answer may be empty, or the sender may already have
        // closed.
        SendAll(fd, c.answer);
        close(fd);
        EXPECT_EQ(sent.get(), c.result) << sender.Error();
    }
}

// No token is set here, so only the address filter and the single-use rule are under test.
TEST_F(FileTransferTest, OnlyThePartnerIsServedAndOnlyOnce) {
    const std::string source = MakeFile("s.bin", 100000);
    TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
    ASSERT_TRUE(sender.SetSource(source));
    sender.SetPartnerAddresses({"127.0.0.1"});
    ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
    const uint16_t port = sender.ListenPort();
    auto sent = std::async(std::launch::async, [&] { return sender.RunListening(30000); });

    // A stranger on another address gets the connection closed without a byte.
    const int stranger = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(stranger, 0);
    char byte;
    EXPECT_EQ(recv(stranger, &byte, 1, 0), 0);
    close(stranger);

    const fs::path target = Dir / "out" / "s.bin";
    TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
    ASSERT_TRUE(receiver.SetTarget(target.string(), 100000, false));
    EXPECT_EQ(receiver.RunConnecting("127.0.0.1", port, 5000), TTransferResult::trComplete);
    EXPECT_EQ(sent.get(), TTransferResult::trComplete);
    EXPECT_EQ(Read(target), Read(source));
    // The listener is gone after its one transfer.
    EXPECT_LT(ConnectFrom("127.0.0.1", port), 0);
}

TEST_F(FileTransferTest, ListenerClosesWhenNobodyComes) {
    TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
    ASSERT_TRUE(sender.SetSource(MakeFile("t.bin", 10)));
    sender.SetPartnerAddresses({"127.0.0.1"});
    ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
    const uint16_t port = sender.ListenPort();
    // With nobody connecting, RunListening gives up after 300 ms with trNoConnection and closes
    // its port.
    EXPECT_EQ(sender.RunListening(300), TTransferResult::trNoConnection);
    EXPECT_LT(ConnectFrom("127.0.0.1", port), 0);
}

// A peer that sends the given bytes as the data stream and closes.
class RawPeer {
public:
    // The listener serves on a free port at 127.0.0.1. Each connection gets the whole byte string,
    // then the handler waits up to 5000 ms for one byte, so the peer does not close before the
    // receiver has reacted.
    explicit RawPeer(std::string bytes) : FBytes(std::move(bytes)) {
        FListener.Start(
            0,
            [this](TTcpClient& c) {
                c.Write(FBytes.data(), FBytes.size());
                char b;
                c.ReadExact(&b, 1, 5000);
            },
            "127.0.0.1");
    }
    uint16_t Port() const { return FListener.Port(); }

private:
    // FBytes is declared before FListener, so it is built first and destroyed after it, and the
    // handler's use of this->FBytes never outlives the string.
    std::string FBytes;
    TTcpListener FListener;
};

// The target expects 1500 bytes. A second 1000-byte block exceeds that and is refused as
// trBadBlock, while a single block followed by a close is trConnectionLost. In each case the out
// folder must be empty, temporary files included.
TEST_F(FileTransferTest, AFaultyStreamLeavesNoFileBehind) {
    struct Case {
        const char* what;
        std::string stream;
        TTransferResult result;
    };
    const std::string some(1000, 'z');
    for (const Case& c :
         {Case{"length 20481", Header(20481) + std::string(20481, 'a'), TTransferResult::trBadBlock},
          Case{"length 0x7FFFFFFF", Header(0x7FFFFFFF), TTransferResult::trBadBlock},
          Case{"negative length", Header(-4), TTransferResult::trBadBlock},
          Case{"beyond the size", Header(1000) + some + Header(1000) + some, TTransferResult::trBadBlock},
          Case{"ends early", Header(1000) + some, TTransferResult::trConnectionLost}}) {
        RawPeer peer(c.stream);
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        ASSERT_TRUE(receiver.SetTarget((Dir / "out" / "f.bin").string(), 1500, false));
        EXPECT_EQ(receiver.RunConnecting("127.0.0.1", peer.Port(), 5000), c.result) << c.what;
        EXPECT_TRUE(OutNames().empty()) << c.what;
    }
}

TEST_F(FileTransferTest, AnExistingTargetIsNotReplacedUnlessAgreed) {
    const std::string source = MakeFile("e.bin", 5000);
    const fs::path target = Dir / "out" / "e.bin";
    // A file holding "mine" is already at the target before either run.
    std::ofstream(target) << "mine";
    for (const bool replace : {false, true}) {
        TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
        ASSERT_TRUE(sender.SetSource(source));
        sender.SetPartnerAddresses({"127.0.0.1"});
        ASSERT_TRUE(sender.Listen(0, "127.0.0.1"));
        auto sent = std::async(std::launch::async, [&] { return sender.RunListening(30000); });
        TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
        ASSERT_TRUE(receiver.SetTarget(target.string(), 5000, replace));
        const TTransferResult r = receiver.RunConnecting("127.0.0.1", sender.ListenPort(), 5000);
        // The sender's result is collected only to join its thread; its outcome after a refusal is
        // not part of the test.
        sent.get();
        // Without replace, the receiver refuses with trFileError and leaves "mine" untouched. With
        // it, the content is swapped. Either way only one name remains in the folder.
        EXPECT_EQ(r, replace ? TTransferResult::trComplete : TTransferResult::trFileError);
        EXPECT_EQ(Read(target), replace ? Read(source) : std::string("mine"));
        EXPECT_EQ(OutNames().size(), 1u);
    }
    // FreeTargetPath inserts " (1)" before the extension when the name is taken, and returns the
    // name unchanged when it is free.
    EXPECT_EQ(FreeTargetPath((Dir / "out").string(), "e.bin"), (Dir / "out" / "e (1).bin").string());
    EXPECT_EQ(FreeTargetPath((Dir / "out").string(), "new.bin"), (Dir / "out" / "new.bin").string());
}

TEST_F(FileTransferTest, CancelEndsBothSidesAndLeavesNoFile) {
    // The receiver is cancelled as soon as the first block has left the sender.
    const std::string source = MakeFile("c.bin", 8 * 1024 * 1024);
    TCvFileTransfer receiver(TCvFileTransfer::TRole::Receiver);
    ASSERT_TRUE(receiver.SetTarget((Dir / "out" / "c.bin").string(), 8 * 1024 * 1024, false));
    receiver.SetPartnerAddresses({"127.0.0.1"});
    ASSERT_TRUE(receiver.Listen(0, "127.0.0.1"));
    auto received = std::async(std::launch::async, [&] { return receiver.RunListening(30000); });
    TCvFileTransfer sender(TCvFileTransfer::TRole::Sender);
    ASSERT_TRUE(sender.SetSource(source));
    std::atomic<bool> cancelled{false};
    sender.OnProgress = [&](const TTransferProgress& p) {
        // exchange makes Cancel run at most once, however many reports follow. It is called from
        // the sender's thread on a receiver running in another thread.
        if (p.Done > 0 && !cancelled.exchange(true))
            receiver.Cancel();
    };
    const TTransferResult s = sender.RunConnecting("127.0.0.1", receiver.ListenPort(), 5000);
    EXPECT_EQ(received.get(), TTransferResult::trCancelled);
    // The sender's exact result is left open; it only must not claim completion.
    EXPECT_NE(s, TTransferResult::trComplete);
    EXPECT_TRUE(OutNames().empty());
}

// SetSource refuses a zero-byte file, a missing path and a directory. SetTarget refuses a size
// above kMaxFileSize.
TEST_F(FileTransferTest, EmptyAndMissingFilesAreNotOffered) {
    TCvFileTransfer empty(TCvFileTransfer::TRole::Sender);
    EXPECT_FALSE(empty.SetSource(MakeFile("empty", 0)));
    TCvFileTransfer missing(TCvFileTransfer::TRole::Sender);
    EXPECT_FALSE(missing.SetSource((Dir / "nope").string()));
    TCvFileTransfer folder(TCvFileTransfer::TRole::Sender);
    EXPECT_FALSE(folder.SetSource(Dir.string()));
    TCvFileTransfer tooBig(TCvFileTransfer::TRole::Receiver);
    EXPECT_FALSE(tooBig.SetTarget((Dir / "out" / "x").string(), kMaxFileSize + 1, false));
}

} // namespace
