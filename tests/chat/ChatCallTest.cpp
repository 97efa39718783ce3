// Voice calls from the chat frame against the local service, with colvane-cli as the partner:
// calling from the chat reaches the partner, who answers; the partner's call is accepted from
// the chat; either side hangs up, and exactly one end crosses the network. The telephone of the
// chat speaks through WAV devices (a silent microphone, a file as the speaker).
#include "ServiceChatHost.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatEvents.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "media/uVoicePhone.h"
#include "media/uWavAudioDevice.h"
#include "mediaui/f_SpeakValue.h"
#include "settings/uAccounts.h"
#include "settings/uCommonSettings.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class TCallTestHost : public TServiceChatHost {
public:
    std::unique_ptr<TWavAudioDevices> Audio;
    std::unique_ptr<TVoicePhone> Telephone;
    TCommonSettings Common;
    std::vector<std::u16string> Messages;

    void ShowMessage(int, const WideString& text) override { Messages.push_back(text); }
    TVoicePhone* Phone() override { return Telephone.get(); }
    TCommonSettings* CommonSettings() override { return &Common; }
};

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.starts_with(prefix); }));
}

class ChatCallTest : public ::testing::Test {
protected:
    TLocalService Service;
    TCallTestHost Host;
    std::unique_ptr<TChatWindows> Windows;
    std::unique_ptr<TChatEvents> Events;
    TCliProcess Bob;
    bool ListReceived = false;

    void SetUp() override {
        AddAliceAndBob(Service);
        if (HasFatalFailure())
            return;
        Host.Acc.CallInSound = "callin.wav";
        Host.Acc.CallOutSound = "callout.wav";
        Host.Cv = MakeServiceClient(Service, kAlice, u"pw");
        Host.Cv->SetCvAudioPort(TTcpListener::UnusedPort());
        Host.Audio = std::make_unique<TWavAudioDevices>("", Service.DataDir() + "alice-heard.wav");
        Host.Telephone = std::make_unique<TVoicePhone>(*Host.Cv, Host.Audio.get());
        Windows = std::make_unique<TChatWindows>(Host);
        Events = std::make_unique<TChatEvents>(Host, Windows->List());
        Events->OpenChat = [this](TExtContact& c, bool activate) { Windows->OpenChat(c, activate); };
        Events->Connect(*Host.Cv);
        Events->ConnectPhone(*Host.Telephone);
        Host.StoreReceivedContacts();
        Host.Cv->OnReceiveContactList = [this](TCvClient&) { ListReceived = true; };
    }

    void TearDown() override {
        Windows->CloseAll();
        if (Host.Cv->LoggedIn())
            Host.Cv->Logoff();
        Events.reset();
        Windows.reset();
        Host.Telephone.reset();
        Host.Store.Clear();
    }

    // Bob runs colvane-cli with the command.
    void StartBob(TCliProcess& cli, const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "--directory",  "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
            "--user",       std::to_string(kBob),
            "--port",       std::to_string(TTcpListener::UnusedPort()),
            "--audio-port", std::to_string(TTcpListener::UnusedPort())};
        args.insert(args.end(), command.begin(), command.end());
        ASSERT_TRUE(cli.Start(args, kPassword));
    }

    void AliceLogsIn() {
        ASSERT_TRUE(Host.Cv->Login());
        Host.Cv->RequestContactList();
        ASSERT_TRUE(WaitForUi([&] { return ListReceived; }));
    }

    // Alice knows where Bob is.
    void AliceSeesBob() {
        Host.Cv->RequestContactData(kBob);
        ASSERT_TRUE(WaitForUi([&] {
            const TCvContact* c = Host.Cv->FindContactByID(kBob);
            return c && c->IsOnline() && c->AudioPort() != 0;
        }));
    }

    // Bob in a session that accepts calls; Alice opens the chat with him.
    void BobAnswersCalls(const std::vector<std::string>& options) {
        std::vector<std::string> command = {"session", "--accept-calls"};
        command.insert(command.end(), options.begin(), options.end());
        StartBob(Bob, command);
        ASSERT_FALSE(
            Bob.WaitForLine(R"({"event":"receiveContactList"})", 20000, TUiThread::Instance()).empty())
            << Bob.Err();
        AliceLogsIn();
        AliceSeesBob();
        Windows->OpenChat(*Host.Store.Contacts().Find(std::to_string(kBob), 1), true);
        ASSERT_NE(Frame(), nullptr);
    }

    // Alice is online; Bob calls her for the given seconds (0: till she hangs up), she accepts
    // from the chat that the call opened.
    void BobCallsAndAliceAccepts(const char* seconds) {
        AliceLogsIn();
        StartBob(Bob, {"call", std::to_string(kAlice), "--seconds", seconds});
        ASSERT_TRUE(WaitForUi([&] { return Frame() && Frame()->Act_AcceptPhoneCall->isEnabled(); }))
            << Bob.Out() << Bob.Err();
        EXPECT_TRUE(Frame()->Act_DenyPhoneCall->isEnabled());
        EXPECT_EQ(Host.SoundCount("callin.wav"), 1);
        AliceSeesBob();
        Frame()->Act_AcceptPhoneCall->trigger();
        EXPECT_FALSE(Frame()->Act_AcceptPhoneCall->isEnabled());
        ASSERT_TRUE(WaitForUi([&] { return Active(); })) << Bob.Out();
        ExpectInCall();
    }

    TfraChatWindow* Frame() {
        TChatWindowData* e = Windows->List().FindByNumber(kBob);
        return e ? Windows->FrameOf(*e) : nullptr;
    }

    bool Active() { return Host.Telephone->State() == TCallState::csActive; }

    // During the call: the voice window shows its speech, the end action replaces the start.
    void ExpectInCall() {
        ASSERT_NE(Frame()->VoiceWindow(), nullptr);
        EXPECT_EQ(Frame()->VoiceWindow()->Call(), Host.Telephone->Call());
        EXPECT_TRUE(Frame()->Act_EndPhoneCall->isVisible());
        EXPECT_TRUE(Frame()->Act_EndPhoneCall->isEnabled());
        EXPECT_FALSE(Frame()->Act_StartPhone->isVisible());
    }

    // After the call: no voice window, the start action back, the hang-up sound played once.
    void ExpectCallOver() {
        ASSERT_TRUE(
            WaitForUi([&] { return !Host.Telephone->InCall() && Frame()->VoiceWindow() == nullptr; }));
        EXPECT_TRUE(Frame()->Act_StartPhone->isVisible());
        EXPECT_TRUE(Frame()->Act_StartPhone->isEnabled());
        EXPECT_FALSE(Frame()->Act_EndPhoneCall->isVisible());
        EXPECT_EQ(Host.SoundCount("callout.wav"), 1);
        EXPECT_TRUE(Host.Messages.empty()) << "no error was shown";
    }

    // A chat line after the call: the chat's messages leave through one queue in order, so once
    // Bob has the line, an end sent back in error before it has arrived too.
    void Settle() {
        ASSERT_TRUE(Host.Cv->SendChatMessage(kBob, "after the call"));
        EXPECT_FALSE(
            Bob.WaitForLine(R"({"event":"receiveMessage","contact":100001)", 20000, TUiThread::Instance())
                .empty())
            << Bob.Out();
    }
};

TEST_F(ChatCallTest, CallingFromTheChatReachesThePartnerWhoAnswersAndClosingTheWindowHangsUp) {
    BobAnswersCalls({"--audio-out", Service.DataDir() + "bob-heard.wav"});
    ASSERT_TRUE(Frame()->Act_StartPhone->isEnabled());
    Host.Store.Contacts().Find(std::to_string(kBob), 1)->DisplayName = u"Bob";
    QWidget* chat = Frame()->window();
    chat->move(0, 40);

    Frame()->Act_StartPhone->trigger();
    // The voice window opens beside its chat, names the partner and waits for the answer.
    TfrmSpeakValue* voice = Frame()->VoiceWindow();
    ASSERT_NE(voice, nullptr);
    EXPECT_GT(voice->x(), chat->frameGeometry().right());
    EXPECT_EQ(voice->y(), chat->frameGeometry().top());
    EXPECT_EQ(voice->lab_Partner->text(), QStringLiteral("Call with Bob"));
    EXPECT_EQ(voice->lab_Speaker->text(), QStringLiteral("Speaker"));
    EXPECT_EQ(voice->lab_Mic->text(), QStringLiteral("Microphone"));
    EXPECT_EQ(voice->lab_CallTime->text(), QStringLiteral("Waiting for answer..."));
    ASSERT_TRUE(WaitForUi([&] { return Active(); })) << Bob.Out();
    ExpectInCall();
    // Once both sides are in the call its time runs.
    ASSERT_TRUE(WaitForUi([&] { return voice->lab_CallTime->text() == QStringLiteral("0:01"); }));
    EXPECT_FALSE(Bob.WaitForLine(R"({"event":"callState","contact":100001,"state":"active")", 20000,
                                 TUiThread::Instance())
                     .empty());

    // The user closes the voice window: the call ends, and the partner hears of it once; the chat
    // keeps a line with the call's length.
    Frame()->VoiceWindow()->close();
    ExpectCallOver();
    EXPECT_NE(Frame()->Writer().DocumentText().find("Call with Bob ended after 0:0"), std::string::npos)
        << Frame()->Writer().DocumentText();
    EXPECT_FALSE(Bob.WaitForLine(R"({"event":"callEnded","contact":100001,"reason":"partnerHungUp")", 20000,
                                 TUiThread::Instance())
                     .empty())
        << Bob.Out();
    Settle();
    Bob.Write("quit\n");
    EXPECT_EQ(Bob.Finish(20000, TUiThread::Instance()), 0);
    EXPECT_EQ(Count(Bob.Lines(), R"({"event":"callEnd")"), 1) << Bob.Out();
}

// The sound card cannot be opened: the call goes on, and the user reads why over the chat.
TEST_F(ChatCallTest, AudioDevicesThatCannotBeOpenedAreShownToTheUser) {
    Host.Telephone.reset();
    Host.Audio = std::make_unique<TWavAudioDevices>("", Service.DataDir() + "no-such-folder/heard.wav");
    Host.Telephone = std::make_unique<TVoicePhone>(*Host.Cv, Host.Audio.get());
    Events->ConnectPhone(*Host.Telephone);
    BobAnswersCalls({});
    Host.Store.Contacts().Find(std::to_string(kBob), 1)->DisplayName = u"Bob";
    Frame()->Act_StartPhone->trigger();
    ASSERT_TRUE(WaitForUi([&] { return !Host.Messages.empty(); })) << Bob.Out();
    const std::string shown = QString::fromStdU16String(Host.Messages.front()).toStdString();
    EXPECT_NE(shown.find("Your microphone or speaker cannot be used for the call with Bob"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("WaveOutOpen"), std::string::npos) << shown;
    EXPECT_TRUE(Host.Telephone->InCall());
    Frame()->Act_EndPhoneCall->trigger();
    ASSERT_TRUE(WaitForUi([&] { return !Host.Telephone->InCall(); }));
    Bob.Write("quit\n");
    EXPECT_EQ(Bob.Finish(20000, TUiThread::Instance()), 0);
}

TEST_F(ChatCallTest, PartnerInASessionHangsUpAndTheChatSendsNoEndBack) {
    BobAnswersCalls({"--call-seconds", "2"});
    Frame()->Act_StartPhone->trigger();
    ASSERT_TRUE(WaitForUi([&] { return Active(); })) << Bob.Out();
    ExpectInCall();
    ExpectCallOver();
    EXPECT_FALSE(Bob.WaitForLine(R"({"event":"callEnded","contact":100001,"reason":"hungUp")", 20000,
                                 TUiThread::Instance())
                     .empty());
    Settle();
    Bob.Write("quit\n");
    EXPECT_EQ(Bob.Finish(20000, TUiThread::Instance()), 0);
    EXPECT_EQ(Count(Bob.Lines(), R"({"event":"callEnd")"), 0) << Bob.Out();
}

TEST_F(ChatCallTest, PartnersCallAcceptedFromTheChatEndsWhenThePartnerHangsUp) {
    BobCallsAndAliceAccepts("3");
    // Bob hangs up after three seconds; the chat's call ends without an end of its own.
    ExpectCallOver();
    EXPECT_EQ(Bob.Finish(30000, TUiThread::Instance()), 0) << Bob.Out() << Bob.Err();
    EXPECT_EQ(Count(Bob.Lines(), R"({"event":"callEnd")"), 0) << Bob.Out();
    EXPECT_NE(Bob.Out().find(R"("reason":"hungUp")"), std::string::npos) << Bob.Out();
}

TEST_F(ChatCallTest, PartnersCallAcceptedFromTheChatAndEndedThere) {
    BobCallsAndAliceAccepts("0");
    Frame()->Act_EndPhoneCall->trigger();
    ExpectCallOver();
    EXPECT_EQ(Bob.Finish(30000, TUiThread::Instance()), 0) << Bob.Out() << Bob.Err();
    EXPECT_EQ(Count(Bob.Lines(), R"({"event":"callEnd")"), 1) << Bob.Out();
    EXPECT_NE(Bob.Out().find(R"("reason":"partnerHungUp")"), std::string::npos) << Bob.Out();
}

} // namespace
