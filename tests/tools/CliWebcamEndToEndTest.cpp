// Webcam streaming between two colvane-cli processes over the local service, and the owner's
// refusal of connections that do not prove they may watch.
#include "CliProcess.h"
#include "support/CamSocket.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"

#include "media/uJpegCodec.h"
#include "net/CvClient.h"
#include "net/CvStrTools.h"
#include "platform/FileUtil.h"
#include "platform/UiThread.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

namespace {

constexpr uint32_t kAlice = 100001; // the webcam's owner
constexpr uint32_t kBob = 100002;
constexpr uint32_t kCarol = 100003;
const char* const kPassword = "pw";

// Alice's main and cam ports are fixed in SetUp, so the test can connect straight to her cam port.
// Dir holds the frames saved by the viewer; the destructor removes it with an error_code, so a
// missing directory does not throw.
class CliWebcamEndToEndTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TLocalService Service;
    uint16_t AlicePort = 0;
    uint16_t AliceCamPort = 0;
    std::filesystem::path Dir;

    CliWebcamEndToEndTest() { TUiThread::Install(&Ui); }
    ~CliWebcamEndToEndTest() override {
        TUiThread::Install(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }

    void SetUp() override {
        ASSERT_TRUE(Service.Running());
        ASSERT_TRUE(Service.AddAccount(kAlice, kPassword, "Alice"));
        ASSERT_TRUE(Service.AddAccount(kBob, kPassword, "Bob"));
        ASSERT_TRUE(Service.AddAccount(kCarol, kPassword, "Carol"));
        // Alice lists Bob and Carol, and each of them lists Alice; Bob and Carol do not list each
        // other.
        for (const auto& [owner, contact] :
             {std::pair{kAlice, kBob}, {kBob, kAlice}, {kAlice, kCarol}, {kCarol, kAlice}})
            ASSERT_TRUE(Service.Admin({"contact", std::to_string(owner), std::to_string(contact)}));
        AlicePort = TTcpListener::UnusedPort();
        AliceCamPort = TTcpListener::UnusedPort();
        // UnusedPort can return the same free port twice because nothing is bound between the
        // calls, so up to 20 more draws are made to get a cam port that differs from the main
        // port.
        for (int i = 0; i < 20 && AliceCamPort == AlicePort; ++i)
            AliceCamPort = TTcpListener::UnusedPort();
        // The directory name includes the process id, so test processes running at the same time
        // do not share it.
        Dir = std::filesystem::temp_directory_path() / ("cv_cam_" + std::to_string(getpid()));
    }

    std::vector<std::string> Args(uint32_t user, uint16_t port, uint16_t camPort,
                                  const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",      std::to_string(user),
            "--port",      std::to_string(port),
            "--cam-port",  std::to_string(camPort)};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    // Alice serves the test pattern (listening or in a session) until the test closes her input.
    TCliProcess* Owner = nullptr;

    // Owner is recorded for AskFor's failure message. "--cam-device test" makes Alice serve the
    // test pattern. Waiting up to 20 s for her contact list shows that she is logged in before
    // anyone asks her.
    void StartOwner(TCliProcess& alice, const char* command = "listen") {
        Owner = &alice;
        ASSERT_TRUE(alice.Start(
            Args(kAlice, AlicePort, AliceCamPort, {command, "--allow-cam", "--cam-device", "test"}),
            kPassword));
        ASSERT_FALSE(alice.WaitForLine(R"({"event":"receiveContactList")", 20000).empty()) << alice.Err();
    }

    // A client of this process that asks Alice for her webcam; the answer it got.
    std::unique_ptr<TCvClient> AskFor(uint32_t user, std::optional<TCamAnswer>& answer) {
        // The client logs in and waits for its list before asking. The list callback captures the
        // local list by reference, so it is cleared before the function returns. Only answers from
        // Alice are stored.
        auto c = MakeServiceClient(Service, user, u"pw");
        bool list = false;
        c->OnReceiveContactList = [&list](TCvClient&) { list = true; };
        c->OnCamAnswer = [&answer](int32_t from, TCamAnswer a) {
            if (from == static_cast<int32_t>(kAlice))
                answer = a;
        };
        EXPECT_TRUE(c->Login());
        c->RequestContactList();
        EXPECT_TRUE(Ui.WaitUntil([&] { return list; }, 10000));
        c->OnReceiveContactList = nullptr;
        c->RequestCam(kAlice);
        // Owner is dereferenced here, so StartOwner must run before AskFor.
        EXPECT_TRUE(Ui.WaitUntil([&] { return answer.has_value(); }, 20000)) << Owner->Out();
        return c;
    }
};

TEST_F(CliWebcamEndToEndTest, TwoClientsStreamTheTestPattern) {
    TCliProcess alice;
    StartOwner(alice);
    TCliProcess bob;
    ASSERT_TRUE(
        bob.Start(Args(kBob, TTcpListener::UnusedPort(), TTcpListener::UnusedPort(),
                       {"cam-view", std::to_string(kAlice), "--frames", "30", "--save", Dir.string()}),
                  kPassword));
    // Bob views 30 frames and saves them to Dir. The wait allows up to 120 s for the camViewed
    // line that ends the run.
    const std::string viewed = bob.WaitForLine(R"({"event":"camViewed")", 120000);
    ASSERT_FALSE(viewed.empty()) << bob.Out() << bob.Err() << alice.Out();
    EXPECT_EQ(bob.Finish(20000), 0) << bob.Err();

    // At least 30 valid 320 x 240 pictures at 8 a second or more.
    int valid = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        std::string jpeg;
        ASSERT_TRUE(ReadWholeFile(entry.path().string(), jpeg));
        TRgbImage image;
        // Files that do not decode, or that are not 320 by 240, are not counted.
        if (DecodeJpeg(jpeg.data(), jpeg.size(), image) && image.Width == 320 && image.Height == 240)
            ++valid;
    }
    EXPECT_GE(valid, 30);
    std::smatch m;
    // The frame rate is taken from the camViewed line and must be at least 8.
    ASSERT_TRUE(std::regex_search(viewed, m, std::regex(R"("fps":([0-9.]+))"))) << viewed;
    EXPECT_GE(std::stod(m[1]), 8.0) << viewed;
    EXPECT_NE(bob.Out().find(R"("loginMode":2)"), std::string::npos); // a current version logs in by number

    // Alice answered and counted the viewer; when Bob left, his connection was dropped.
    EXPECT_FALSE(alice.WaitForLine(R"({"event":"camViewers","viewers":0})", 20000).empty()) << alice.Out();
    EXPECT_NE(alice.Out().find(R"("answer":"ok")"), std::string::npos);
    EXPECT_EQ(alice.Finish(20000), 0);
}

TEST_F(CliWebcamEndToEndTest, OwnerClosesConnectionsThatDoNotProveTheyMayWatch) {
    // Carol may not see Alice's webcam.
    TCliProcess edit;
    ASSERT_TRUE(edit.Start(
        Args(kAlice, AlicePort, AliceCamPort, {"update-contact", std::to_string(kCarol), "--cam", "off"}),
        kPassword));
    // The edit run uses Alice's own ports and must exit before StartOwner launches her again on
    // them.
    ASSERT_EQ(edit.Finish(30000), 0) << edit.Err();

    TCliProcess alice;
    StartOwner(alice, "session");
    std::optional<TCamAnswer> carolAnswer;
    auto carol = AskFor(kCarol, carolAnswer);
    EXPECT_EQ(carolAnswer, TCamAnswer::vaDenied);

    std::optional<TCamAnswer> bobAnswer;
    auto bob = AskFor(kBob, bobAnswer);
    ASSERT_EQ(bobAnswer, TCamAnswer::vaAsk4CamOk) << alice.Out();
    const uint16_t camPort = AliceCamPort;

    // Both login forms from Bob's address are served (the service's data of Bob may arrive at
    // Alice just after her answer, so the first try may come too early).
    std::string jpeg;
    bool served = false;
    // Up to 20 tries. WaitUntil with a predicate that is always false serves as a 250 ms pause
    // between them.
    for (int i = 0; i < 20 && !served; ++i) {
        TCamSocket byNumber("127.0.0.1", camPort);
        // The login line is "MOD10:" followed by a number with its check digit, passed through
        // ScrambleText.
        byNumber.SendLine(ScrambleText("MOD10:" + std::to_string(AppendCheckDigit(4711))));
        served = byNumber.Read(jpeg) == TCamPictureRead::prPicture;
        if (!served)
            Ui.WaitUntil([] { return false; }, 250);
    }
    ASSERT_TRUE(served) << alice.Out();
    TCamSocket byAddress("127.0.0.1", camPort);
    byAddress.SendLine(ScrambleText("IP:127.0.0.1"));
    EXPECT_EQ(byAddress.Read(jpeg), TCamPictureRead::prPicture);

    struct Case {
        const char* what;
        const char* source;
        std::string line;
    };
    const std::string good = std::to_string(AppendCheckDigit(4711));
    // The last digit d becomes (d+3) mod 10, so it always differs; for example 7 becomes 0.
    const std::string wrongDigit =
        good.substr(0, good.size() - 1) + std::to_string((good.back() - '0' + 3) % 10);
    for (const Case& c :
         {Case{"wrong check digit", "127.0.0.1", ScrambleText("MOD10:" + wrongDigit)},
          Case{"line not scrambled", "127.0.0.1", "MOD10:" + good},
          Case{"another address", "127.0.0.2", ScrambleText("MOD10:" + good)},
          Case{"claiming Bob's address from another", "127.0.0.2", ScrambleText("IP:127.0.0.1")}}) {
        TCamSocket s(c.source, camPort);
        ASSERT_TRUE(s.Connected()) << c.what;
        s.SendLine(c.line);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Read(jpeg), TCamPictureRead::prFailed) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7)) << c.what;
    }

    // A connection that sends nothing is closed after the login time-out of 7.5 s.
    TCamSocket silent("127.0.0.1", camPort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.Read(jpeg), TCamPictureRead::prFailed);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The close must come no earlier than 7 s, and within 19 s.
    EXPECT_GE(waited, std::chrono::milliseconds(7000));
    EXPECT_LT(waited, std::chrono::seconds(19));

    // The in-process clients go first; then the owner must exit with 0 within 20 s.
    bob.reset();
    carol.reset();
    EXPECT_EQ(alice.Finish(20000), 0);
}

} // namespace
