#include "net/CvClient.h"

#include "FakeColvaneService.h"
#include "net/CvComMsg.h"
#include "net/CvConnection2SvrThread.h"
#include "net/CvStrTools.h"
#include "platform/SystemInfo.h"
#include "platform/UiThread.h"
#include "support/Printers.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

namespace {

const WideString kPassword = u"s3cret P\u00e4ssword";
constexpr uint32_t kUser = 4711;

bool IsRequestOfType(const std::string& line, int type) {
    return line.starts_with("<0>[CV-REQ]</0>") &&
           line.find("<2>" + std::to_string(type) + "</2>") != std::string::npos;
}

// A peer message the server relays: the record type a chat line arrives in.
std::string PeerMessageLine(const std::string& text) {
    TCVComMsg msg;
    msg.Sender().ID = 815;
    msg.Sender().Name = "Bob";
    msg.Receiver().ID = kUser;
    msg.SetText(text);
    return msg.ToText();
}

// Records the complete records the reading thread hands over instead of handling them.
class TRecordingClient : public TCvClient {
public:
    std::vector<std::string> Records;
    std::function<void(const std::string&)> OnRecord;
    void HandleServerRecord(const std::string& line) override {
        Records.push_back(line);
        if (OnRecord)
            OnRecord(line);
    }
};

class CvClientTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TFakeColvaneService Service;
    std::unique_ptr<TRecordingClient> Client;

    int Logins = 0;
    std::optional<TClientError> FailCode;
    std::string FailText;
    std::vector<TConnectionThreadError> Logoffs;
    std::vector<std::pair<std::string, std::string>> Logs;
    std::atomic<double> ClockOffset{0}; // seconds added to the real clock

    CvClientTest() { TUiThread::Install(&Ui); }
    ~CvClientTest() override {
        Client.reset();
        TUiThread::Install(nullptr);
    }

    TRecordingClient& MakeClient() {
        Client = std::make_unique<TRecordingClient>();
        TRecordingClient& c = *Client;
        c.SetServiceConfig(Service.Config());
        c.SetUserID(kUser);
        c.SetPassword(kPassword);
        c.SetConnectTimeout(2000);
        c.SetCvPort(TTcpListener::UnusedPort());
        c.SetAppVersion("4.1.2.15");
        c.SetNowFunc([this] { return Now() + ClockOffset.load() / 86400.0; });
        c.OnLogEvent = [this](TCvClient&, const WideString& group, const WideString& msg) {
            Logs.emplace_back(WideToUtf8(group), WideToUtf8(msg));
        };
        c.OnLogin = [this](TCvClient&) { ++Logins; };
        c.OnLoginFailed = [this](TCvClient&, TClientError code, const WideString& text) {
            FailCode = code;
            FailText = WideToUtf8(text);
        };
        c.OnLogoff = [this](TConnectionThreadError e) { Logoffs.push_back(e); };
        return c;
    }

    // Waits on the user-interface thread, which keeps handling what the threads hand over.
    bool WaitFor(const std::function<bool()>& ready, int ms = 5000) { return Ui.WaitUntil(ready, ms); }

    bool WaitForCommLine(const std::function<bool(const std::string&)>& match, int ms = 5000) {
        return WaitFor([&] { return Service.HasCommLine(match); }, ms);
    }

    std::string LoginLinePlain(size_t index = 0) {
        size_t seen = 0;
        for (const std::string& line : Service.CommLines())
            if (line.starts_with("~") && seen++ == index)
                return ScrambleText(line);
        return {};
    }
};

TEST(CvClientErrors, ErrorTextGivesTheFixedTextOfEveryCode) {
    const std::map<int, std::string> texts = {
        {0, "No active internet connection"},
        {1, "Error while receiving server list"},
        {2, "No server available"},
        {3, "Error while detecting internet IP"},
        {4, "User-ID or password wrong"},
        {5, "Account not verfifyed at the moment, please verify your Account"},
        {6, "Your account is LOCKED by an administrator please contact the support"},
        {7, "Connection to communication server failed"},
        {8, "too many failed logins, try again later"},
        {9, "Unknown error (9)"},
        {200, "Unknown error (200)"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_EQ(ErrorText(static_cast<TClientError>(code)), text) << code;
}

TEST(CvServerList, PicksAmongTheLeastFailedServersOfTheKind) {
    TCvServerList list;
    EXPECT_EQ(list.PickServer(TCvServerKind::skCommunication), nullptr);
    const auto add = [&](TCvServerKind kind, const char* host, int failures) {
        auto s = std::make_unique<TCvServer>();
        s->Kind = kind;
        s->Host = host;
        s->Port = 1;
        s->Failures = failures;
        list.Add(std::move(s));
    };
    list.Add(nullptr);
    add(TCvServerKind::skCommunication, "c1", 0);
    add(TCvServerKind::skCommunication, "c2", 1);
    add(TCvServerKind::skAddress, "i1", 0);
    EXPECT_EQ(list.Count(), 3u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(list.PickServer(TCvServerKind::skCommunication)->Host, "c1");

    list.FindServer(TCvServerKind::skCommunication, "c2")->Failures = 0;
    std::set<std::string> picked;
    for (int i = 0; i < 200; ++i)
        picked.insert(list.PickServer(TCvServerKind::skCommunication)->Host);
    EXPECT_EQ(picked, (std::set<std::string>{"c1", "c2"}));

    // More than 10000 failures: never chosen, even as the only one.
    list.FindServer(TCvServerKind::skAddress, "i1")->Failures = 10001;
    EXPECT_EQ(list.PickServer(TCvServerKind::skAddress), nullptr);
    EXPECT_EQ(list.PickServer(TCvServerKind::skPortCheck), nullptr);
    EXPECT_EQ(list.FindServer(TCvServerKind::skAddress, "c1"), nullptr);
}

TEST(CvServerList, DirectoryAnswerSkipsUnusableEntries) {
    const std::string answer = "<0>[CV-REQ]</0><1>0</1><2>0</2><COUNT>7</COUNT>"
                               "<ST_0>c</ST_0><IP_0>comm.example</IP_0><P_0>9000</P_0>"
                               "<ST_1>x</ST_1><IP_1>odd.example</IP_1><P_1>9001</P_1>"
                               "<ST_2>i</ST_2><IP_2>addr.example</IP_2><P_2>0</P_2>"
                               "<ST_3>p</ST_3><IP_3></IP_3><P_3>9003</P_3>"
                               "<ST_4>pcheck</ST_4><IP_4>check.example</IP_4><P_4>9004</P_4>"
                               "<IP_5>nokind.example</IP_5><P_5>9005</P_5>"
                               "<ST_6>f</ST_6><IP_6>relay.example</IP_6><P_6>70000</P_6>";
    TCvServerList list;
    EXPECT_EQ(list.AddFromDirectoryAnswer(answer), 2u);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Items(0)->Kind, TCvServerKind::skCommunication);
    EXPECT_EQ(list.Items(0)->Host, "comm.example");
    EXPECT_EQ(list.Items(0)->Port, 9000);
    EXPECT_EQ(list.Items(1)->Kind, TCvServerKind::skPortCheck); // only the first letter counts
    EXPECT_EQ(list.Items(1)->Port, 9004);
    EXPECT_EQ(list.AddFromDirectoryAnswer("STFU"), 0u);
    // A damaged count does not make the reader walk through billions of indices.
    TCvServerList damaged;
    EXPECT_EQ(damaged.AddFromDirectoryAnswer("<0>[CV-REQ]</0><1>0</1><2>0</2><Count>2000000000</Count>"
                                             "<ST_0>c</ST_0><IP_0>h</IP_0><P_0>1</P_0>"),
              1u);
}

TEST(CvConnection2SvrThread, JoinLineHandsOverOnlyCompleteRecords) {
    const std::string message = PeerMessageLine("hello");
    std::string kept, record;
    // A peer message split over two lines is complete only with its second part.
    EXPECT_FALSE(TCvConnection2SvrThread::JoinLine(kept, message.substr(0, 40), record));
    EXPECT_TRUE(TCvConnection2SvrThread::JoinLine(kept, message.substr(40), record));
    EXPECT_EQ(record, message);
    EXPECT_TRUE(kept.empty());

    // A stray line sticks to the next record: handed over together, no longer starting with
    // the marker.
    const std::string request = "<0>[CV-REQ]</0><1>0</1><2>21</2><ID>1</ID><N>x</N>";
    EXPECT_FALSE(TCvConnection2SvrThread::JoinLine(kept, "stray", record));
    EXPECT_TRUE(TCvConnection2SvrThread::JoinLine(kept, request, record));
    EXPECT_EQ(record, "stray" + request);

    // Lines that never complete anything are not kept without bound.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(TCvConnection2SvrThread::JoinLine(kept, std::string(30, 'x'), record, 100));
    EXPECT_LE(kept.size(), 100u);
}

TEST_F(CvClientTest, LoginAnnouncesTheClientAndLogoffClosesTheSession) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(Logins, 1);
    EXPECT_FALSE(FailCode);
    EXPECT_TRUE(c.LoggedIn());
    EXPECT_TRUE(c.IsConnected());
    EXPECT_TRUE(c.HadInternet());
    EXPECT_TRUE(c.CvPortOpen());
    EXPECT_EQ(c.ExternalIP(), "198.51.100.7");
    EXPECT_EQ(c.LocalIP(), "127.0.0.1");
    EXPECT_EQ(c.LoginCount(), 1);
    EXPECT_EQ(c.Status(), TCvContactStatus::csOnline);

    // The directory got the scrambled number and password.
    ASSERT_EQ(Service.DirectoryLines().size(), 1u);
    const std::string svrlist = Service.DirectoryLines()[0];
    ASSERT_TRUE(svrlist.starts_with("SVRLIST|~"));
    EXPECT_EQ(ScrambleText(svrlist.substr(8)), "4711|" + WideToAnsi(kPassword));
    // The login line: number, password, computer and user name.
    EXPECT_EQ(LoginLinePlain(),
              "4711|" + WideToAnsi(kPassword) + "|" + GetLocalComputerName() + "|" + GetWindowsUserName());

    const std::vector<std::string> lines = Service.CommLines();
    ASSERT_GE(lines.size(), 2u);
    TCvComRequest announce;
    announce.FromText(lines[1]);
    EXPECT_EQ(announce.Type(), TRequestType::Announce);
    EXPECT_EQ(announce.Stream().ReadInteger("ID", 0), 4711);
    EXPECT_EQ(announce.Stream().ReadString("LIP", ""), "127.0.0.1");
    EXPECT_EQ(announce.Stream().ReadInteger("BFW", -1), 0);
    EXPECT_EQ(announce.Stream().ReadInteger("CP", 0), c.CvPort());
    EXPECT_EQ(announce.Stream().ReadInteger("AP", 0), 8004);
    EXPECT_EQ(announce.Stream().ReadInteger("VP", 0), 8002);
    EXPECT_EQ(announce.Stream().ReadString("VE", ""), "4.1.2.15");
    EXPECT_EQ(announce.Stream().ReadInteger("OS", 0), 1);
    EXPECT_EQ(announce.Stream().ReadInteger("CT", -1), 0);
    // Own nickname and webmaster number follow the login; the first status poll is due at once.
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return IsRequestOfType(l, 21); }));
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return IsRequestOfType(l, 23); }));
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return IsRequestOfType(l, 1); }));

    // A log-off does not wait for the reading thread's 500 ms read.
    const auto start = std::chrono::steady_clock::now();
    c.Logoff();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(400));
    EXPECT_EQ(Logoffs, std::vector<TConnectionThreadError>{TConnectionThreadError::teNoError});
    EXPECT_FALSE(c.LoggedIn());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_TRUE(c.SessionEnded());
    EXPECT_FALSE(c.LoggingOff());
    EXPECT_EQ(c.Status(), TCvContactStatus::csOffline);
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return l == "QUIT"; }));
    const std::vector<std::string> after = Service.CommLines();
    ASSERT_GE(after.size(), 2u);
    EXPECT_TRUE(IsRequestOfType(after[after.size() - 2], 6));
    EXPECT_EQ(after.back(), "QUIT");
    EXPECT_FALSE(c.SendLine("NOOP"));
}

TEST_F(CvClientTest, EveryLoginFailureRaisesItsCodeAndText) {
    struct Case {
        const char* name;
        std::function<void(TFakeColvaneService&, TCvServiceConfig&)> setup;
        TClientError code;
        std::string text;
    };
    const auto directoryAnswers = [](std::string answer) {
        return [answer](TFakeColvaneService& s, TCvServiceConfig&) {
            s.Script.DirectoryAnswer = [answer](const std::string&) { return answer; };
        };
    };
    const std::vector<Case> cases = {
        {"no directory reachable",
         [](TFakeColvaneService& s, TCvServiceConfig& config) {
             config.SetPrimaryDirectory({"127.0.0.1", s.RefusedPort()});
             config.SetSecondaryDirectory({"127.0.0.1", s.RefusedPort()});
         },
         TClientError::ceNoInternet, "No active internet connection"},
        {"directory -4", directoryAnswers("-4"), TClientError::ceWrongUsernsameOrPassword,
         "User-ID or password wrong"},
        {"directory -5", directoryAnswers("-5"), TClientError::ceUsernotVerifyed,
         "Account not verfifyed at the moment, please verify your Account"},
        {"directory -6", directoryAnswers("-6"), TClientError::ceUserAccountLocked,
         "Your account is LOCKED by an administrator please contact the support"},
        {"directory -7", directoryAnswers("-7 42"), TClientError::ceLoginThrottled,
         "too many failed logins, try again in 42 seconds"},
        {"directory STFU", directoryAnswers("STFU"), TClientError::ceGetServerListFailed,
         "Error while receiving server list"},
        {"empty server list", directoryAnswers("<0>[CV-REQ]</0><1>0</1><2>0</2><Count>0</Count>"),
         TClientError::ceGetServerListFailed, "Error while receiving server list"},
        {"directory silent", directoryAnswers(""), TClientError::ceGetServerListFailed,
         "Error while receiving server list"},
        {"no address server", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.ListAddress = false; },
         TClientError::ceNoServer, "No server available"},
        {"no address", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.AddressAnswer = ""; },
         TClientError::ceIPcheckFailed, "Error while detecting internet IP"},
        {"no port-check server",
         [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.ListPortCheck = false; },
         TClientError::ceNoServer, "No server available"},
        {"no communication server",
         [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.ListComm = false; },
         TClientError::ceNoServer, "No server available"},
        {"communication server unreachable",
         [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.CommReachable = false; },
         TClientError::ceConnect2ClientLoginServerFailed, "Connection to communication server failed"},
        {"login -4", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = "-4"; },
         TClientError::ceWrongUsernsameOrPassword, "User-ID or password wrong"},
        {"login -5", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = "-5"; },
         TClientError::ceUsernotVerifyed, "Account not verfifyed at the moment, please verify your Account"},
        {"login -6 with reason",
         [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = "-6 Spam reported"; },
         TClientError::ceUserAccountLocked,
         "Your account is LOCKED by an administrator please contact the support Spam reported"},
        {"login -7", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = "-7 300"; },
         TClientError::ceLoginThrottled, "too many failed logins, try again in 300 seconds"},
        {"login unknown answer",
         [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = "0"; },
         TClientError::ceConnect2ClientLoginServerFailed, "Connection to communication server failed"},
        {"login silent", [](TFakeColvaneService& s, TCvServiceConfig&) { s.Script.LoginAnswer = ""; },
         TClientError::ceConnect2ClientLoginServerFailed, "Connection to communication server failed"},
        {"announcement refused",
         [](TFakeColvaneService& s, TCvServiceConfig&) {
             s.Script.AnnounceAnswer = "<0>[CV-REQ]</0><1>0</1><2>4</2><R>0</R>";
         },
         TClientError::ceConnect2ClientLoginServerFailed, "Connection to communication server failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeColvaneService service;
        TCvServiceConfig config = service.Config();
        c.setup(service, config);
        TRecordingClient& client = MakeClient();
        client.SetServiceConfig(config);
        FailCode.reset();
        Logins = 0;
        EXPECT_FALSE(client.Login());
        EXPECT_EQ(Logins, 0);
        ASSERT_TRUE(FailCode);
        EXPECT_EQ(*FailCode, c.code);
        EXPECT_EQ(FailText, c.text);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_FALSE(client.LoggedIn());
        Client.reset();
    }
}

TEST_F(CvClientTest, AddressServerThatNeverAnswersIsAskedAtMostThreeTimes) {
    Service.Script.AddressAnswer = "";
    TRecordingClient& c = MakeClient();
    EXPECT_FALSE(c.Login());
    EXPECT_EQ(Service.AddressConnections(), 3);
    EXPECT_EQ(FailCode, TClientError::ceIPcheckFailed);
}

TEST_F(CvClientTest, SecondDirectoryIsAskedWhenTheFirstIsUnreachable) {
    TCvServiceConfig config = Service.Config();
    config.SetSecondaryDirectory(config.PrimaryDirectory());
    config.SetPrimaryDirectory({"127.0.0.1", Service.RefusedPort()});
    TRecordingClient& c = MakeClient();
    c.SetServiceConfig(config);
    EXPECT_TRUE(c.Login());
    c.Logoff();
}

TEST_F(CvClientTest, SecondLoginMarksItselfAndReadsAgain) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    c.Logoff();
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.LoginCount(), 2);
    EXPECT_EQ(Logins, 2);
    EXPECT_EQ(LoginLinePlain(1), "4711|" + WideToAnsi(kPassword) + "|" + GetLocalComputerName() + "|" +
                                     GetWindowsUserName() + "|1");
    // The new session's reading thread hands records over like the first one did.
    const std::string message = PeerMessageLine("again");
    Service.Send(message);
    EXPECT_TRUE(WaitFor([&] { return !c.Records.empty(); }));
    EXPECT_EQ(c.Records, std::vector<std::string>{message});
    c.Logoff();
    EXPECT_EQ(Logoffs.size(), 2u);
}

TEST_F(CvClientTest, SplitRecordIsHandedOverOnceJoined) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    const std::string message = PeerMessageLine("line one");
    Service.Send(message.substr(0, 60));
    Service.Send(message.substr(60));
    const std::string request = "<0>[CV-REQ]</0><1>0</1><2>21</2><ID>4711</ID><N>Al</N>";
    Service.Send("stray");
    Service.Send(request);
    ASSERT_TRUE(WaitFor([&] { return c.Records.size() >= 2; }));
    EXPECT_EQ(c.Records, (std::vector<std::string>{message, "stray" + request}));
    c.Logoff();
}

TEST_F(CvClientTest, TimersPollAndKeepTheConnectionAlive) {
    TRecordingClient& c = MakeClient();
    c.SetShowPyc(true);
    ASSERT_TRUE(c.Login());
    const auto count = [&](int type) {
        return Service.CountCommLines([type](const std::string& l) { return IsRequestOfType(l, type); });
    };
    const auto noops = [&] {
        return Service.CountCommLines([](const std::string& l) { return l == "NOOP"; });
    };
    // Both polls start due: they go out right after the login.
    ASSERT_TRUE(WaitFor([&] { return count(1) == 1 && count(2) == 1; }));
    EXPECT_EQ(noops(), 0u);

    ClockOffset = 46; // 45 s without a line written
    ASSERT_TRUE(WaitFor([&] { return noops() == 1; }));
    ClockOffset = 60; // 59 s after the status poll; the NOOP was written only 14 s ago
    ASSERT_TRUE(WaitFor([&] { return count(1) == 2; }));
    EXPECT_EQ(count(2), 1u);
    ClockOffset = 116; // 115 s after the sender poll
    ASSERT_TRUE(WaitFor([&] { return count(2) == 2; }));
    c.Logoff();
    EXPECT_EQ(noops(), 1u);
}

TEST_F(CvClientTest, DroppedConnectionLogsOffWithTheReadError) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    Service.DropConnection();
    ASSERT_TRUE(WaitFor([&] { return !Logoffs.empty(); }, 3000));
    ASSERT_EQ(Logoffs.size(), 1u);
    EXPECT_TRUE(Logoffs[0] == TConnectionThreadError::teReadLnException ||
                Logoffs[0] == TConnectionThreadError::teConnectionLost);
    EXPECT_EQ(c.ConnectionError(), Logoffs[0]);
    EXPECT_FALSE(c.LoggedIn());
    EXPECT_FALSE(c.IsConnected());
    bool logged = false;
    for (const auto& [group, msg] : Logs)
        logged |= group == "Con2SvrThread" && (msg == "ReadLN exception" || msg == "Connection lost");
    EXPECT_TRUE(logged);
    // The next login starts clean.
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.ConnectionError(), TConnectionThreadError::teNoError);
    c.Logoff();
}

TEST_F(CvClientTest, QuitFromTheServerEndsTheConnectionWithoutLogoff) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    Service.Send("QUIT");
    ASSERT_TRUE(WaitFor([&] { return !c.IsConnected(); }));
    Ui.WaitUntil([] { return false; }, 100); // anything the thread posted at its end
    EXPECT_TRUE(Logoffs.empty());
    EXPECT_TRUE(c.LoggedIn());
}

TEST_F(CvClientTest, LogoffFromARecordHandlerDoesNotWaitForTheReadingThread) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    std::chrono::steady_clock::duration took{};
    c.OnRecord = [&](const std::string&) {
        const auto start = std::chrono::steady_clock::now();
        c.Logoff();
        took = std::chrono::steady_clock::now() - start;
    };
    Service.Send(PeerMessageLine("bye"));
    ASSERT_TRUE(WaitFor([&] { return !Logoffs.empty(); }));
    EXPECT_LT(took, std::chrono::milliseconds(1000)); // well under the 2000 ms wait for the thread
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return l == "QUIT"; }));
    // The client logs in again over the retired thread.
    c.OnRecord = nullptr;
    ASSERT_TRUE(c.Login());
    c.Logoff();
    EXPECT_EQ(Logoffs.size(), 2u);
}

TEST_F(CvClientTest, LogNeverShowsThePasswordScrambledOrNot) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    c.Logoff();
    Ui.ProcessPending();
    const std::string plainPassword = WideToUtf8(kPassword);
    const std::string svrlistData = ScrambleText("4711|" + WideToAnsi(kPassword));
    std::string loginLine;
    for (const std::string& line : Service.CommLines())
        if (line.starts_with("~"))
            loginLine = line;
    ASSERT_FALSE(loginLine.empty());
    bool redactedSvrlist = false;
    for (const auto& [group, msg] : Logs) {
        EXPECT_EQ(msg.find(plainPassword), std::string::npos) << msg;
        EXPECT_EQ(msg.find(svrlistData), std::string::npos) << msg;
        EXPECT_EQ(msg.find(loginLine), std::string::npos) << msg;
        EXPECT_EQ(msg.find('~'), std::string::npos) << msg;
        redactedSvrlist |= group == "CLI -->> SVR" && msg == "SVRLIST|<redacted>";
    }
    EXPECT_TRUE(redactedSvrlist);
}

TEST_F(CvClientTest, DestroyingALoggedInClientLogsOff) {
    TRecordingClient& c = MakeClient();
    ASSERT_TRUE(c.Login());
    Client.reset();
    EXPECT_EQ(Logoffs.size(), 1u);
    EXPECT_TRUE(WaitForCommLine([](const std::string& l) { return l == "QUIT"; }));
}

} // namespace
