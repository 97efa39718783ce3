#include "media/Videocap.h"
#include "media/uCamServer.h"
#include "media/uTestPattern.h"
#include "media/uVideoStreamThread.h"
#include "net/CvStrTools.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "support/CamSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(CamLoginLine, AcceptsOnlyTheTwoScrambledForms) {
    struct Case {
        std::string line;
        const char* peer;
        TCamLoginKind kind;
    };
    const std::string good = std::to_string(AppendCheckDigit(12345));
    const std::string bad = good.substr(0, good.size() - 1) + std::to_string((good.back() - '0' + 1) % 10);
    for (const Case& c : {
             Case{ScrambleText("IP:127.0.0.2"), "127.0.0.2", TCamLoginKind::lkAddress},
             Case{ScrambleText("IP:127.0.0.2"), "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{ScrambleText("MOD10:" + good), "127.0.0.3", TCamLoginKind::lkCheckNumber},
             Case{ScrambleText("MOD10:" + bad), "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{ScrambleText("MOD10:abcde"), "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{ScrambleText("MOD10:-" + good), "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{"MOD10:" + good, "127.0.0.3", TCamLoginKind::lkNotAccepted}, // not scrambled
             Case{"IP:127.0.0.3", "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{ScrambleText("IP:"), "", TCamLoginKind::lkNotAccepted},
             Case{ScrambleText("MOD10:" + good), "", TCamLoginKind::lkNotAccepted}, // address unknown
             Case{"", "127.0.0.3", TCamLoginKind::lkNotAccepted},
             Case{std::string(MaxCamLoginLine + 1, '~'), "127.0.0.3", TCamLoginKind::lkNotAccepted},
         }) {
        const TCamLogin login = CheckCamLoginLine(c.line, c.peer);
        EXPECT_EQ(login.Kind, c.kind) << c.line << " from " << c.peer;
        if (c.kind != TCamLoginKind::lkNotAccepted) {
            EXPECT_EQ(login.PeerText, c.peer);
        }
    }
    // The viewer's own lines pass.
    EXPECT_EQ(CheckCamLoginLine(BuildCamLoginLine(2, ""), "10.0.0.1").Kind, TCamLoginKind::lkCheckNumber);
    EXPECT_EQ(CheckCamLoginLine(BuildCamLoginLine(1, "10.0.0.1"), "10.0.0.1").Kind, TCamLoginKind::lkAddress);
}

TEST(CamLoginMode, FollowsThePartnersVersion) {
    struct Case {
        const char* version;
        bool sender;
        uint8_t mode;
    };
    for (const Case& c : {Case{"3.1.3.12", false, 1}, Case{"3.1.3.13", false, 2}, Case{"3.1.3", false, 1},
                          Case{"4.1.2.15", false, 2}, Case{"3.1.1.50", true, 2}, Case{"3.1.1.49", true, 1},
                          Case{"3.1.1.50", false, 1}, Case{"3.x.9.9", false, 1}})
        EXPECT_EQ(CamLoginMode(c.version, c.sender), c.mode) << c.version;
    EXPECT_TRUE(IsVersionNewer(" 4.0.0.0", "3.9.9.9"));
    EXPECT_FALSE(IsVersionNewer("3.1.3.12", "3.1.3.12"));
    EXPECT_TRUE(IsVersionNewer("3.1.3.2", "3.1.x.1")); // a reference part that is no number counts as 1
}

std::string CheckNumberLine() {
    return BuildCamLoginLine(2, "");
}

class CamServerTest : public ::testing::Test {
protected:
    TVideoCap Video;
    TCamServer Server{&Video};
    std::map<int32_t, std::string> Addresses = {{1, "127.0.0.1"}, {2, "127.0.0.2"}, {3, "127.0.0.3"}};
    std::mutex ViewersMutex;
    std::vector<int> ViewerCounts;

    void SetUp() override {
        Video.SetDriverIndex(TestPatternDriverIndex);
        Video.SetDriverOpen(true);
        Server.IsContactAddress = [this](int32_t id, const std::string& peer) {
            return Addresses[id] == peer;
        };
        Server.OnViewerCountChange = [this](int n) {
            std::lock_guard lock(ViewersMutex);
            ViewerCounts.push_back(n);
        };
        Server.AddContact(2);
        ASSERT_TRUE(Server.Start(0, "127.0.0.1"));
    }

    void TearDown() override { Server.Stop(); }

    bool WaitForViewers(int n) {
        return WaitUntil([&] { return Server.ViewerCount() == n; }, 10000);
    }
};

TEST_F(CamServerTest, ServesOnlyListedContactsAtTheirAddresses) {
    TCamSocket listed("127.0.0.2", Server.Port());
    ASSERT_TRUE(listed.Connected());
    listed.SendLine(CheckNumberLine());
    std::string jpeg;
    ASSERT_EQ(listed.Read(jpeg), TCamPictureRead::prPicture);
    TRgbImage image;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), image));
    EXPECT_EQ(image.Width, 320);
    EXPECT_TRUE(WaitForViewers(1));

    // A valid line from the address of a contact the transmission was not opened for.
    TCamSocket other("127.0.0.3", Server.Port());
    other.SendLine(CheckNumberLine());
    EXPECT_EQ(other.Read(jpeg), TCamPictureRead::prFailed);
    // An address line that claims the listed contact's address from elsewhere.
    TCamSocket claim("127.0.0.4", Server.Port());
    claim.SendLine(ScrambleText("IP:127.0.0.2"));
    EXPECT_EQ(claim.Read(jpeg), TCamPictureRead::prFailed);

    // A second contact joins the running transmission without a restart.
    Server.AddContact(3);
    EXPECT_TRUE(Server.Start(0, "127.0.0.1"));
    auto second = std::make_unique<TCamSocket>("127.0.0.3", Server.Port());
    second->SendLine(ScrambleText("IP:127.0.0.3"));
    ASSERT_EQ(second->Read(jpeg), TCamPictureRead::prPicture);
    ASSERT_EQ(listed.Read(jpeg), TCamPictureRead::prPicture); // the first viewer still watches
    EXPECT_TRUE(WaitForViewers(2));
    EXPECT_EQ(Server.Contacts(), (std::vector<int32_t>{2, 3}));

    // The first contact leaves: its connection is dropped, the other one stays.
    Server.RemoveContact(2);
    TCamPictureRead r;
    while ((r = listed.Read(jpeg)) == TCamPictureRead::prPicture) {
    }
    EXPECT_EQ(r, TCamPictureRead::prFailed);
    EXPECT_EQ(second->Read(jpeg), TCamPictureRead::prPicture);
    EXPECT_TRUE(WaitForViewers(1));
    second.reset();
    EXPECT_TRUE(WaitForViewers(0));
    std::lock_guard lock(ViewersMutex);
    EXPECT_EQ(ViewerCounts.front(), 1);
}

TEST_F(CamServerTest, ClosesSilentOrLongLoginsAndFramesComeAtTheirPace) {
    Server.Stop();
    Server.SetLoginTimeoutMs(500);
    ASSERT_TRUE(Server.Start(0, "127.0.0.1"));
    TCamSocket silent("127.0.0.2", Server.Port());
    const auto start = std::chrono::steady_clock::now();
    std::string jpeg;
    EXPECT_EQ(silent.Read(jpeg), TCamPictureRead::prFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

    TCamSocket longLine("127.0.0.2", Server.Port());
    longLine.SendLine(std::string(MaxCamLoginLine + 10, 'A'));
    EXPECT_EQ(longLine.Read(jpeg), TCamPictureRead::prFailed);

    // Pictures come one per pass: at most one per pause.
    TCamSocket viewer("127.0.0.2", Server.Port());
    viewer.SendLine(CheckNumberLine());
    ASSERT_EQ(viewer.Read(jpeg), TCamPictureRead::prPicture);
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(viewer.Read(jpeg), TCamPictureRead::prPicture);
    EXPECT_GE(std::chrono::steady_clock::now() - first, 5 * 95ms);
}

// Silent sockets must not keep a viewer out: those from where no listed contact is are closed as
// they arrive, long before the login wait ends, and those from the contact's own address make
// room for a newer connection there.
TEST_F(CamServerTest, SilentSocketsDoNotKeepTheViewerOut) {
    Server.Stop();
    Server.SetLoginTimeoutMs(60000);
    ASSERT_TRUE(Server.Start(0, "127.0.0.1"));
    std::string jpeg;
    const auto strangers = [&](int count) {
        std::vector<std::unique_ptr<TCamSocket>> sockets;
        for (int i = 0; i < count; ++i)
            sockets.push_back(std::make_unique<TCamSocket>(i % 2 ? "127.0.0.3" : "127.0.0.4", Server.Port()));
        return sockets;
    };
    // More than the server takes at once, from the address of a contact not listed and from
    // nobody's; each is closed without waiting for its login.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& s : strangers(2 * TCamServer::MaxConnections))
        EXPECT_EQ(s->Read(jpeg), TCamPictureRead::prFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

    // Silent sockets from the contact's address, more than it may hold: beyond the limit each
    // new one closes the oldest.
    const size_t limit = TCamServer::MaxConnectionsPerAddress;
    std::vector<std::unique_ptr<TCamSocket>> silent;
    for (size_t i = 0; i < 2 * limit; ++i) {
        silent.push_back(std::make_unique<TCamSocket>("127.0.0.2", Server.Port()));
        if (i < limit) {
            WaitUntil([&] { return Server.ConnectionCount() == i + 1; }, 10000);
            ASSERT_EQ(Server.ConnectionCount(), i + 1);
        } else {
            ASSERT_EQ(silent[i - limit]->Read(jpeg), TCamPictureRead::prFailed);
        }
    }
    TCamSocket viewer("127.0.0.2", Server.Port());
    viewer.SendLine(CheckNumberLine());
    ASSERT_EQ(viewer.Read(jpeg), TCamPictureRead::prPicture);
    EXPECT_TRUE(WaitForViewers(1));
    // The viewer's connection closed the oldest silent one; its place is freed once it has ended.
    WaitUntil([&] { return Server.ConnectionCount() == limit; }, 10000);
    EXPECT_EQ(Server.ConnectionCount(), limit);

    // A second wave of strangers while the viewer watches: it keeps getting pictures.
    const auto wave = strangers(TCamServer::MaxConnections);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(viewer.Read(jpeg), TCamPictureRead::prPicture);
    for (const auto& s : wave)
        EXPECT_EQ(s->Read(jpeg), TCamPictureRead::prFailed);
    EXPECT_EQ(Server.ViewerCount(), 1);
}

// A viewer that stops reading leaves the server's write waiting; stopping the server (closing
// "My webcam") ends that write at once instead of after the write time-out.
TEST_F(CamServerTest, StoppingDoesNotWaitForAViewerThatStoppedReading) {
    TCamSocket stalled("127.0.0.2", Server.Port(), 2048);
    stalled.SendLine(CheckNumberLine());
    ASSERT_TRUE(WaitForViewers(1));
    // The server writes a picture every pass until the viewer's window is full; nothing more
    // arriving for ten passes means its write is stuck.
    int unread = -1;
    for (int still = 0; still < 20;) {
        std::this_thread::sleep_for(50ms);
        const int now = stalled.Unread();
        still = now == unread && now > 0 ? still + 1 : 0;
        unread = now;
    }
    const auto start = std::chrono::steady_clock::now();
    Server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(Server.ViewerCount(), 0);
}

TEST(CamPictureReader, LengthsAndTheCap) {
    const auto reader = [](std::string bytes) {
        auto stream = std::make_shared<std::string>(std::move(bytes));
        return [stream](void* data, size_t size) {
            if (stream->size() < size)
                return TReadResult::rrClosed;
            std::memcpy(data, stream->data(), size);
            stream->erase(0, size);
            return TReadResult::rrLine;
        };
    };
    std::string jpeg;
    EXPECT_EQ(ReadCamPicture(reader(std::string("\0\0\0\0", 4)), jpeg, 100), TCamPictureRead::prEmpty);
    EXPECT_EQ(ReadCamPicture(reader(std::string("\0\0\0\3abc", 7)), jpeg, 100), TCamPictureRead::prPicture);
    EXPECT_EQ(jpeg, "abc");
    EXPECT_EQ(ReadCamPicture(reader(std::string("\0\0\0\5abc", 7)), jpeg, 100), TCamPictureRead::prFailed);
    // The announced length is never trusted beyond the cap: nothing is allocated for it.
    EXPECT_EQ(ReadCamPicture(reader("\xFF\xFF\xFF\xFF"), jpeg, TVideoStreamThread::MaxPictureLength),
              TCamPictureRead::prTooLong);
    EXPECT_EQ(
        ReadCamPicture(reader(std::string("\0\x40\0\x01", 4)), jpeg, TVideoStreamThread::MaxPictureLength),
        TCamPictureRead::prTooLong);
    EXPECT_EQ(ReadCamPicture(reader(""), jpeg, 100), TCamPictureRead::prFailed);
}

// An owner that plays a script per connection: what it sends after reading the login line.
class FakeOwner {
public:
    std::function<void(TTcpClient&, int connection)> Script;
    std::atomic<int> Connections{0};
    TTcpListener Listener;

    bool Start() {
        return Listener.Start(
            0,
            [this](TTcpClient& conn) {
                std::string line;
                if (conn.ReadLine(line, 5000, MaxCamLoginLine) != TReadResult::rrLine)
                    return;
                Script(conn, ++Connections);
            },
            "127.0.0.1");
    }
};

std::string LengthPrefixed(const std::string& jpeg) {
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    const char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
    return std::string(head, 4) + jpeg;
}

TEST(VideoStreamThread, EmptyPicturesKeepThePictureAndOversizedOnesReconnect) {
    TRgbImage pattern;
    RenderTestPattern(1, 320, 240, pattern);
    std::string jpeg;
    ASSERT_TRUE(EncodeJpeg(pattern, 35, jpeg));
    FakeOwner owner;
    owner.Script = [&](TTcpClient& conn, int n) {
        if (n == 1) {
            // A picture, an empty one, garbage, then a length beyond the cap.
            const std::string out =
                LengthPrefixed(jpeg) + LengthPrefixed("") + LengthPrefixed("not a jpeg") + "\x7F\xFF\xFF\xFF";
            conn.Write(out.data(), out.size());
        } else {
            const std::string out = LengthPrefixed(jpeg);
            conn.Write(out.data(), out.size());
        }
        std::string rest;
        conn.ReadLine(rest, 10000, 10); // until the viewer goes
    };
    ASSERT_TRUE(owner.Start());
    std::mutex mutex;
    std::vector<std::pair<int, int>> pictures;
    {
        TVideoStreamThread viewer("4.1.2.15", false, "127.0.0.1", owner.Listener.Port(), "127.0.0.1");
        EXPECT_EQ(viewer.LoginMode(), 2);
        viewer.OnPicture = [&](const std::string&, const TRgbImage& image) {
            std::lock_guard lock(mutex);
            pictures.push_back({image.Width, image.Height});
        };
        viewer.Start();
        WaitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return pictures.size() >= 2;
            },
            10000);
        viewer.Terminate();
        EXPECT_TRUE(viewer.WaitFor(5000));
    }
    // The empty and the broken picture were skipped; the oversized length made a new connection.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0], std::make_pair(320, 240));
    EXPECT_EQ(owner.Connections.load(), 2);
}

TEST(VideoStreamThread, EndsWhenTheServerConnectionIsGone) {
    FakeOwner owner;
    owner.Script = [](TTcpClient& conn, int) {
        std::string rest;
        conn.ReadLine(rest, 10000, 10);
    };
    ASSERT_TRUE(owner.Start());
    std::atomic<bool> online{true};
    std::atomic<bool> ended{false};
    TVideoStreamThread viewer("3.1.3.12", false, "127.0.0.1", owner.Listener.Port(), "127.0.0.1");
    EXPECT_EQ(viewer.LoginMode(), 1);
    viewer.IsServerConnected = [&] { return online.load(); };
    viewer.OnThreadEnded = [&] { ended = true; };
    viewer.Start();
    // Logged in at the owner, whose script now keeps it waiting for a picture.
    ASSERT_TRUE(WaitUntil([&] { return owner.Connections.load() == 1; }));
    online = false;
    viewer.Terminate(); // wakes the read; the thread then sees the server is gone
    EXPECT_TRUE(viewer.WaitFor(5000));
    EXPECT_TRUE(ended);
}

} // namespace

TEST(CamViewRect, ScalesByTwoDecimalsAndCentres) {
    struct Case {
        int w, h;
        TCamViewRect rect;
    };
    // 346 x 281: s = min(1.03125, 1.104...) cut to 1.03.
    for (const Case& c : {Case{346, 281, {8, 17, 329, 247}}, Case{336, 256, {8, 8, 320, 240}},
                          Case{500, 281, {74, 8, 352, 264}}, Case{676, 496, {18, 8, 640, 480}},
                          Case{200, 200, {9, 32, 182, 136}}, Case{10, 10, {5, 5, 0, 0}}})
        EXPECT_EQ(CamViewRect(c.w, c.h), c.rect) << c.w << "x" << c.h;
}
