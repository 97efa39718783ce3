/*
 * Builds the five-page settings dialog and moves data between it and TSettings through a
 * TSettingsForm. Showing the dialog loads a form with LoadSettingsForm and ShowForm copies it into
 * the widgets; Save reads them back with Form, checks the directory-server fields when they
 * changed, then writes the settings, the deployment file and the running "My webcam" window. The
 * dialog owns a capture object, FVideo, for its test picture and opens it only for the selected
 * driver row, leaving the camera alone with a notice when "My webcam" holds the same one. Prompts
 * go through the replaceable Ask* functions, sounds through the host's play and stop routines.
 */
#include "services/f_Settings.h"

#include "chat/f_SelectChatBG.h"
#include "chat/uChatTexts.h"
#include "chat/uQtChatFont.h"
#include "media/uAudioDevice.h"
#include "mediaui/f_SelfVideo.h"
#include "mediaui/f_VideoDialogs.h"
#include "mediaui/uQtAudioDevice.h"
#include "net/CvServiceConfig.h"
#include "platform/FileUtil.h"
#include "settings/uSettings.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr const char* kForm = "frmSettings";
// The most recently built dialog; its destructor clears it, so Instance returns null once that
// dialog is gone.
TfrmSettings* gInstance = nullptr;
// Day numbers count from this date: day 1 is 1899-12-31 and 2000-01-01 is day 36526.
const QDate kDayZero(1899, 12, 30); // day number 0 of the settings file

// Translated text of a control in this form's section under its Caption key, def when there is
// none; suffix picks an item or variant such as Item_0 or Filter.
QString T(const char* control, const char* def, const char* suffix = "") {
    return ChatControlText(kForm, control, def, "Caption", suffix);
}

// Messages write line breaks as [$CRLF]; they become real newlines here.
QString Msg(const char* ident, const char* def) {
    return ChatMessage(ident, def).replace(QStringLiteral("[$CRLF]"), QStringLiteral("\n"));
}

// Names the widget and returns it so creating and naming fit in one expression; FillLists reads
// the audio boxes' names back as translation keys.
template <typename W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* def) {
    return Named(new QCheckBox(T(name, def), parent), name);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    return Named(new QLineEdit(parent), name);
}

// Port boxes take digits only (five at most); other keys are refused.
QLineEdit* PortEdit(QWidget* parent, const char* name) {
    QLineEdit* e = Edit(parent, name);
    // Zero to five digits, so an empty box is accepted as well.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), e));
    e->setMaximumWidth(80);
    return e;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* def) {
    return Named(new QGroupBox(T(name, def), parent), name);
}

QLabel* Label(QWidget* parent, const char* name, const char* def) {
    return Named(new QLabel(T(name, def), parent), name);
}

QString Q(const std::string& ansi) {
    return AnsiToQString(ansi);
}

std::string A(const QString& text) {
    return QStringToAnsi(text);
}

// Family, style and size come through AssignToFont, and the colour through the label's text
// palette.
void ShowExample(QLabel* example, const TChatFont& font) {
    QFont f = example->font();
    AssignToFont(font, f);
    example->setFont(f);
    QPalette p = example->palette();
    p.setColor(QPalette::WindowText, ToQColor(font.Color));
    example->setPalette(p);
}
} // namespace

TfrmSettings* TfrmSettings::Instance() {
    return gInstance;
}

// All pages are built first, then FillLists fills the driver, device and sound lists and
// TranslateChatWindow runs last over the finished controls. The values themselves are loaded only
// when the dialog is shown.
TfrmSettings::TfrmSettings(TSettings& settings, THost host, QWidget* parent)
    : QDialog(parent), FSettings(settings), FHost(std::move(host)) {
    gInstance = this;
    setObjectName(QString::fromLatin1(kForm));
    setWindowTitle(T(kForm, "Settings"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(571, 647);
    // Closing deletes the dialog, which runs the destructor and releases the camera.
    setAttribute(Qt::WA_DeleteOnClose);

    pc_Settings = Named(new QTabWidget(this), "pc_Settings");
    pc_Settings->addTab(CreateGeneralPage(), T("ts_General", "&General"));
    pc_Settings->addTab(CreateNetworkPage(), T("ts_Network", "&Network"));
    pc_Settings->addTab(CreateVideoPage(), T("ts_Video", "&Video"));
    pc_Settings->addTab(CreateAudioPage(), T("ts_Audio", "&Audio"));
    pc_Settings->addTab(CreateDisplayPage(), T("ts_Display", "&Display options"));

    cmd_Save = Named(new QPushButton(T("cmd_Save", "&Save"), this), "cmd_Save");
    cmd_Cancel = Named(new QPushButton(T("cmd_Cancel", "&Cancel"), this), "cmd_Cancel");
    cmd_Save->setDefault(true);
    // Save leaves the dialog open when it refuses the entry; Cancel rejects and writes nothing.
    connect(cmd_Save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cmd_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmd_Save);
    buttons->addWidget(cmd_Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pc_Settings);
    layout->addLayout(buttons);

    // The camera went to "My webcam": the test picture says so instead of going dark.
    FVideo.SetName("Video");
    // Run by SelectDriver and ShowForm when "My webcam" holds the camera: the source and format
    // buttons stay off and the notice replaces the error text.
    FVideo.OnTakenOver = [this](TVideoCap&) {
        cmd_VideoSource->setEnabled(false);
        cmd_VideoFormat->setEnabled(false);
        lab_CamErrMsg->setText(Msg("SETTINGS_CAM_IN_USE_BY_MY_WEBCAM",
                                   "The video device is in use by \"My webcam\".[$CRLF]The test picture "
                                   "shows again when you select the device after closing that window."));
    };

    // The answer is Yes, No or Cancel; every caller acts only on Yes.
    AskQuestion = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    };
    // Returns the chosen path, or an empty string when cancelled; the translated Filter variant
    // holds the file type list.
    AskSoundFile = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(
            this, T("OpenSoundDialog", "Search sound file for this event"), folder,
            T("OpenSoundDialog",
              "Soundfiles (*.mp3 *.wav *.ogg);;MP3 files (*.mp3);;Wave files (*.wav);;All files (*)",
              "Filter"));
    };
    // font changes only when the dialog was confirmed, and the result says whether it was.
    AskFont = [this](QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this);
        if (ok)
            font = chosen;
        return ok;
    };
    // An invalid colour means the dialog was cancelled, and color keeps its value.
    AskColor = [this](QColor& color) {
        const QColor chosen = QColorDialog::getColor(color, this);
        if (!chosen.isValid())
            return false;
        color = chosen;
        return true;
    };
    // The chooser works on its own copy; background takes the result only when Select reports a
    // choice. Its texts come from the chooser's own translation section.
    AskBackground = [this](TChatBackground& background) {
        TfrmSelectChatBG chooser(
            this, [](const std::string& control, const std::string& def, const std::string& key) {
                return A(ChatControlText("frmSelectChatBG", control, def, key));
            });
        if (!chooser.Select(background))
            return false;
        background.Assign(&chooser.ResultBackground);
        return true;
    };

    FillLists();
    TranslateChatWindow(this);
}

// The callback is cleared first so no call through it reaches this dialog's widgets while the
// capture closes; Instance is cleared only if no newer dialog has replaced this one.
TfrmSettings::~TfrmSettings() {
    FVideo.OnTakenOver = nullptr;
    CloseCapture();
    if (gInstance == this)
        gInstance = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pages

QWidget* TfrmSettings::CreateGeneralPage() {
    // The Profile group is one of the controls ShowForm disables when there is no account.
    auto* page = Named(new QWidget, "ts_General");
    gb_Profil = Group(page, "gb_Profil", "Profil (all data optional)");
    auto* form = new QFormLayout(gb_Profil);
    ed_Nickname = Edit(gb_Profil, "ed_Nickname");
    form->addRow(Label(gb_Profil, "lab_Nickname", "Nickname"), ed_Nickname);
    cb_Geschlecht = Named(new QComboBox(gb_Profil), "cb_Geschlecht");
    cb_Geschlecht->addItems({T("cb_Geschlecht", "-", "Item_0"), T("cb_Geschlecht", "male", "Item_1"),
                             T("cb_Geschlecht", "female", "Item_2")});
    form->addRow(Label(gb_Profil, "lab_Geschlecht", "Gender"), cb_Geschlecht);
    // Each entry ties a member pointer to its control name and its label's name and default text,
    // so the loop creates, names and lays out all nine edits alike.
    const std::pair<QLineEdit**, std::pair<const char*, std::pair<const char*, const char*>>> edits[] = {
        {&ed_Firstname, {"ed_Firstname", {"lab_Firstname", "First name"}}},
        {&ed_Lastname, {"ed_Lastname", {"lab_Lastname", "Last name"}}},
        {&ed_Street, {"ed_Street", {"lab_Street", "Street"}}},
        {&ed_zipcode, {"ed_zipcode", {"lab_zipcode", "Zip code"}}},
        {&ed_City, {"ed_City", {"lab_City", "City"}}},
        {&ed_Country, {"ed_Country", {"lab_Country", "Country"}}},
        {&ed_phone, {"ed_phone", {"lab_phone", "Phone"}}},
        {&ed_Fax, {"ed_Fax", {"lab_Fax", "Fax"}}},
        {&ed_MobilPhone, {"ed_MobilPhone", {"lab_MobilPhone", "Mobile phone"}}},
    };
    for (const auto& [field, names] : edits) {
        *field = Edit(gb_Profil, names.first);
        form->addRow(Label(gb_Profil, names.second.first, names.second.second), *field);
    }
    // A birthday of day 0 or less is none: the picker then shows nothing.
    dtp_GebDatum = Named(new QDateEdit(gb_Profil), "dtp_GebDatum");
    dtp_GebDatum->setMinimumDate(kDayZero);
    // QDateEdit shows the special value text at its minimum date, so day 0 reads as a single
    // blank.
    dtp_GebDatum->setSpecialValueText(QStringLiteral(" "));
    dtp_GebDatum->setCalendarPopup(true);
    dtp_GebDatum->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    form->addRow(Label(gb_Profil, "lab_GebDatum", "Day of Birth"), dtp_GebDatum);
    mem_Profil = Named(new QPlainTextEdit(gb_Profil), "mem_Profil");
    mem_Profil->setMaximumHeight(90);
    form->addRow(Label(gb_Profil, "lab_Profil", "About me"), mem_Profil);

    gb_Other = Group(page, "gb_Other", "Other settings");
    auto* other = new QVBoxLayout(gb_Other);
    chk_Autostart = Check(gb_Other, "chk_Autostart", "Start Colvane when I log in to my desktop");
    chk_ShowPyc = Check(gb_Other, "chk_ShowPyc", "Show PYC girls");
    other->addWidget(chk_Autostart);
    other->addWidget(chk_ShowPyc);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(gb_Profil);
    layout->addWidget(gb_Other);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateNetworkPage() {
    auto* page = Named(new QWidget, "ts_Network");
    gb_Internet = Group(page, "gb_Internet", "Internet");
    auto* internet = new QFormLayout(gb_Internet);
    // One item per kSpeedChoices entry in that order; the item index is the value Form stores.
    cb_InternetSpeed = Named(new QComboBox(gb_Internet), "cb_InternetSpeed");
    for (const TSpeedChoice& choice : kSpeedChoices)
        cb_InternetSpeed->addItem(T("cb_InternetSpeed", choice.Caption, choice.Key));
    internet->addRow(Label(gb_Internet, "lab_InternetSpeed", "Internet connection"), cb_InternetSpeed);
    chk_UseProxy = Check(gb_Internet, "chk_UseProxy", "Use Proxy-Server");
    internet->addRow(chk_UseProxy);

    gb_ProxyServer = Group(page, "gb_ProxyServer", "Proxy-Server");
    auto* proxy = new QGridLayout(gb_ProxyServer);
    lab_ProxySvrName = Label(gb_ProxyServer, "lab_ProxySvrName", "Servername");
    ed_ProxySvrName = Edit(gb_ProxyServer, "ed_ProxySvrName");
    lab_ProxySvrPort = Label(gb_ProxyServer, "lab_ProxySvrPort", "Port");
    ed_ProxySvrPort = PortEdit(gb_ProxyServer, "ed_ProxySvrPort");
    chk_ProxyAuth = Check(gb_ProxyServer, "chk_ProxyAuth", "Authentication");
    lab_ProxyUsername = Label(gb_ProxyServer, "lab_ProxyUsername", "Username");
    ed_ProxyUsername = Edit(gb_ProxyServer, "ed_ProxyUsername");
    lab_ProxyUserPwd = Label(gb_ProxyServer, "lab_ProxyUserPwd", "Password");
    ed_ProxyUserPwd = Edit(gb_ProxyServer, "ed_ProxyUserPwd");
    ed_ProxyUserPwd->setEchoMode(QLineEdit::Password);
    proxy->addWidget(lab_ProxySvrName, 0, 0);
    proxy->addWidget(ed_ProxySvrName, 0, 1);
    proxy->addWidget(lab_ProxySvrPort, 0, 2);
    proxy->addWidget(ed_ProxySvrPort, 0, 3);
    proxy->addWidget(chk_ProxyAuth, 1, 0, 1, 4);
    proxy->addWidget(lab_ProxyUsername, 2, 0);
    proxy->addWidget(ed_ProxyUsername, 2, 1);
    proxy->addWidget(lab_ProxyUserPwd, 3, 0);
    proxy->addWidget(ed_ProxyUserPwd, 3, 1);
    // Either tick changes which proxy fields can be edited.
    connect(chk_UseProxy, &QCheckBox::toggled, this, [this] { UpdateProxyControls(); });
    connect(chk_ProxyAuth, &QCheckBox::toggled, this, [this] { UpdateProxyControls(); });

    gb_Ports = Group(page, "gb_Ports", "Communication ports");
    auto* ports = new QGridLayout(gb_Ports);
    const std::pair<QLineEdit**, std::pair<const char*, std::pair<const char*, const char*>>> portEdits[] = {
        {&ed_CmdPort, {"ed_CmdPort", {"lab_CmdPort", "Command port (TCP)"}}},
        {&ed_VideoPort, {"ed_VideoPort", {"lab_VideoPort", "Video port (TCP)"}}},
        {&ed_FileSendPort, {"ed_FileSendPort", {"lab_FileSendPort", "File transfer port (TCP)"}}},
        {&ed_AudioPort, {"ed_AudioPort", {"lab_AudioPort", "Audio port (UDP)"}}},
    };
    // Two ports per grid row: i=0 takes row 0 columns 0 and 1, i=1 row 0 columns 2 and 3, i=2 row
    // 1 columns 0 and 1, i=3 row 1 columns 2 and 3.
    int i = 0;
    for (const auto& [field, names] : portEdits) {
        *field = PortEdit(gb_Ports, names.first);
        ports->addWidget(Label(gb_Ports, names.second.first, names.second.second), i / 2, (i % 2) * 2);
        ports->addWidget(*field, i / 2, (i % 2) * 2 + 1);
        ++i;
    }

    // Save checks these three fields and rewrites the deployment file only when one of them
    // changed.
    gb_Service = Group(page, "gb_Service", "Service");
    auto* service = new QGridLayout(gb_Service);
    ed_ServiceHost = Edit(gb_Service, "ed_ServiceHost");
    ed_ServicePort = PortEdit(gb_Service, "ed_ServicePort");
    ed_ServiceWebBase = Edit(gb_Service, "ed_ServiceWebBase");
    service->addWidget(Label(gb_Service, "lab_ServiceHost", "Directory server"), 0, 0);
    service->addWidget(ed_ServiceHost, 0, 1);
    service->addWidget(Label(gb_Service, "lab_ServicePort", "Port"), 0, 2);
    service->addWidget(ed_ServicePort, 0, 3);
    service->addWidget(Label(gb_Service, "lab_ServiceWebBase", "Web address"), 1, 0);
    service->addWidget(ed_ServiceWebBase, 1, 1, 1, 3);
    auto* note = Label(gb_Service, "lab_ServiceNote", "Changes take effect at the next login.");
    // Shown greyed out as a plain notice.
    note->setEnabled(false);
    service->addWidget(note, 2, 0, 1, 4);

    auto* layout = new QVBoxLayout(page);
    for (QGroupBox* g : {gb_Internet, gb_ProxyServer, gb_Ports, gb_Service})
        layout->addWidget(g);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateVideoPage() {
    auto* page = Named(new QWidget, "ts_Video");
    gb_VideoDevices = Group(page, "gb_VideoDevices", "video devices");
    auto* devices = new QGridLayout(gb_VideoDevices);
    // Rows follow FDrivers' order, so a row number indexes FDrivers.
    lb_VideoDriver = Named(new QListWidget(gb_VideoDevices), "lb_VideoDriver");
    lb_VideoDriver->setMaximumHeight(90);
    cmd_VideoSource = Named(new QPushButton(T("cmd_VideoSource", "Select video source"), gb_VideoDevices),
                            "cmd_VideoSource");
    cmd_VideoFormat = Named(new QPushButton(T("cmd_VideoFormat", "Select video format"), gb_VideoDevices),
                            "cmd_VideoFormat");
    trackBar_CamCompression = Named(new QSlider(Qt::Horizontal, gb_VideoDevices), "trackBar_CamCompression");
    // Transmission quality in percent, with a tick every 10.
    trackBar_CamCompression->setRange(0, 100);
    trackBar_CamCompression->setTickPosition(QSlider::TicksBelow);
    trackBar_CamCompression->setTickInterval(10);
    devices->addWidget(lb_VideoDriver, 0, 0, 3, 3);
    devices->addWidget(cmd_VideoSource, 0, 3);
    devices->addWidget(cmd_VideoFormat, 1, 3);
    devices->addWidget(Label(gb_VideoDevices, "lab_CamCompression", "video transmission quality"), 3, 0, 1,
                       4);
    devices->addWidget(Label(gb_VideoDevices, "lab_Quality0", "0 %"), 4, 0);
    devices->addWidget(trackBar_CamCompression, 4, 1, 1, 2);
    devices->addWidget(Label(gb_VideoDevices, "lab_Quality100", "100 %"), 4, 3);
    // Every change of row reopens the test picture with that driver.
    connect(lb_VideoDriver, &QListWidget::currentRowChanged, this, [this] { SelectDriver(); });
    connect(cmd_VideoSource, &QPushButton::clicked, this, [this] { ShowDriverDialog(false); });
    connect(cmd_VideoFormat, &QPushButton::clicked, this, [this] { ShowDriverDialog(true); });

    gb_VideoTest = Group(page, "gb_VideoTest", "video test screen");
    auto* test = new QVBoxLayout(gb_VideoTest);
    // The preview widget and the capture both use 320×240, the picture scaled to the window with
    // its proportions kept.
    Video = new TVideoPreview(FVideo, gb_VideoTest);
    Video->setObjectName(QStringLiteral("Video"));
    Video->setFixedSize(320, 240);
    FVideo.SetBounds(320, 240);
    FVideo.SetPreviewScaleToWindow(true);
    FVideo.SetPreviewScaleProportional(true);
    lab_CamErrMsg = Named(new QLabel(gb_VideoTest), "lab_CamErrMsg");
    lab_CamErrMsg->setWordWrap(true);
    // Dark red for driver errors and the "My webcam" notice.
    lab_CamErrMsg->setStyleSheet(QStringLiteral("color: #b00000"));
    test->addWidget(Video, 0, Qt::AlignHCenter);
    test->addWidget(lab_CamErrMsg);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(gb_VideoDevices);
    layout->addWidget(gb_VideoTest);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::CreateAudioPage() {
    auto* page = Named(new QWidget, "ts_Audio");
    gb_AudioDevices = Group(page, "gb_AudioDevices", "Audio devices");
    auto* devices = new QVBoxLayout(gb_AudioDevices);
    cb_SoundOut = Named(new QComboBox(gb_AudioDevices), "cb_SoundOut");
    cb_SoundIn = Named(new QComboBox(gb_AudioDevices), "cb_SoundIn");
    devices->addWidget(Label(gb_AudioDevices, "lab_SoundOut", "Please choose your audio output device"));
    devices->addWidget(cb_SoundOut);
    devices->addWidget(Label(gb_AudioDevices, "lab_SoundIn", "Please choose your audio input device"));
    devices->addWidget(cb_SoundIn);

    gb_Sounds = Group(page, "gb_Sounds", "Sound notifications");
    auto* sounds = new QVBoxLayout(gb_Sounds);
    auto* bar = new QHBoxLayout;
    // Short captions on the buttons; the whole text is the hint.
    const auto tool = [&](QToolButton*& button, const char* name, const char* def, const char* hint,
                          const char* icon, void (TfrmSettings::*run)()) {
        // Each button is named, captioned, given its translated Hint and a theme icon, and its
        // click runs the member function run.
        button = Named(new QToolButton(gb_Sounds), name);
        button->setText(T(name, def));
        button->setToolTip(ChatControlText(kForm, name, hint, "Hint"));
        button->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(button, &QToolButton::clicked, this, [this, run] { (this->*run)(); });
        bar->addWidget(button);
    };
    tool(tb_SearchSound, "tb_SearchSound", "Choose file...", "Search sound file for this event",
         "document-open", &TfrmSettings::SearchSound);
    tool(tb_PlaySound, "tb_PlaySound", "Play", "Listen to selected sound file", "media-playback-start",
         &TfrmSettings::PlaySound);
    // tool connects Stop to PlaySound like the others; that connection is removed below and Stop
    // calls the host's StopSound instead, when one is set. The button starts hidden.
    tool(tb_StopSound, "tb_StopSound", "Stop", "Stop listen", "media-playback-stop",
         &TfrmSettings::PlaySound);
    // Removes every connection from tb_StopSound to this dialog, which at this point is only the
    // one tool made.
    disconnect(tb_StopSound, nullptr, this, nullptr);
    connect(tb_StopSound, &QToolButton::clicked, this, [this] {
        if (FHost.StopSound)
            FHost.StopSound();
    });
    tb_StopSound->hide();
    tool(tb_DeleteSound, "tb_DeleteSound", "Remove", "Delete selected soundfile", "edit-delete",
         &TfrmSettings::DeleteSound);
    bar->addStretch();
    // One row per sound event; column 1 holds the file path, empty for none.
    lv_Sounds = Named(new QTreeWidget(gb_Sounds), "lv_Sounds");
    lv_Sounds->setHeaderLabels(
        {QStringLiteral("Event"), QStringLiteral("Soundfile")}); // translated with the window
    lv_Sounds->setRootIsDecorated(false);
    lv_Sounds->header()->resizeSection(0, 190);
    lv_Sounds->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's entries use the buttons' hints as captions and run the same functions as the
    // buttons.
    connect(lv_Sounds, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(tb_SearchSound->toolTip(), this, [this] { SearchSound(); });
        menu.addAction(tb_PlaySound->toolTip(), this, [this] { PlaySound(); });
        menu.addAction(tb_DeleteSound->toolTip(), this, [this] { DeleteSound(); });
        menu.exec(lv_Sounds->viewport()->mapToGlobal(at));
    });
    // A double-click chooses a file for that row.
    connect(lv_Sounds, &QTreeWidget::itemDoubleClicked, this, [this] { SearchSound(); });
    sounds->addLayout(bar);
    sounds->addWidget(lv_Sounds);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(gb_AudioDevices);
    layout->addWidget(gb_Sounds, 1);
    return page;
}

QWidget* TfrmSettings::CreateDisplayPage() {
    auto* page = Named(new QWidget, "ts_Display");
    gb_ChatDisplay = Group(page, "gb_ChatDisplay", "Chat display options");
    auto* display = new QGridLayout(gb_ChatDisplay);
    // Each font row takes three grid rows from row: the caption, then the font box with its Font
    // and Colour buttons, then the example. mine picks FMyFont and its example, otherwise
    // FUserFont.
    const auto fontRow = [&](int row, QFontComboBox*& box, const char* boxName, QPushButton*& font,
                             const char* fontName, QPushButton*& color, const char* colorName,
                             QLabel*& example, const char* exampleName, const char* labelName,
                             const char* labelDef, bool mine) {
        display->addWidget(Label(gb_ChatDisplay, labelName, labelDef), row, 0, 1, 4);
        box = Named(new QFontComboBox(gb_ChatDisplay), boxName);
        font = Named(new QPushButton(T(fontName, "Font..."), gb_ChatDisplay), fontName);
        color = Named(new QPushButton(T(colorName, "Colour..."), gb_ChatDisplay), colorName);
        example = Named(new QLabel(T(exampleName, "AaBbCcDd Font example"), gb_ChatDisplay), exampleName);
        example->setMinimumHeight(28);
        display->addWidget(box, row + 1, 0);
        display->addWidget(font, row + 1, 1);
        display->addWidget(color, row + 1, 2);
        display->addWidget(example, row + 2, 0, 1, 3);
        // A family chosen in the box changes only the font's Name; size, style and colour stay.
        connect(box, &QFontComboBox::currentFontChanged, this, [this, mine](const QFont& f) {
            TChatFont& target = mine ? FMyFont : FUserFont;
            target.Name = A(f.family());
            ShowExample(mine ? lab_MyFontExample : lab_BuddyFontExample, target);
        });
        connect(font, &QPushButton::clicked, this, [this, mine] { ChooseFont(mine); });
        connect(color, &QPushButton::clicked, this, [this, mine] { ChooseColor(mine); });
    };
    // Rows 0 to 2 hold my font, 3 to 5 the buddies' font, and the background button sits in row 6.
    fontRow(0, cb_MyChatFont, "cb_MyChatFont", cmd_MyFont, "cmd_MyFont", cmd_MyColor, "cmd_MyColor",
            lab_MyFontExample, "lab_MyFontExample", "lab_MyChatFont", "My chat font", true);
    fontRow(3, cb_BuddyDefaultChatFont, "cb_BuddyDefaultChatFont", cmd_BuddyFont, "cmd_BuddyFont",
            cmd_BuddyColor, "cmd_BuddyColor", lab_BuddyFontExample, "lab_BuddyFontExample",
            "lab_BuddyDefaultChatFont", "Default chat font of my buddies", false);
    cmd_SelectBackground =
        Named(new QPushButton(T("cmd_SelectBackground", "Select default chat background"), gb_ChatDisplay),
              "cmd_SelectBackground");
    display->addWidget(cmd_SelectBackground, 6, 0, 1, 3);
    // The choice is made on a copy so a cancelled chooser leaves FBackground unchanged.
    connect(cmd_SelectBackground, &QPushButton::clicked, this, [this] {
        TChatBackground chosen;
        chosen.Assign(&FBackground);
        if (AskBackground && AskBackground(chosen))
            FBackground.Assign(&chosen);
    });

    gb_ChatMessages = Group(page, "gb_ChatMessages", "Chat messages");
    auto* messages = new QVBoxLayout(gb_ChatMessages);
    chk_UseSingleWindow = Check(gb_ChatMessages, "chk_UseSingleWindow", "Use single windows for each buddy");
    chk_UseMultiChatWindow =
        Check(gb_ChatMessages, "chk_UseMultiChatWindow", "Use Multi-Chat-Window with tabs");
    chk_ShowNewMsgOnTop = Check(gb_ChatMessages, "chk_ShowNewMsgOnTop", "Display new messages in foreground");
    chk_ShowMsgTime = Check(gb_ChatMessages, "chk_ShowMsgTime", "Show message time in chat");
    for (QCheckBox* c : {chk_UseSingleWindow, chk_UseMultiChatWindow, chk_ShowNewMsgOnTop, chk_ShowMsgTime})
        messages->addWidget(c);
    // The two window modes are always opposite.
    connect(chk_UseSingleWindow, &QCheckBox::toggled, this,
            [this](bool on) { chk_UseMultiChatWindow->setChecked(!on); });
    // setChecked raises toggled only when the state changes, so the two handlers stop after one
    // round instead of calling each other forever.
    connect(chk_UseMultiChatWindow, &QCheckBox::toggled, this,
            [this](bool on) { chk_UseSingleWindow->setChecked(!on); });

    gb_SlideIn = Group(page, "gb_SlideIn", "Slide-In windows");
    auto* slide = new QVBoxLayout(gb_SlideIn);
    chk_UseSlideIn = Check(gb_SlideIn, "chk_UseSlideIn", "Use Slide-In windows");
    chk_SlideIn4StatusChange =
        Check(gb_SlideIn, "chk_SlideIn4StatusChange", "Show Slide-In on each status change");
    chk_OnOffSlideIn = Check(gb_SlideIn, "chk_OnOffSlideIn", "Show Slide-In only for online/offline status");
    chk_UseSlide4Requests = Check(gb_SlideIn, "chk_UseSlide4Requests",
                                  "Show Slide-In to accept requests(f.e. phone, webcam or filetransfer)");
    chk_SlideInOnNewMsg = Check(gb_SlideIn, "chk_SlideInOnNewMsg", "Show Slide-In for new chats");
    for (QCheckBox* c : {chk_UseSlideIn, chk_SlideIn4StatusChange, chk_OnOffSlideIn, chk_UseSlide4Requests,
                         chk_SlideInOnNewMsg})
        slide->addWidget(c);
    // Indented under chk_UseSlideIn as its sub-options.
    for (QCheckBox* c :
         {chk_SlideIn4StatusChange, chk_OnOffSlideIn, chk_UseSlide4Requests, chk_SlideInOnNewMsg})
        c->setContentsMargins(20, 0, 0, 0);
    // Without slide-ins their kinds have nothing to choose; they keep their ticks for later.
    connect(chk_UseSlideIn, &QCheckBox::toggled, this, [this] { UpdateSlideInControls(); });
    // Every status change, or only online and offline: one or the other.
    connect(chk_SlideIn4StatusChange, &QCheckBox::toggled, this, [this](bool on) {
        // Ticking one clears the other; both may be off.
        if (on)
            chk_OnOffSlideIn->setChecked(false);
    });
    connect(chk_OnOffSlideIn, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chk_SlideIn4StatusChange->setChecked(false);
    });

    auto* layout = new QVBoxLayout(page);
    for (QGroupBox* g : {gb_ChatDisplay, gb_ChatMessages, gb_SlideIn})
        layout->addWidget(g);
    layout->addStretch();
    return page;
}

void TfrmSettings::FillLists() {
    FDrivers.clear();
    // If listing throws, the list is emptied again so no partial result stays and the driver list
    // shows no rows.
    try {
        TVideoCap::ListDrivers(FDrivers);
    } catch (const std::exception&) {
        FDrivers.clear();
    }
    for (const std::string& d : FDrivers)
        lb_VideoDriver->addItem(Q(d));
    // The program's devices; the messenger's own are Qt's.
    TQtAudioDevices qt;
    // Qt's devices are used when the program has set up none; the local object only needs to live
    // while the names are read here.
    TAudioDevices* devices = TAudioDevices::Instance() ? TAudioDevices::Instance() : &qt;
    for (const std::string& n : devices->OutputNames())
        cb_SoundOut->addItem(QString::fromStdString(n));
    for (const std::string& n : devices->InputNames())
        cb_SoundIn->addItem(QString::fromStdString(n));
    // No device: the box says so instead of staying blank (and nothing is chosen).
    for (QComboBox* box : {cb_SoundOut, cb_SoundIn})
        if (box->count() == 0) {
            // The text is looked up under the box's own name with the None variant.
            box->setPlaceholderText(
                T(box->objectName().toLatin1().constData(), "No audio device found", "None"));
            box->setEnabled(false);
        }
    // One row per kSoundRows entry in order; row i is later read and written as Sounds[i].
    for (const TSoundRow& row : kSoundRows) {
        auto* item = new QTreeWidgetItem(lv_Sounds);
        item->setText(0, T("lv_Sounds", row.Caption, row.Key));
    }
}

// ---------------------------------------------------------------------------------------------
// Loading and writing

void TfrmSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows the program asks for reload the values; a spontaneous show from the window
    // system, such as restoring from minimized, keeps unsaved edits.
    if (!event->spontaneous())
        LoadFromSettings();
}

void TfrmSettings::closeEvent(QCloseEvent* event) {
    // The camera is given up whenever the dialog closes, saved or not.
    CloseCapture();
    QDialog::closeEvent(event);
}

void TfrmSettings::LoadFromSettings() {
    TfrmSelfVideo* self = TfrmSelfVideo::Instance();
    // Whether "My webcam" had a driver open at load time decides, in ShowForm, whether the test
    // picture opens and, in Save, whether that window is restarted.
    FSelfVideoWasOpen = self && self->IsDriverOpen();
    if (FSelfVideoWasOpen)
        CloseCapture();
    // The driver list and device counts let LoadSettingsForm fit stored choices to what exists
    // now. FLoaded keeps the state at load: Save compares the service fields with it and Form
    // copies its account flag.
    FLoaded = LoadSettingsForm(FSettings, FDrivers, cb_SoundOut->count(), cb_SoundIn->count(),
                               TCvServiceConfig::LoadDeployment());
    ShowForm(FLoaded);
}

void TfrmSettings::ShowForm(const TSettingsForm& f) {
    ed_CmdPort->setText(Q(f.CmdPort));
    ed_VideoPort->setText(Q(f.VideoPort));
    ed_FileSendPort->setText(Q(f.FileSendPort));
    ed_AudioPort->setText(Q(f.AudioPort));
    trackBar_CamCompression->setValue(f.CompressionSlider);
    ed_ProxySvrName->setText(Q(f.ProxyHost));
    ed_ProxySvrPort->setText(Q(f.ProxyPort));
    chk_ProxyAuth->setChecked(f.ProxyAuth);
    ed_ProxyUsername->setText(Q(f.ProxyUser));
    ed_ProxyUserPwd->setText(Q(f.ProxyPassword));
    chk_UseProxy->setChecked(f.UseProxy);
    // Called directly because setChecked raises toggled only on a change, so unchanged ticks would
    // leave the fields as they were.
    UpdateProxyControls();
    cb_InternetSpeed->setCurrentIndex(f.InternetSpeed);
    chk_Autostart->setChecked(f.Autostart);
    ed_ServiceHost->setText(Q(f.ServiceHost));
    ed_ServicePort->setText(Q(f.ServicePort));
    ed_ServiceWebBase->setText(Q(f.ServiceWebBase));
    {
        // Signals are held back so setting the row does not open the driver; whether it opens is
        // decided below.
        const QSignalBlocker quiet(lb_VideoDriver);
        lb_VideoDriver->setCurrentRow(f.DriverRow);
    }
    // Opens the test picture only when "My webcam" had no camera open at load; otherwise the
    // notice says it is in use.
    if (!FSelfVideoWasOpen)
        SelectDriver();
    else
        FVideo.OnTakenOver(FVideo);
    cb_SoundOut->setCurrentIndex(f.SoundOut);
    cb_SoundIn->setCurrentIndex(f.SoundIn);

    // These controls need an account: without one they are disabled, keep what they showed, and
    // the rest of the form is not loaded.
    for (QWidget* w : {static_cast<QWidget*>(gb_Profil), static_cast<QWidget*>(chk_ShowPyc),
                       static_cast<QWidget*>(gb_Sounds), static_cast<QWidget*>(gb_ChatDisplay),
                       static_cast<QWidget*>(gb_ChatMessages), static_cast<QWidget*>(gb_SlideIn)})
        w->setEnabled(f.HasAccount);
    if (!f.HasAccount)
        return;
    ed_Nickname->setText(Q(f.Nickname));
    cb_Geschlecht->setCurrentIndex(f.Gender);
    const std::pair<QLineEdit*, const std::string*> texts[] = {
        {ed_Firstname, &f.FirstName}, {ed_Lastname, &f.LastName}, {ed_Street, &f.Street},
        {ed_zipcode, &f.ZipCode},     {ed_City, &f.City},         {ed_Country, &f.Country},
        {ed_phone, &f.Phone},         {ed_Fax, &f.Fax},           {ed_MobilPhone, &f.MobilePhone}};
    for (const auto& [edit, text] : texts)
        edit->setText(Q(*text));
    // Day 0 or less shows the minimum date, which reads blank; day 36526 shows 01.01.2000.
    dtp_GebDatum->setDate(f.Birthday > 0 ? kDayZero.addDays(f.Birthday) : kDayZero);
    mem_Profil->setPlainText(Q(f.ProfileText));
    chk_ShowPyc->setChecked(f.ShowPyc);
    for (int i = 0; i < kSoundRowCount; ++i)
        lv_Sounds->topLevelItem(i)->setText(1, Q(f.Sounds[static_cast<size_t>(i)]));
    chk_UseSingleWindow->setChecked(f.UseSingleWindow);
    // Set opposite here as well, in case an unchanged tick raises no toggled.
    chk_UseMultiChatWindow->setChecked(!f.UseSingleWindow);
    chk_ShowNewMsgOnTop->setChecked(f.ShowNewMsgOnTop);
    chk_ShowMsgTime->setChecked(f.ShowMsgTime);
    chk_UseSlideIn->setChecked(f.UseSlideIn);
    chk_SlideIn4StatusChange->setChecked(f.SlideIn4StatusChange);
    // With both stored, every status change wins and the online/offline tick is cleared.
    chk_OnOffSlideIn->setChecked(f.OnOffSlideIn && !f.SlideIn4StatusChange);
    chk_UseSlide4Requests->setChecked(f.UseSlide4Requests);
    chk_SlideInOnNewMsg->setChecked(f.SlideInOnNewMsg);
    // Called directly for the same reason as UpdateProxyControls above.
    UpdateSlideInControls();
    FMyFont.Assign(&f.MyFont);
    FUserFont.Assign(&f.UserFont);
    FBackground.Assign(&f.Background);
    // setCurrentFont raises currentFontChanged, whose handler writes the family into the font; the
    // copy puts the stored font back as loaded.
    for (const auto& [box, font] :
         {std::pair{cb_MyChatFont, &FMyFont}, std::pair{cb_BuddyDefaultChatFont, &FUserFont}}) {
        const TChatFont keep = *font; // selecting the name would reset the rest
        box->setCurrentFont(QFont(Q(font->Name)));
        font->Assign(&keep);
    }
    ShowExample(lab_MyFontExample, FMyFont);
    ShowExample(lab_BuddyFontExample, FUserFont);
    // The dialog opens on the page stored with the settings.
    pc_Settings->setCurrentIndex(f.PageIndex);
}

TSettingsForm TfrmSettings::Form() const {
    // Every widget is read back, the account fields too even when they are disabled.
    TSettingsForm f;
    f.CmdPort = A(ed_CmdPort->text());
    f.VideoPort = A(ed_VideoPort->text());
    f.FileSendPort = A(ed_FileSendPort->text());
    f.AudioPort = A(ed_AudioPort->text());
    f.UseProxy = chk_UseProxy->isChecked();
    f.ProxyHost = A(ed_ProxySvrName->text());
    f.ProxyPort = A(ed_ProxySvrPort->text());
    f.ProxyAuth = chk_ProxyAuth->isChecked();
    f.ProxyUser = A(ed_ProxyUsername->text());
    f.ProxyPassword = A(ed_ProxyUserPwd->text());
    // A box with nothing chosen (-1) counts as item 0.
    f.InternetSpeed = std::max(0, cb_InternetSpeed->currentIndex());
    f.Autostart = chk_Autostart->isChecked();
    f.ServiceHost = A(ed_ServiceHost->text());
    f.ServicePort = A(ed_ServicePort->text());
    f.ServiceWebBase = A(ed_ServiceWebBase->text());
    // A row outside FDrivers, including -1 for none, is stored as -1 and the driver text stays
    // unset.
    f.DriverRow = lb_VideoDriver->currentRow();
    if (f.DriverRow >= 0 && f.DriverRow < static_cast<int>(FDrivers.size()))
        f.DriverText = FDrivers[static_cast<size_t>(f.DriverRow)];
    else
        f.DriverRow = -1;
    f.CompressionSlider = trackBar_CamCompression->value();
    // These stay -1 when a box is empty, as with no audio device.
    f.SoundOut = cb_SoundOut->currentIndex();
    f.SoundIn = cb_SoundIn->currentIndex();
    // Not editable here, so the value from loading is kept.
    f.HasAccount = FLoaded.HasAccount;
    f.Nickname = A(ed_Nickname->text());
    f.Gender = std::max(0, cb_Geschlecht->currentIndex());
    f.FirstName = A(ed_Firstname->text());
    f.LastName = A(ed_Lastname->text());
    f.Street = A(ed_Street->text());
    f.ZipCode = A(ed_zipcode->text());
    f.City = A(ed_City->text());
    f.Country = A(ed_Country->text());
    f.Phone = A(ed_phone->text());
    f.Fax = A(ed_Fax->text());
    f.MobilePhone = A(ed_MobilPhone->text());
    // A date after day zero becomes its day number (01.01.2000 gives 36526); the blank minimum
    // gives 0.
    f.Birthday =
        dtp_GebDatum->date() > kDayZero ? static_cast<int32_t>(kDayZero.daysTo(dtp_GebDatum->date())) : 0;
    f.ProfileText = A(mem_Profil->toPlainText());
    f.ShowPyc = chk_ShowPyc->isChecked();
    for (int i = 0; i < kSoundRowCount; ++i)
        f.Sounds[static_cast<size_t>(i)] = A(lv_Sounds->topLevelItem(i)->text(1));
    f.UseSingleWindow = chk_UseSingleWindow->isChecked();
    f.ShowNewMsgOnTop = chk_ShowNewMsgOnTop->isChecked();
    f.ShowMsgTime = chk_ShowMsgTime->isChecked();
    f.UseSlideIn = chk_UseSlideIn->isChecked();
    f.SlideIn4StatusChange = chk_SlideIn4StatusChange->isChecked();
    f.OnOffSlideIn = chk_OnOffSlideIn->isChecked();
    f.UseSlide4Requests = chk_UseSlide4Requests->isChecked();
    f.SlideInOnNewMsg = chk_SlideInOnNewMsg->isChecked();
    f.MyFont.Assign(&FMyFont);
    f.UserFont.Assign(&FUserFont);
    f.Background.Assign(&FBackground);
    // Stored so the next opening starts on this page.
    f.PageIndex = pc_Settings->currentIndex();
    return f;
}

bool TfrmSettings::Save() {
    const TSettingsForm f = Form();
    // Only a change of host, port or web address leads to the check and to rewriting the
    // deployment file.
    const bool serviceChanged = f.ServiceHost != FLoaded.ServiceHost ||
                                f.ServicePort != FLoaded.ServicePort ||
                                f.ServiceWebBase != FLoaded.ServiceWebBase;
    if (serviceChanged) {
        // A refused entry shows its message, switches to the Network page, focuses the host box
        // and writes nothing, leaving the dialog open.
        if (const TServiceCheck check = CheckServiceFields(f); !check.Ok()) {
            ShowChatInformation(this, Msg(check.Key, check.Text));
            pc_Settings->setCurrentIndex(tsNetwork);
            ed_ServiceHost->setFocus();
            return false;
        }
    }
    // The test capture is closed before anything is written and before "My webcam" is restarted
    // below.
    CloseCapture();
    WriteSettingsForm(f, FSettings);
    FSettings.Save();
    if (serviceChanged) {
        // The deployment file is read whole, and the text ServiceConfText builds from that content
        // and the form replaces it through WriteFileAtomic.
        const std::string path = TCvServiceConfig::DeploymentFilePath();
        std::string current;
        ReadWholeFile(path, current);
        WriteFileAtomic(path, ServiceConfText(current, f));
    }
    // A running "My webcam" goes on with the driver and quality chosen here.
    if (TfrmSelfVideo* self = TfrmSelfVideo::Instance(); self && FSelfVideoWasOpen) {
        // Uses the driver and quality just saved, with the window's own port.
        const TCommonSettings& c = FSettings.Common();
        self->SetSettings(c.VideoDriverIndex, c.VideoCompression, self->Host().Port());
        self->StartTransmission();
    }
    // The host is told after everything is written; accept then closes the dialog.
    if (FHost.Saved)
        FHost.Saved();
    accept();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Control rules

void TfrmSettings::UpdateProxyControls() {
    const bool proxy = chk_UseProxy->isChecked();
    // The user and password fields need both ticks; without a proxy the whole group is disabled as
    // well.
    const bool auth = proxy && chk_ProxyAuth->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(lab_ProxySvrName), static_cast<QWidget*>(ed_ProxySvrName),
                       static_cast<QWidget*>(lab_ProxySvrPort), static_cast<QWidget*>(ed_ProxySvrPort),
                       static_cast<QWidget*>(chk_ProxyAuth)})
        w->setEnabled(proxy);
    gb_ProxyServer->setEnabled(proxy);
    for (QWidget* w : {static_cast<QWidget*>(lab_ProxyUsername), static_cast<QWidget*>(ed_ProxyUsername),
                       static_cast<QWidget*>(lab_ProxyUserPwd), static_cast<QWidget*>(ed_ProxyUserPwd)})
        w->setEnabled(auth);
}

void TfrmSettings::UpdateSlideInControls() {
    // Only enabling changes; the ticks stay as they are.
    const bool on = chk_UseSlideIn->isChecked();
    for (QCheckBox* c :
         {chk_SlideIn4StatusChange, chk_OnOffSlideIn, chk_UseSlide4Requests, chk_SlideInOnNewMsg})
        c->setEnabled(on);
}

void TfrmSettings::CloseCapture() {
    // Calling it with nothing open does nothing.
    if (FVideo.DriverOpen())
        FVideo.SetDriverOpen(false);
}

void TfrmSettings::SelectDriver() {
    // Starts from a closed capture with both buttons off and no error text, so each outcome below
    // turns on only what applies. A row outside the list, such as -1 with nothing selected, stops
    // here.
    const int row = lb_VideoDriver->currentRow();
    lab_CamErrMsg->clear();
    cmd_VideoSource->setEnabled(false);
    cmd_VideoFormat->setEnabled(false);
    CloseCapture();
    if (row < 0 || row >= static_cast<int>(FDrivers.size()))
        return;
    // "My webcam" keeps its camera: the test picture waits until that window lets go of it.
    TfrmSelfVideo* self = TfrmSelfVideo::Instance();
    // DriverIndexOfRow maps the row and its text to the capture's driver index, the value compared
    // with the driver "My webcam" uses.
    const int driver = DriverIndexOfRow(row, FDrivers[static_cast<size_t>(row)]);
    if (self && self->IsDriverOpen() && self->Host().Video().DriverIndex() == driver) {
        FVideo.OnTakenOver(FVideo);
        return;
    }
    // Driver index, preview, then open, in that order; once open, each button follows whether the
    // driver offers its dialog. Any exception shows the open error and leaves both buttons off.
    try {
        FVideo.SetDriverIndex(driver);
        FVideo.SetVideoPreview(true);
        FVideo.SetDriverOpen(true);
        const TCapDriverCaps caps = FVideo.Capabilities();
        cmd_VideoSource->setEnabled(caps.HasDlgVideoSource);
        cmd_VideoFormat->setEnabled(caps.HasDlgVideoFormat);
    } catch (const std::exception&) {
        lab_CamErrMsg->setText(Msg("SETTINGS_DRIVER_OPEN_ERROR",
                                   "Error while open video device, [$CRLF]probably "
                                   "video device unplugged or already in use by an "
                                   "other program!"));
    }
}

void TfrmSettings::ShowDriverDialog(bool format) {
    // A driver row must be selected first, otherwise a notice appears and focus goes to the list;
    // format picks the format dialog, otherwise the source dialog.
    if (lb_VideoDriver->currentRow() < 0) {
        ShowChatInformation(this,
                            Msg("SETTINGS_SELECT_CAM_DRIVER_FIRST", "Please select a video device first"));
        lb_VideoDriver->setFocus();
        return;
    }
    if (format)
        ShowVideoFormatDialog(FVideo, this);
    else
        ShowVideoSourceDialog(FVideo, this);
}

void TfrmSettings::ChooseFont(bool mine) {
    // The dialog starts from the example label's font. The chosen family, style and size replace
    // the target's while its colour is kept, and the target is saved around setting the box so the
    // box's change handler cannot alter it.
    TChatFont& target = mine ? FMyFont : FUserFont;
    QLabel* example = mine ? lab_MyFontExample : lab_BuddyFontExample;
    QFont font = example->font();
    if (!AskFont || !AskFont(font))
        return;
    const TColor color = target.Color;
    AssignFromFont(target, font);
    target.Color = color;
    QFontComboBox* box = mine ? cb_MyChatFont : cb_BuddyDefaultChatFont;
    const TChatFont keep = target;
    box->setCurrentFont(font);
    target.Assign(&keep);
    ShowExample(example, target);
}

void TfrmSettings::ChooseColor(bool mine) {
    // Only the colour changes; a cancelled dialog leaves the font as it was.
    TChatFont& target = mine ? FMyFont : FUserFont;
    QColor color = ToQColor(target.Color);
    if (!AskColor || !AskColor(color))
        return;
    target.Color = FromQColor(color);
    ShowExample(mine ? lab_MyFontExample : lab_BuddyFontExample, target);
}

// ---------------------------------------------------------------------------------------------
// Sounds

int TfrmSettings::SelectedSoundRow() {
    // The current item counts only while it is also selected; otherwise the result is -1.
    QTreeWidgetItem* item = lv_Sounds->currentItem();
    return item && item->isSelected() ? lv_Sounds->indexOfTopLevelItem(item) : -1;
}

// True when a row is selected; otherwise shows the message ident, with def as default, focuses the
// list and returns false.
bool TfrmSettings::RequireSoundRow(const char* ident, const char* def) {
    if (SelectedSoundRow() >= 0)
        return true;
    ShowChatInformation(this, Msg(ident, def));
    lv_Sounds->setFocus();
    return false;
}

void TfrmSettings::SearchSound() {
    if (!RequireSoundRow("SETTINGS_SELECT_SOUND_FIRST",
                         "Before you choose a soundfile, please select an event!"))
        return;
    QTreeWidgetItem* item = lv_Sounds->topLevelItem(SelectedSoundRow());
    // Starts in the folder of the row's current file; an empty path or a folder that no longer
    // exists falls back to the user's music folder, then the home folder.
    QString folder = QFileInfo(item->text(1)).absolutePath();
    if (item->text(1).trimmed().isEmpty() || !QDir(folder).exists()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
    }
    const QString chosen = AskSoundFile ? AskSoundFile(folder) : QString();
    // A cancelled search returns empty and keeps the old path.
    if (!chosen.isEmpty())
        item->setText(1, chosen);
}

void TfrmSettings::PlaySound() {
    if (!RequireSoundRow("SETTINGS_SELECT_EVENT_FIRST", "Please select an event!"))
        return;
    QTreeWidgetItem* item = lv_Sounds->topLevelItem(SelectedSoundRow());
    // With no file, [$NAME] in the question becomes the event's caption, and only Yes goes on to
    // choose a file; nothing plays either way.
    if (item->text(1).trimmed().isEmpty()) {
        const QString text =
            Msg("SETTINGS_NO_SOUND_SELECTED_TO_PLAY",
                "Event: [$NAME][$CRLF]has no soundfile.[$CRLF]So you can't listen, [$CRLF]wanna "
                "select a soundfile now ?")
                .replace(QStringLiteral("[$NAME]"), item->text(0));
        if (AskQuestion && AskQuestion(text) == QMessageBox::Yes)
            SearchSound();
        return;
    }
    // The trimmed path is played through the host's routine when one is set.
    if (FHost.PlaySound)
        FHost.PlaySound(A(item->text(1).trimmed()));
}

void TfrmSettings::DeleteSound() {
    // With no selected row nothing happens, not even a notice; on Yes the row's path is cleared,
    // No and Cancel keep it.
    const int row = SelectedSoundRow();
    if (row < 0)
        return;
    if (AskQuestion && AskQuestion(Msg("SETTINGS_REMOVE_SOUND", "Are you sure to delete this soundfile ?")) ==
                           QMessageBox::Yes)
        lv_Sounds->topLevelItem(row)->setText(1, QString());
}
