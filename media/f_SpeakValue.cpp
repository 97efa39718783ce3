/*
 * Builds a small fixed-size window that controls a running voice call: a speaker and a microphone
 * volume slider, a mute and an unmute button for each, and a button that ends the call. The mute
 * states and the microphone volume live in the window and in the common settings, so they exist
 * before StartCall attaches a call and are pushed to it then. With no call attached, the controls
 * change only that state. Slider positions are inverted volumes (position = 65535 - volume), so
 * every read and write goes through that subtraction. Closing the window, by the button or
 * otherwise, reports the end of the call through OnEndCall.
 */
#include "media/f_SpeakValue.h"

#include "media/uVoiceCall.h"
#include "settings/uCommonSettings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kMaxVolume = 65535;

QSlider* VolumeSlider(QWidget* parent, const char* name) {
    auto* s = new QSlider(Qt::Vertical, parent);
    s->setObjectName(name);
    // The range matches a 16-bit volume, so a position maps to a volume by subtracting it from
    // 65535, with no scaling.
    s->setRange(0, kMaxVolume);
    s->setTickInterval(3000);
    s->setTickPosition(QSlider::TicksBothSides);
    s->setPageStep(3000);
    // The lowest position at the top: the top end is the loudest.
    s->setInvertedAppearance(true);
    // Keys and the wheel are inverted as well, to match the flipped appearance.
    s->setInvertedControls(true);
    return s;
}

QToolButton* Button(QWidget* parent, const char* name, const QString& hint, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true); // flat
    b->setToolTip(hint);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(24, 24));
    return b;
}
} // namespace

TfrmSpeakValue::TfrmSpeakValue(TCommonSettings& common) : QWidget(nullptr, Qt::Window), FCommon(common) {
    setObjectName("frmSpeakValue");
    setWindowTitle(QStringLiteral("Speaker control"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(140, 262);

    gb_Controls = new QGroupBox(this);
    gb_Controls->setObjectName("gb_Controls");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(gb_Controls);
    auto* grid = new QGridLayout(gb_Controls);
    grid->setContentsMargins(4, 4, 4, 4);

    sb_MuteOn = Button(gb_Controls, "sb_MuteOn", QString::fromUtf8("Lautsprecher ausschalten"),
                       QStyle::SP_MediaVolume);
    sb_MuteOff = Button(gb_Controls, "sb_MuteOff", QString::fromUtf8("Lautsprecher einschalten"),
                        QStyle::SP_MediaVolumeMuted);
    sb_MicOff =
        Button(gb_Controls, "sb_MicOff", QString::fromUtf8("Microphon ausschalten"), QStyle::SP_MediaPause);
    sb_MicOn =
        Button(gb_Controls, "sb_MicOn", QString::fromUtf8("Mircophon einschalten"), QStyle::SP_MediaPlay);
    sb_EndCall = Button(gb_Controls, "sb_EndCall", QString::fromUtf8("Gespr\u00e4ch beenden"),
                        QStyle::SP_DialogCloseButton);
    tb_Speaker = VolumeSlider(gb_Controls, "tb_Speaker");
    tb_Mic = VolumeSlider(gb_Controls, "tb_Mic");
    // The unmute buttons lie on their mute buttons, hidden until muted.
    sb_MuteOff->hide();
    sb_MicOn->hide();

    auto* max = new QLabel(QStringLiteral("Max"), gb_Controls);
    auto* min = new QLabel(QStringLiteral("Min"), gb_Controls);
    max->setObjectName("lab_Max");
    min->setObjectName("lab_Min");
    max->setAlignment(Qt::AlignCenter);
    min->setAlignment(Qt::AlignCenter);
    grid->addWidget(max, 0, 0, 1, 2);
    grid->addWidget(tb_Speaker, 1, 0, Qt::AlignHCenter);
    grid->addWidget(tb_Mic, 1, 1, Qt::AlignHCenter);
    grid->addWidget(min, 2, 0, 1, 2);
    grid->addWidget(sb_MuteOn, 3, 0, Qt::AlignHCenter);
    // Each mute button shares its grid cell with its unmute button, and SetSpeakerMuted and
    // SetMicMuted keep exactly one of the two visible.
    grid->addWidget(sb_MuteOff, 3, 0, Qt::AlignHCenter);
    grid->addWidget(sb_MicOff, 3, 1, Qt::AlignHCenter);
    grid->addWidget(sb_MicOn, 3, 1, Qt::AlignHCenter);
    grid->addWidget(sb_EndCall, 4, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowStretch(1, 1);

    connect(sb_MuteOn, &QToolButton::clicked, this, [this] { SetSpeakerMuted(true); });
    connect(sb_MuteOff, &QToolButton::clicked, this, [this] { SetSpeakerMuted(false); });
    connect(sb_MicOff, &QToolButton::clicked, this, [this] { SetMicMuted(true); });
    connect(sb_MicOn, &QToolButton::clicked, this, [this] { SetMicMuted(false); });
    connect(sb_EndCall, &QToolButton::clicked, this, [this] { close(); });
    connect(tb_Speaker, &QSlider::valueChanged, this, [this](int p) { SpeakerChanged(p); });
    connect(tb_Mic, &QSlider::valueChanged, this, [this](int p) { MicChanged(p); });

    // The blocker keeps this first value from reaching MicChanged, which would otherwise write the
    // settings back and fire OnSettingsChanged during construction.
    const QSignalBlocker block(tb_Mic);
    tb_Mic->setValue(kMaxVolume - FCommon.RecordVolume);
}

TfrmSpeakValue::~TfrmSpeakValue() {
    if (OnDestroyed)
        OnDestroyed();
}

// Attaches a call, or detaches with nullptr, and applies the mute states chosen before it to the
// new call.
void TfrmSpeakValue::StartCall(TVoiceCall* call) {
    FCall = call;
    if (!FCall)
        return;
    FCall->SetSpeakerMuted(FSpeakerMuted);
    FCall->SetMicMuted(FMicMuted);
    // The speaker slider starts at the output's volume (full when it cannot be read).
    const TAudioOutputDevice* out = FCall->Out().Device();
    // Only the upper 16 bits of the device volume are used: if they hold 49152, the slider goes to
    // position 16383.
    const int volume = out ? static_cast<int>(out->Volume() >> 16) : kMaxVolume;
    {
        const QSignalBlocker block(tb_Speaker);
        tb_Speaker->setValue(kMaxVolume - volume);
    }
    const QSignalBlocker block(tb_Mic);
    tb_Mic->setValue(kMaxVolume - FCommon.RecordVolume);
    // The settings' record volume goes to the call directly, because the blocked setValue above
    // never reaches MicChanged.
    FCall->In().SetVolume(FCommon.RecordVolume);
}

void TfrmSpeakValue::SetSpeakerMuted(bool muted) {
    FSpeakerMuted = muted;
    sb_MuteOn->setVisible(!muted);
    sb_MuteOff->setVisible(muted);
    if (FCall)
        FCall->SetSpeakerMuted(muted);
}

void TfrmSpeakValue::SetMicMuted(bool muted) {
    FMicMuted = muted;
    sb_MicOff->setVisible(!muted);
    sb_MicOn->setVisible(muted);
    if (FCall)
        FCall->SetMicMuted(muted);
}

void TfrmSpeakValue::SpeakerChanged(int position) {
    // Position 0 (the top) gives 65535, and the same value is set for both arguments of SetVolume.
    const auto v = static_cast<uint16_t>(kMaxVolume - position);
    if (FCall)
        if (TAudioOutputDevice* out = FCall->Out().Device())
            out->SetVolume(v, v);
}

void TfrmSpeakValue::MicChanged(int position) {
    const auto v = static_cast<uint16_t>(kMaxVolume - position);
    if (FCall)
        FCall->In().SetVolume(v);
    // The microphone volume is stored in the settings even without a call, so the next StartCall
    // applies it.
    FCommon.RecordVolume = v;
    if (OnSettingsChanged)
        OnSettingsChanged();
}

void TfrmSpeakValue::closeEvent(QCloseEvent* event) {
    // Every close, including the one from the End call button, is accepted and then reported
    // through OnEndCall.
    event->accept();
    if (OnEndCall)
        OnEndCall();
}
