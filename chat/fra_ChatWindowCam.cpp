// The chat frame's webcam: asking for the partner's webcam, inviting the partner to one's own,
// answering requests and invitations, and the one viewer window of the chat.
#include "chat/fra_ChatWindow.h"
#include "chat/uChatTexts.h"

#include "chat/uCamAsks.h"
#include "mediaui/f_SelfVideo.h"
#include "mediaui/f_ShowUserCam.h"
#include "settings/uAccounts.h"

#include <QAction>
#include <QPlainTextEdit>

void TfraChatWindow::CreateCamActions() {
    connect(Act_Ask4Cam, &QAction::triggered, this, [this] { Act_Ask4CamExecute(); });
    connect(Act_InviteToCam, &QAction::triggered, this, [this] { Act_InviteToCamExecute(); });
    connect(Act_AllowCamRequest, &QAction::triggered, this, [this] { Act_AllowCamRequestExecute(); });
    connect(Act_AcceptCamInvite, &QAction::triggered, this, [this] { Act_AcceptCamInviteExecute(); });
    connect(Act_StopViewMyCam, &QAction::triggered, this, [this] { Act_StopViewMyCamExecute(); });
}

bool TfraChatWindow::OpenOwnWebcam() {
    TCvContact* partner = CvContact();
    if (!partner)
        return false;
    TfrmSelfVideo* self = TfrmSelfVideo::Instance();
    if (self && self->Host().Running()) {
        // A running transmission keeps its viewers; the partner joins the list.
        return self->StartTransmissionFor(partner);
    }
    const TChatCamSettings cam = FHost.CamSettings();
    const bool created = !self;
    if (created) {
        self = new TfrmSelfVideo(FHost.Client(), FHost.CamWindowOwner());
        TranslateChatWindow(self);
        self->OnMessage = [this](int kind, const std::string& ident, const std::string& text) {
            FHost.ShowMessage(kind, Msg(ident.c_str(), text.c_str()).toStdU16String());
        };
    }
    self->SetSettings(cam.DriverIndex, cam.Compression, cam.Port ? cam.Port : FHost.Client().CvCamPort());
    if (!self->OpenFor(partner)) {
        if (created)
            self->deleteLater();
        return false;
    }
    self->show();
    return true;
}

void TfraChatWindow::Act_Ask4CamExecute() {
    if (!CheckPartnerReachable(true))
        return;
    TCvContact* c = CvContact();
    if (!c)
        return;
    Act_Ask4Cam->setEnabled(false);
    if (c->HasFlag(CvContactFlag::AllowsCam)) {
        CamAsks().Asked(c->ID());
        if (!FHost.Client().RequestCam(c->ID()))
            CamAsks().TakeAnswer(c->ID());
    } else
        FHost.ShowMessageOver(window(), 0,
                              Msg("CAM_ASK4CAM_NOT_AUTHORIZED",
                                  "Cam request not authorized[$CRLF]Please contact [$NAME] for authorization")
                                  .toStdU16String());
    Act_Ask4Cam->setEnabled(Number() > 0);
    Act_Ask4Cam->setVisible(Number() > 0);
}

void TfraChatWindow::Act_InviteToCamExecute() {
    if (!CheckPartnerReachable(true))
        return;
    const int32_t n = Number();
    if (n == 0)
        return;
    Act_InviteToCam->setEnabled(false);
    if (n < 0) {
        // A sender of the pay-chat service is asked in words to start the picture connection.
        FHost.Client().SendChatMessage(
            n, "Der Kunde m\xF6"
               "chte Sie zu seiner WebCam einladen, nehmen Sie die Einladung an indem Sie "
               "mit der \"rechten Maustaste\" auf den Namen des Kunden klicken und "
               "\"Bildverbindung\" w\xE4hlen!");
    } else if (OpenOwnWebcam()) {
        FHost.Client().InviteToCam(n);
        Notice("SEND_CAM_INIVITE", "Webcam invitation to [$NAME]has been send");
        Act_StopViewMyCam->setVisible(true);
        Act_StopViewMyCam->setEnabled(true);
    }
    Act_InviteToCam->setEnabled(true);
    Act_InviteToCam->setVisible(true);
}

void TfraChatWindow::Act_AllowCamRequestExecute() {
    Act_AllowCamRequest->setEnabled(false);
    Act_DenyCamRequest->setEnabled(false);
    const int32_t n = Number();
    if (n == 0)
        return;
    if (OpenOwnWebcam()) {
        FHost.Client().AnswerCamOk(n);
        Act_StopViewMyCam->setVisible(true);
        Act_StopViewMyCam->setEnabled(true);
    } else {
        FHost.Client().AnswerCamTechnicalProblems(n);
    }
}

void TfraChatWindow::Act_AcceptCamInviteExecute() {
    Act_AcceptCamInvite->setEnabled(false);
    Act_RejectCamInvite->setEnabled(false);
    StartViewing();
    mem_Msg->setFocus();
}

void TfraChatWindow::Act_StopViewMyCamExecute() {
    const int32_t n = Number();
    if (n == 0)
        return;
    FHost.Client().StopViewingCam(n);
    // The partner's connections end with it.
    if (TfrmSelfVideo* self = TfrmSelfVideo::Instance())
        self->Host().ViewerLeft(n);
    Act_StopViewMyCam->setEnabled(false);
}

void TfraChatWindow::CloseCamViewer() {
    // Freed here and now: its destructor tells the partner, stops the stream and clears the
    // reference. (A deferred delete would never run inside a loop that waits for it.)
    delete FCamViewer.data();
}

void TfraChatWindow::StartViewing() {
    CloseCamViewer();
    TCvContact* c = CvContact();
    if (!c)
        return;
    auto* viewer = new TfrmShowUserCam(&FHost.Client(), c->ID(), FHost.CamWindowOwner());
    TranslateChatWindow(viewer);
    FCamViewer = viewer;
    QPointer<TfraChatWindow> frame = this;
    viewer->OnDestroyed = [frame, viewer] {
        if (frame && frame->FCamViewer == viewer)
            frame->FCamViewer = nullptr;
    };
    TChatHost* host = &FHost;
    const TAccount* account = FHost.Account();
    const std::string outSound = account ? account->CamOutSound : std::string();
    viewer->OnPlayCamOutSound = [host, outSound] { host->PlaySound(outSound); };
    viewer->SetSpeedFactor(FHost.CamSettings().SpeedFactor);
    viewer->setWindowTitle(Msg("frmShowUserCam", "Cam of [$NAME]"));
    viewer->show();
    viewer->StartViewing();
}
