#include "mediaui/f_SpeakValue.h"

#include "media/uVoiceCall.h"
#include "media/uVoicePhone.h"
#include "settings/uCommonSettings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kMaxVolume = 65535;

QSlider* VolumeSlider(QWidget* parent, const char* name) {
    auto* s = new QSlider(Qt::Vertical, parent);
    s->setObjectName(name);
    s->setRange(0, kMaxVolume);
    s->setTickInterval(3000);
    s->setTickPosition(QSlider::TicksBothSides);
    s->setPageStep(3000);
    // The lowest position at the top: the top end is the loudest.
    s->setInvertedAppearance(true);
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

    gb_Controls = new QGroupBox(this);
    gb_Controls->setObjectName("gb_Controls");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(gb_Controls);
    auto* grid = new QGridLayout(gb_Controls);
    grid->setContentsMargins(6, 6, 6, 6);

    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, gb_Controls);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    lab_Partner = label("lab_Partner", QString());
    QFont bold = lab_Partner->font();
    bold.setBold(true);
    lab_Partner->setFont(bold);
    lab_Partner->setWordWrap(true);
    lab_CallTime = label("lab_CallTime", FWaitingText);
    lab_Speaker = label("lab_Speaker", QStringLiteral("Speaker"));
    lab_Mic = label("lab_Mic", QStringLiteral("Microphone"));
    lab_Max = label("lab_Max", QStringLiteral("Max"));
    lab_Min = label("lab_Min", QStringLiteral("Min"));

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
    sb_EndCall->setText(QStringLiteral("Hang up"));
    sb_EndCall->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb_Speaker = VolumeSlider(gb_Controls, "tb_Speaker");
    tb_Mic = VolumeSlider(gb_Controls, "tb_Mic");
    // The unmute buttons lie on their mute buttons, hidden until muted.
    sb_MuteOff->hide();
    sb_MicOn->hide();

    grid->addWidget(lab_Partner, 0, 0, 1, 2);
    grid->addWidget(lab_CallTime, 1, 0, 1, 2);
    grid->addWidget(lab_Speaker, 2, 0);
    grid->addWidget(lab_Mic, 2, 1);
    grid->addWidget(lab_Max, 3, 0, 1, 2);
    grid->addWidget(tb_Speaker, 4, 0, Qt::AlignHCenter);
    grid->addWidget(tb_Mic, 4, 1, Qt::AlignHCenter);
    grid->addWidget(lab_Min, 5, 0, 1, 2);
    grid->addWidget(sb_MuteOn, 6, 0, Qt::AlignHCenter);
    grid->addWidget(sb_MuteOff, 6, 0, Qt::AlignHCenter);
    grid->addWidget(sb_MicOff, 6, 1, Qt::AlignHCenter);
    grid->addWidget(sb_MicOn, 6, 1, Qt::AlignHCenter);
    grid->addWidget(sb_EndCall, 7, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowStretch(4, 1);

    connect(sb_MuteOn, &QToolButton::clicked, this, [this] { SetSpeakerMuted(true); });
    connect(sb_MuteOff, &QToolButton::clicked, this, [this] { SetSpeakerMuted(false); });
    connect(sb_MicOff, &QToolButton::clicked, this, [this] { SetMicMuted(true); });
    connect(sb_MicOn, &QToolButton::clicked, this, [this] { SetMicMuted(false); });
    connect(sb_EndCall, &QToolButton::clicked, this, [this] { close(); });
    connect(tb_Speaker, &QSlider::valueChanged, this, [this](int p) { SpeakerChanged(p); });
    connect(tb_Mic, &QSlider::valueChanged, this, [this](int p) { MicChanged(p); });

    Tim_CallTime = new QTimer(this);
    Tim_CallTime->setInterval(500);
    connect(Tim_CallTime, &QTimer::timeout, this, [this] { UpdateCallTime(); });

    const QSignalBlocker block(tb_Mic);
    tb_Mic->setValue(kMaxVolume - FCommon.RecordVolume);
    // Wide enough for the caption and the longer labels of the language files.
    setFixedSize(220, 320);
}

void TfrmSpeakValue::Translate(const TTextLookup& text) {
    setWindowTitle(text("frmSpeakValue", "Speaker control", "Caption"));
    // The built-in texts, in the language files' encoding (Windows-1252).
    const struct {
        QWidget* Control;
        const char* Default;
        bool Hint;
    } texts[] = {
        {sb_MuteOn, "Lautsprecher ausschalten", true},
        {sb_MuteOff, "Lautsprecher einschalten", true},
        {sb_MicOff, "Microphon ausschalten", true},
        {sb_MicOn, "Mircophon einschalten", true},
        {sb_EndCall,
         "Gespr\xE4"
         "ch beenden",
         true},
        {sb_EndCall, "Hang up", false},
        {lab_Speaker, "Speaker", false},
        {lab_Mic, "Microphone", false},
        {lab_Max, "Max", false},
        {lab_Min, "Min", false},
    };
    for (const auto& t : texts) {
        const QString value =
            text(t.Control->objectName().toLatin1().constData(), t.Default, t.Hint ? "Hint" : "Caption");
        if (t.Hint)
            t.Control->setToolTip(value);
        else if (auto* button = qobject_cast<QToolButton*>(t.Control))
            button->setText(value);
        else if (auto* l = qobject_cast<QLabel*>(t.Control))
            l->setText(value);
    }
    FPartnerLine = text("lab_Partner", "Call with [$NAME]", "Caption");
    FWaitingText = text("lab_CallTime", "Waiting for answer...", "Caption");
    SetPartnerName(FPartnerName);
    UpdateCallTime();
}

void TfrmSpeakValue::SetPartnerName(const QString& name) {
    FPartnerName = name;
    QString line = FPartnerLine;
    lab_Partner->setText(line.replace(QStringLiteral("[$NAME]"), name, Qt::CaseInsensitive));
}

void TfrmSpeakValue::UpdateCallTime() {
    const int64_t ms = ElapsedMs ? ElapsedMs() : -1;
    lab_CallTime->setText(ms < 0 ? FWaitingText
                                 : QString::fromStdString(FormatCallDuration(std::chrono::milliseconds(ms))));
}

void TfrmSpeakValue::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateCallTime();
    Tim_CallTime->start();
}

void TfrmSpeakValue::hideEvent(QHideEvent* event) {
    Tim_CallTime->stop();
    QWidget::hideEvent(event);
}

TfrmSpeakValue::~TfrmSpeakValue() {
    if (OnDestroyed)
        OnDestroyed();
}

void TfrmSpeakValue::StartCall(TVoiceCall* call) {
    FCall = call;
    if (!FCall)
        return;
    FCall->SetSpeakerMuted(FSpeakerMuted);
    FCall->SetMicMuted(FMicMuted);
    // The speaker slider starts at the output's volume (full when it cannot be read).
    const TAudioOutputDevice* out = FCall->Out().Device();
    const int volume = out ? static_cast<int>(out->Volume() >> 16) : kMaxVolume;
    {
        const QSignalBlocker block(tb_Speaker);
        tb_Speaker->setValue(kMaxVolume - volume);
    }
    const QSignalBlocker block(tb_Mic);
    tb_Mic->setValue(kMaxVolume - FCommon.RecordVolume);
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
    const auto v = static_cast<uint16_t>(kMaxVolume - position);
    if (FCall)
        if (TAudioOutputDevice* out = FCall->Out().Device())
            out->SetVolume(v, v);
}

void TfrmSpeakValue::MicChanged(int position) {
    const auto v = static_cast<uint16_t>(kMaxVolume - position);
    if (FCall)
        FCall->In().SetVolume(v);
    FCommon.RecordVolume = v;
    if (OnSettingsChanged)
        OnSettingsChanged();
}

void TfrmSpeakValue::closeEvent(QCloseEvent* event) {
    event->accept();
    if (OnEndCall)
        OnEndCall();
}
