#pragma once
// The voice window ("Speaker control"): speaker and microphone volume, mute buttons and the
// hang-up button of the running call. It shows the call's speech (TVoiceCall) and does not own
// the call: ending it, by the button or by closing the window, goes to OnEndCall. A slider's top
// is its lowest position, so a volume is always 65535 minus the position; the microphone volume
// is kept as "SOUNDINVOLUME" of the common settings. Above the controls it names the partner and
// shows how long the call has been running.
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QSlider;
class QToolButton;
class QGroupBox;
class QTimer;
class TVoiceCall;
class TCommonSettings;

class TfrmSpeakValue : public QWidget {
    Q_OBJECT
public:
    // The window has no parent, so it stays on screen (with its own task-bar button) when the main
    // window is minimised.
    explicit TfrmSpeakValue(TCommonSettings& common);
    ~TfrmSpeakValue() override;

    // Binds the window to a call's speech; nullptr unbinds (the call has ended).
    void StartCall(TVoiceCall* call);
    TVoiceCall* Call() const { return FCall; }

    bool SpeakerMuted() const { return FSpeakerMuted; }
    bool MicMuted() const { return FMicMuted; }

    // The window's texts: text(control, built-in text, key) looks one up in the language file
    // ("Caption" or "Hint"; the window's own caption under its own name).
    using TTextLookup = std::function<QString(const char* control, const char* def, const char* key)>;
    void Translate(const TTextLookup& text);
    // The partner's name for the line "Call with [$NAME]" (plain text).
    void SetPartnerName(const QString& name);
    // How long the call has been active in milliseconds, negative while it waits for the answer;
    // read twice a second while the window shows.
    std::function<int64_t()> ElapsedMs;
    // Shows the time (or the waiting text) now.
    void UpdateCallTime();

    // The user ends the call (the button, or closing the window).
    std::function<void()> OnEndCall;
    // The microphone volume changed in the settings (the owner saves them).
    std::function<void()> OnSettingsChanged;
    // The last step of destruction.
    std::function<void()> OnDestroyed;

    QToolButton* sb_MuteOn;
    QToolButton* sb_MuteOff;
    QToolButton* sb_MicOff;
    QToolButton* sb_MicOn;
    QToolButton* sb_EndCall;
    QSlider* tb_Speaker;
    QSlider* tb_Mic;
    QLabel* lab_Partner;
    QLabel* lab_CallTime;
    QLabel* lab_Speaker;
    QLabel* lab_Mic;
    QLabel* lab_Max;
    QLabel* lab_Min;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetSpeakerMuted(bool muted);
    void SetMicMuted(bool muted);
    void SpeakerChanged(int position);
    void MicChanged(int position);

    TCommonSettings& FCommon;
    TVoiceCall* FCall = nullptr;
    bool FSpeakerMuted = false;
    bool FMicMuted = false;
    QGroupBox* gb_Controls;
    QTimer* Tim_CallTime;
    QString FPartnerLine = QStringLiteral("Call with [$NAME]");
    QString FPartnerName;
    QString FWaitingText = QStringLiteral("Waiting for answer...");
};
