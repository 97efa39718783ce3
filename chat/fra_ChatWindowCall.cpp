// The chat frame's voice call: calling the partner, accepting or denying the partner's call,
// hanging up, and the voice window while the call runs. The program's telephone (TVoicePhone)
// holds the rules of a call; the frame shows what it reports and drives it with the user's actions.
#include "chat/fra_ChatWindow.h"
#include "chat/uChatTexts.h"

#include "chat/uWindowPlacement.h"
#include "media/uVoicePhone.h"
#include "mediaui/f_SpeakValue.h"
#include "settings/uCommonSettings.h"

#include <QAction>
#include <QScreen>

namespace {
TCommonSettings& DefaultCommonSettings() {
    static TCommonSettings common;
    return common;
}

// The voice window opens beside the chat it belongs to.
void PlaceBesideChat(QWidget* window, QWidget* chat) {
    if (!chat || !chat->isVisible())
        return;
    const QScreen* screen = chat->screen();
    if (!screen)
        return;
    window->move(
        PlaceBeside(chat->frameGeometry(), window->frameGeometry().size(), screen->availableGeometry()));
}
} // namespace

void TfraChatWindow::CreateCallActions() {
    connect(Act_StartPhone, &QAction::triggered, this, [this] { Act_StartPhoneExecute(); });
    connect(Act_AcceptPhoneCall, &QAction::triggered, this, [this] { Act_AcceptPhoneCallExecute(); });
    connect(Act_EndPhoneCall, &QAction::triggered, this, [this] { Act_EndPhoneCallExecute(); });
    connect(Act_ShowSpeakerSettings, &QAction::triggered, this, [this] {
        if (FVoice) {
            FVoice->show();
            FVoice->raise();
            FVoice->activateWindow();
        }
    });
}

TfrmSpeakValue* TfraChatWindow::VoiceWindow() const {
    return FVoice;
}

TVoicePhone* TfraChatWindow::OwnCallPhone() const {
    TVoicePhone* phone = FHost.Phone();
    const int32_t n = Number();
    return phone && n > 0 && phone->InCall() && phone->Partner() == n ? phone : nullptr;
}

void TfraChatWindow::ShowAlreadyInCall() {
    FHost.ShowMessageOver(window(), 0,
                          Msg("PHONE_YOU_ARE_ALREADY_IN_CALL",
                              "You are already in call![$CRLF]Please hangup active call first!")
                              .toStdU16String());
}

void TfraChatWindow::Act_StartPhoneExecute() {
    TVoicePhone* phone = FHost.Phone();
    const int32_t n = Number();
    if (!phone || n <= 0 || !CheckPartnerReachable(true))
        return;
    if (phone->InCall()) {
        ShowAlreadyInCall();
        return;
    }
    Act_StartPhone->setEnabled(false);
    FAccepting = false;
    switch (phone->StartCall(n)) {
    case TCallStart::csStarted:
        CallStarted();
        return;
    case TCallStart::csNotAuthorized:
        FHost.ShowMessageOver(
            window(), 0,
            Msg("PHONE_ASK4PHONE_NOT_AUTHORIZED",
                "Call request not authorized[$CRLF]Please contact [$NAME] for authorization")
                .toStdU16String());
        break;
    case TCallStart::csOffline:
        CheckPartnerReachable(true);
        break;
    default:
        break;
    }
    Act_StartPhone->setEnabled(true);
}

void TfraChatWindow::Act_AcceptPhoneCallExecute() {
    TVoicePhone* phone = FHost.Phone();
    const int32_t n = Number();
    if (!phone || n <= 0)
        return;
    Act_AcceptPhoneCall->setEnabled(false);
    Act_DenyPhoneCall->setEnabled(false);
    switch (phone->AcceptCall(n)) {
    case TCallStart::csStarted:
        // The answer follows the port check; the accepted line comes with the active call.
        FAccepting = true;
        CallStarted();
        break;
    case TCallStart::csAlreadyInCall:
        // The request keeps waiting: it can be taken once the running call has ended.
        ShowAlreadyInCall();
        Act_AcceptPhoneCall->setEnabled(true);
        Act_DenyPhoneCall->setEnabled(true);
        break;
    default:
        break; // the request is gone
    }
}

void TfraChatWindow::Act_EndPhoneCallExecute() {
    Act_EndPhoneCall->setEnabled(false);
    if (FVoice)
        FVoice->close(); // its end routine hangs up
    HangUpOwnCall();
    if (OwnCallPhone())
        Act_EndPhoneCall->setEnabled(true);
}

void TfraChatWindow::HangUpOwnCall() {
    if (TVoicePhone* phone = OwnCallPhone())
        phone->HangUp();
}

void TfraChatWindow::CallStarted() {
    Act_StartPhone->setEnabled(true);
    Act_StartPhone->setVisible(false);
    Act_EndPhoneCall->setVisible(true);
    Act_EndPhoneCall->setEnabled(true);
    OpenVoiceWindow();
}

void TfraChatWindow::OpenVoiceWindow() {
    if (FVoice)
        return;
    TCommonSettings* common = FHost.CommonSettings();
    auto* voice = new TfrmSpeakValue(common ? *common : DefaultCommonSettings());
    voice->setAttribute(Qt::WA_DeleteOnClose);
    TranslateChatWindow(voice);
    voice->OnEndCall = [this] { HangUpOwnCall(); };
    voice->OnSettingsChanged = [this] { FHost.CommonSettingsChanged(); };
    voice->Translate([this](const char* control, const char* def, const char* key) {
        return QString::fromStdU16String(AnsiToWide(FHost.ControlText("frmSpeakValue", control, def, key)));
    });
    voice->SetPartnerName(FPartner ? QString::fromStdU16String(FPartner->DisplayName) : QString());
    TChatHost* host = &FHost;
    const int32_t partner = Number();
    voice->ElapsedMs = [host, partner]() -> int64_t {
        const TVoicePhone* phone = host->Phone();
        if (!phone || phone->Partner() != partner || phone->State() != TCallState::csActive)
            return -1;
        return phone->ActiveDuration().count();
    };
    FVoice = voice;
    Act_ShowSpeakerSettings->setVisible(true);
    Act_ShowSpeakerSettings->setEnabled(true);
    if (TVoicePhone* phone = OwnCallPhone(); phone && phone->Call())
        voice->StartCall(phone->Call());
    PlaceBesideChat(voice, window());
    voice->show();
}

void TfraChatWindow::CloseVoiceWindow() {
    Act_ShowSpeakerSettings->setVisible(false);
    TfrmSpeakValue* voice = FVoice;
    FVoice = nullptr;
    if (!voice)
        return;
    // The call is over already: closing the window must not end it a second time.
    voice->OnEndCall = nullptr;
    voice->OnSettingsChanged = nullptr;
    voice->StartCall(nullptr);
    voice->close();
}

void TfraChatWindow::CallStateChanged(TCallState state) {
    TVoicePhone* phone = FHost.Phone();
    switch (state) {
    case TCallState::csCalling:
        Notice("PHONE_TRY_TO_CALL", "Preparing call waiting for [$NAME]...");
        break;
    case TCallState::csActive:
        if (FAccepting)
            Notice("PHONE_ASK4PHONE_ACCEPT_BY_MYSELF", "Phone call accepted.");
        FAccepting = false;
        if (!FVoice)
            OpenVoiceWindow();
        else if (phone && phone->Call())
            FVoice->StartCall(phone->Call());
        break;
    case TCallState::csIdle:
        // The speech is gone: the window lets go of it before anything else runs.
        if (FVoice)
            FVoice->StartCall(nullptr);
        break;
    default:
        break;
    }
}

void TfraChatWindow::CallFinished(TCallEnd reason) {
    const bool accepting = FAccepting;
    FAccepting = false;
    CloseVoiceWindow();
    if (const TVoicePhone* phone = FHost.Phone(); phone && phone->WasActive()) {
        QString line = Msg("PHONE_CALL_ENDED", "Call with [$NAME] ended after [$NUMBER].");
        line.replace(QStringLiteral("[$NUMBER]"),
                     QString::fromStdString(FormatCallDuration(phone->ActiveDuration())),
                     Qt::CaseInsensitive);
        SystemLine(line);
    }
    const bool positive = Number() > 0;
    Act_StartPhone->setEnabled(positive);
    Act_StartPhone->setVisible(positive);
    Act_EndPhoneCall->setEnabled(false);
    Act_EndPhoneCall->setVisible(false);
    if (reason != TCallEnd::cePortClosed)
        return;
    QString text = Msg("PHONE_AUDIO_PORT_NOT_OPEN",
                       "Unfortunately your Audio-Port [$NUMBER](UDP) is not open.[$CRLF]Please check your "
                       "Audio-Port in settings(Communikation).[$CRLF]This port must be opened in your "
                       "firewall or router.");
    text.replace(QStringLiteral("[$NUMBER]"), QString::number(FHost.Client().CvAudioPort()),
                 Qt::CaseInsensitive);
    if (accepting)
        text += QStringLiteral("\n") + QStringLiteral("Phone calls are impossible without an open port!");
    FHost.ShowMessageOver(window(), 0, text.toStdU16String());
}

void TfraChatWindow::CallAudioError(const WideString& text) {
    FHost.ShowMessageOver(window(), 2, text);
}
