// The chat frame's webcam against the local service, with colvane-cli session serving the test
// pattern as the partner: asking for the partner's webcam opens the viewer window, which shows
// its pictures and closes when the partner stops; allowing the partner's request opens "My
// webcam" for it, and closing that window tells the partner.
#include "ServiceChatHost.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatEvents.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "media/uVideoDevice.h"
#include "mediaui/f_SelfVideo.h"
#include "mediaui/f_ShowUserCam.h"
#include "settings/uAccounts.h"
#include "shell/uQtUiThread.h"
#include "support/LocalService.h"
#include "support/ServiceClient.h"
#include "support/qt/UiWait.h"
#include "tools/CliProcess.h"

#include <QAction>
#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Adds to the service host what the webcam frame asks for. Messages gathers the frame's user
// messages for the failure output. CamSettings points the frame at the test pattern driver and at
// the client's own cam port.
class TCamTestHost : public TServiceChatHost {
public:
    std::string Messages; // what the frame told the user, for the failure output
    // The level argument is ignored. Each text is converted from the wide string and ends with a
    // newline, so several messages stay apart in the failure output.
    void ShowMessage(int, const WideString& text) override {
        Messages += QString::fromStdU16String(text).toStdString() + "\n";
    }
    // The port is read from the client on each call. SetUp sets it to a fresh unused port before
    // the chat window is opened, so the frame always sees that port.
    TChatCamSettings CamSettings() override {
        TChatCamSettings cam;
        cam.DriverIndex = TestPatternDriverIndex;
        cam.Port = Cv->CvCamPort();
        return cam;
    }
};

// Returns the first open top-level widget of type T, or null when none is open. The tests use the
// null result to see that a window closed. With two windows of one kind, only the first in Qt's
// list is found.
template <class T> T* TopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w))
            return t;
    return nullptr;
}

// Each test gets a fresh local service. Alice is logged in through the host's client with Bob's
// chat open, and Bob runs as a child session that serves the test cam and takes commands written
// to it.
class ChatWebcamTest : public ::testing::Test {
protected:
    TLocalService Service;
    TCamTestHost Host;
    // These are held by pointer so TearDown can destroy them in order: the events first, since
    // they were built on the window list, then the windows.
    std::unique_ptr<TChatWindows> Windows;
    std::unique_ptr<TChatEvents> Events;
    TCliProcess Bob;
    // Set by the client's contact list callback; SetUp waits on it after requesting the list.
    bool ListReceived = false;

    void SetUp() override {
        // An ASSERT inside the helper only returns from the helper, so HasFatalFailure stops SetUp
        // too.
        AddAliceAndBob(Service);
        if (HasFatalFailure())
            return;
        // Distinct sound files let the tests tell from Host.Sounds which event played.
        Host.Acc.CamInSound = "camin.wav";
        Host.Acc.CamOutSound = "camout.wav";
        Host.Acc.ChatInSound = "chatin.wav";
        Host.Cv = MakeServiceClient(Service, kAlice, u"pw");
        // Alice's cam port, Bob's port and his cam port are each a separate unused port, so the
        // two clients do not collide on the loopback.
        Host.Cv->SetCvCamPort(TTcpListener::UnusedPort());
        Windows = std::make_unique<TChatWindows>(Host);
        Events = std::make_unique<TChatEvents>(Host, Windows->List());
        // Events opens chats through the window list, so an incoming message or webcam event
        // reaches a frame.
        Events->OpenChat = [this](TExtContact& c, bool activate) { Windows->OpenChat(c, activate); };
        Events->Connect(*Host.Cv);
        // This is hooked before the list is requested, so every received contact is in the store
        // that FindContact and the OpenChat below search.
        Host.StoreReceivedContacts();
        Host.Cv->OnReceiveContactList = [this](TCvClient&) { ListReceived = true; };

        const uint16_t bobPort = TTcpListener::UnusedPort();
        // Bob's session is started with webcam requests allowed and the test cam device, logged in
        // with kPassword.
        ASSERT_TRUE(Bob.Start({"--directory", "127.0.0.1:" + std::to_string(Service.DirectoryPort()),
                               "--user", std::to_string(kBob), "--port", std::to_string(bobPort),
                               "--cam-port", std::to_string(TTcpListener::UnusedPort()), "session",
                               "--allow-cam", "--cam-device", "test"},
                              kPassword));
        // Bob is waited for until he has his contact list, so his session is up before Alice logs
        // in. An empty line means a timeout, and then Bob's stderr goes to the failure output.
        ASSERT_FALSE(
            Bob.WaitForLine(R"({"event":"receiveContactList"})", 20000, TUiThread::Instance()).empty())
            << Bob.Err();
        ASSERT_TRUE(Host.Cv->Login());
        Host.Cv->RequestContactList();
        // The list request is asynchronous; WaitForUi runs the UI until the callback has set
        // ListReceived.
        ASSERT_TRUE(WaitForUi([&] { return ListReceived; }));
        Host.Cv->RequestContactData(kBob);
        // The chat is opened only once the client sees Bob online.
        ASSERT_TRUE(WaitForUi([&] {
            const TCvContact* c = Host.Cv->FindContactByID(kBob);
            return c && c->IsOnline();
        }));
        // The key is Bob's number as text on network 1, as StoreReceivedContacts adds it. The
        // waits above make sure he was received.
        Windows->OpenChat(*Host.Store.Contacts().Find(std::to_string(kBob), 1), true);
        // Frame finds the window by Bob's number; null here means OpenChat made no window.
        ASSERT_NE(Frame(), nullptr);
    }

    // Any viewer or My webcam window a test left open is deleted before the chats close and the
    // client logs off.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmShowUserCam*>(w) || qobject_cast<TfrmSelfVideo*>(w))
                delete w;
        Windows->CloseAll();
        // SetUp may have stopped before the login, so logoff runs only when still logged in.
        if (Host.Cv->LoggedIn())
            Host.Cv->Logoff();
        Events.reset();
        Windows.reset();
        Host.Store.Clear();
    }

    // The frame is looked up on each call rather than kept, so after CloseAll it returns null.
    TfraChatWindow* Frame() {
        TChatWindowData* e = Windows->List().FindByNumber(kBob);
        return e ? Windows->FrameOf(*e) : nullptr;
    }
};

TEST_F(ChatWebcamTest, AskingOpensTheViewerWhichClosesWhenThePartnerStops) {
    ASSERT_TRUE(Frame()->Act_Ask4Cam->isEnabled());
    Frame()->Act_Ask4Cam->trigger();
    // At least three pictures shows the stream keeps coming, not just one picture. On a timeout,
    // Bob's stdout is printed.
    ASSERT_TRUE(WaitForUi([] {
        const TfrmShowUserCam* v = TopLevel<TfrmShowUserCam>();
        return v && v->pan_Sender->PictureCount() >= 3;
    })) << Bob.Out();
    const TfrmShowUserCam* viewer = TopLevel<TfrmShowUserCam>();
    EXPECT_EQ(viewer->pan_Sender->Picture().size(), QSize(320, 240));
    EXPECT_TRUE(viewer->windowTitle().contains(QStringLiteral("Cam of")));

    // Bob stops his transmission: the viewer closes with the leaving sound, and tells Bob.
    Bob.Write("peer 100001 36\n");
    ASSERT_TRUE(WaitForUi([] { return TopLevel<TfrmShowUserCam>() == nullptr; }));
    // Sounds keeps every file played, so this only checks that camout.wav was played at least
    // once.
    EXPECT_NE(std::find(Host.Sounds.begin(), Host.Sounds.end(), "camout.wav"), Host.Sounds.end());
    // This is a JSON line of Bob's output; 100001 is kAlice, so Bob learned that Alice's viewer
    // left.
    EXPECT_FALSE(
        Bob.WaitForLine(R"({"event":"camDisconnect","contact":100001})", 20000, TUiThread::Instance())
            .empty());
}

// Only the contact asked for its webcam starts a viewer by accepting; an acceptance nobody asked
// for is dropped.
TEST_F(ChatWebcamTest, AnAcceptanceNobodyAskedForOpensNoViewer) {
    // Bob sends this without Alice having asked for his webcam.
    Bob.Write("peer 100001 29\n");
    // A message sent after it arrives after it.
    Bob.Write("send 100001 after\n");
    // Exactly one chatin.wav shows the later message was handled. The earlier message therefore
    // was too, and left no viewer and no acceptance text in the chat document.
    ASSERT_TRUE(WaitForUi([&] { return Host.SoundCount("chatin.wav") == 1; })) << Bob.Out();
    EXPECT_EQ(TopLevel<TfrmShowUserCam>(), nullptr);
    EXPECT_EQ(Frame()->Writer().DocumentText().find("accept your webcam request"), std::string::npos);
}

// A new view closes the old viewer at once, and closing the chat ends its viewer and tells the
// partner.
TEST_F(ChatWebcamTest, TheViewerGoesAtOnceForANewOneAndWithItsChat) {
    Frame()->Act_Ask4Cam->trigger();
    ASSERT_TRUE(WaitForUi([] {
        const TfrmShowUserCam* v = TopLevel<TfrmShowUserCam>();
        return v && v->pan_Sender->PictureCount() >= 1;
    })) << Bob.Out();
    // QPointer turns null when its widget is deleted, so the old viewer's end is seen without
    // touching freed memory.
    QPointer<TfrmShowUserCam> first = TopLevel<TfrmShowUserCam>();
    Bob.Write("peer 100001 33\n"); // Bob invites Alice to his webcam
    // Accepting waits until Bob's invitation has enabled the action.
    ASSERT_TRUE(WaitForUi([&] { return Frame()->Act_AcceptCamInvite->isEnabled(); }));
    Frame()->Act_AcceptCamInvite->trigger();
    // This is checked right after trigger with no wait, so the old viewer must go at once.
    EXPECT_TRUE(first.isNull()) << "the old viewer is gone when the new one opens";
    QPointer<TfrmShowUserCam> second = TopLevel<TfrmShowUserCam>();
    ASSERT_FALSE(second.isNull());
    const std::string left = R"({"event":"camDisconnect","contact":100001})";
    EXPECT_FALSE(Bob.WaitForLine(left, 20000, TUiThread::Instance()).empty());

    // Closing all chats must delete the second viewer at once and send Bob a camDisconnect again.
    Windows->CloseAll();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(TopLevel<TfrmShowUserCam>(), nullptr);
    EXPECT_FALSE(Bob.WaitForLine(left, 20000, TUiThread::Instance()).empty());
}

TEST_F(ChatWebcamTest, AllowingARequestOpensMyWebcamForThePartner) {
    Bob.Write("peer 100001 28\n");
    // The request enables allow and deny together and plays camin.wav.
    ASSERT_TRUE(WaitForUi([&] { return Frame()->Act_AllowCamRequest->isEnabled(); }));
    EXPECT_TRUE(Frame()->Act_DenyCamRequest->isEnabled());
    EXPECT_NE(std::find(Host.Sounds.begin(), Host.Sounds.end(), "camin.wav"), Host.Sounds.end());
    Frame()->Act_AllowCamRequest->trigger();
    // Allowing disables the action at once. The single My webcam window must have opened the test
    // driver and started its server with Bob as a contact, and Host.Messages shows why if not.
    EXPECT_FALSE(Frame()->Act_AllowCamRequest->isEnabled());
    TfrmSelfVideo* self = TfrmSelfVideo::Instance();
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->IsDriverOpen()) << Host.Messages;
    EXPECT_TRUE(self->Host().Running()) << Host.Messages;
    EXPECT_TRUE(self->Host().Server().HasContact(kBob));
    // Answer 0 is what allowing sends; the denied request below expects answer 2.
    EXPECT_FALSE(
        Bob.WaitForLine(R"({"event":"camAnswer","contact":100001,"answer":0})", 20000, TUiThread::Instance())
            .empty())
        << Bob.Out();

    // Closing "My webcam" tells every contact it was opened for.
    self->close();
    EXPECT_FALSE(
        Bob.WaitForLine(R"({"event":"camStopViewing","contact":100001})", 20000, TUiThread::Instance())
            .empty());
    // The instance pointer clears after close, which may come later, so it is waited for.
    EXPECT_TRUE(WaitForUi([] { return TfrmSelfVideo::Instance() == nullptr; }));
}

TEST_F(ChatWebcamTest, ARequestOfAContactNotAllowedToSeeMyWebcamIsDenied) {
    // With CamAllowed cleared on Bob's contact, the request is answered without asking: answer 2,
    // no allow action, no window and no camin sound.
    Host.Cv->FindContactByID(kBob)->SetFlag(CvContactFlag::CamAllowed, false);
    Bob.Write("peer 100001 28\n");
    EXPECT_FALSE(
        Bob.WaitForLine(R"({"event":"camAnswer","contact":100001,"answer":2})", 20000, TUiThread::Instance())
            .empty())
        << Bob.Out();
    EXPECT_FALSE(Frame()->Act_AllowCamRequest->isEnabled());
    EXPECT_EQ(TfrmSelfVideo::Instance(), nullptr);
    EXPECT_EQ(Host.SoundCount("camin.wav"), 0) << "a request answered for me asks nothing";
}

} // namespace
