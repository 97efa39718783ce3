#pragma once
// The settings dialog: profile and start-up, network, proxy, ports and the service, the webcam
// with a live test picture, sound devices and notification sounds, chat fonts, windows and
// slide-ins. It shows the settings when it opens and writes them, saves them and tells its
// host on "Save"; "Cancel" keeps them. The rules of what each control shows and stores live in
// uSettingsRules; this window only carries the controls and their click rules.
//
// The dialog's test picture and the "My webcam" window never hold one camera at once: the test
// picture stays closed while "My webcam" has its driver open, and "My webcam" opening its driver
// closes the test picture.
#include "media/Videocap.h"
#include "services/uSettingsRules.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TSettings;
class TVideoPreview;

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    enum TPage { tsGeneral, tsNetwork, tsVideo, tsAudio, tsDisplay };

    struct THost {
        // Plays a sound file through the program's player, and stops it.
        std::function<void(const std::string& file)> PlaySound;
        std::function<void()> StopSound;
        // After "Save" wrote and saved the settings: apply what changed.
        std::function<void()> Saved;
    };

    TfrmSettings(TSettings& settings, THost host, QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // The one settings dialog, or nullptr.
    static TfrmSettings* Instance();

    // Loads every control from the settings (done when the dialog is shown).
    void LoadFromSettings();
    // "Save": false (nothing written) when the service fields cannot be used.
    bool Save();
    // The form as the controls hold it.
    TSettingsForm Form() const;
    const std::vector<std::string>& Drivers() const { return FDrivers; }
    TVideoCap& Capture() { return FVideo; }

    // Modal questions, replaceable for tests. AskQuestion answers QMessageBox::Yes, No or Cancel.
    std::function<int(const QString& text)> AskQuestion;
    std::function<QString(const QString& startFolder)> AskSoundFile;
    std::function<bool(QFont& font)> AskFont;
    std::function<bool(QColor& color)> AskColor;
    std::function<bool(TChatBackground& background)> AskBackground;

    // The sound actions on the selected row of lv_Sounds.
    void SearchSound();
    void PlaySound();
    void DeleteSound();

    QTabWidget* pc_Settings;
    QPushButton* cmd_Save;
    QPushButton* cmd_Cancel;
    // General.
    QGroupBox* gb_Profil;
    QLineEdit* ed_Nickname;
    QComboBox* cb_Geschlecht;
    QLineEdit *ed_Firstname, *ed_Lastname, *ed_Street, *ed_zipcode, *ed_City, *ed_Country, *ed_phone, *ed_Fax,
        *ed_MobilPhone;
    QDateEdit* dtp_GebDatum;
    QPlainTextEdit* mem_Profil;
    QGroupBox* gb_Other;
    QCheckBox* chk_Autostart;
    QCheckBox* chk_ShowPyc;
    // Network.
    QGroupBox* gb_Internet;
    QComboBox* cb_InternetSpeed;
    QCheckBox* chk_UseProxy;
    QGroupBox* gb_ProxyServer;
    QLabel *lab_ProxySvrName, *lab_ProxySvrPort, *lab_ProxyUsername, *lab_ProxyUserPwd;
    QLineEdit *ed_ProxySvrName, *ed_ProxySvrPort, *ed_ProxyUsername, *ed_ProxyUserPwd;
    QCheckBox* chk_ProxyAuth;
    QGroupBox* gb_Ports;
    QLineEdit *ed_CmdPort, *ed_VideoPort, *ed_FileSendPort, *ed_AudioPort;
    QGroupBox* gb_Service;
    QLineEdit *ed_ServiceHost, *ed_ServicePort, *ed_ServiceWebBase;
    // Video.
    QGroupBox* gb_VideoDevices;
    QListWidget* lb_VideoDriver;
    QPushButton* cmd_VideoSource;
    QPushButton* cmd_VideoFormat;
    QSlider* trackBar_CamCompression;
    QGroupBox* gb_VideoTest;
    TVideoPreview* Video;
    QLabel* lab_CamErrMsg;
    // Audio.
    QGroupBox* gb_AudioDevices;
    QComboBox* cb_SoundOut;
    QComboBox* cb_SoundIn;
    QGroupBox* gb_Sounds;
    QTreeWidget* lv_Sounds;
    QToolButton *tb_SearchSound, *tb_PlaySound, *tb_StopSound, *tb_DeleteSound;
    // Display options.
    QGroupBox* gb_ChatDisplay;
    QFontComboBox* cb_MyChatFont;
    QFontComboBox* cb_BuddyDefaultChatFont;
    QPushButton *cmd_MyFont, *cmd_MyColor, *cmd_BuddyFont, *cmd_BuddyColor, *cmd_SelectBackground;
    QLabel* lab_MyFontExample;
    QLabel* lab_BuddyFontExample;
    QGroupBox* gb_ChatMessages;
    QCheckBox *chk_UseSingleWindow, *chk_UseMultiChatWindow, *chk_ShowNewMsgOnTop, *chk_ShowMsgTime;
    QGroupBox* gb_SlideIn;
    QCheckBox *chk_UseSlideIn, *chk_SlideIn4StatusChange, *chk_OnOffSlideIn, *chk_UseSlide4Requests,
        *chk_SlideInOnNewMsg;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* CreateGeneralPage();
    QWidget* CreateNetworkPage();
    QWidget* CreateVideoPage();
    QWidget* CreateAudioPage();
    QWidget* CreateDisplayPage();
    void FillLists();
    void ShowForm(const TSettingsForm& form);
    void UpdateProxyControls();
    void UpdateSlideInControls();
    // The driver list's selection: opens the test picture of the chosen driver.
    void SelectDriver();
    void ShowDriverDialog(bool format);
    void ChooseFont(bool mine);
    void ChooseColor(bool mine);
    int SelectedSoundRow();
    bool RequireSoundRow(const char* ident, const char* def);
    void CloseCapture();

    TSettings& FSettings;
    THost FHost;
    TVideoCap FVideo;
    std::vector<std::string> FDrivers;
    // Whether "My webcam" had its driver open when the dialog was shown.
    bool FSelfVideoWasOpen = false;
    TSettingsForm FLoaded;
    TChatFont FMyFont{false};
    TChatFont FUserFont{true};
    TChatBackground FBackground;
};
