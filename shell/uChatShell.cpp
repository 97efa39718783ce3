#include "shell/uChatShell.h"

#include "chat/f_Smilies.h"
#include "chat/uChatEvents.h"
#include "chat/uChatWindows.h"
#include "media/f_SelfVideo.h"
#include "media/f_ShowUserCam.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"
#include "settings/uSettings.h"
#include "shell/f_Main.h"
#include "shell/uBuddyCommands.h"
#include "shell/uBuddyList.h"
#include "shell/uBuddyTree.h"
#include "shell/uDesktop.h"
#include "shell/uImageList.h"
#include "shell/uMultilanguage.h"
#include "shell/uNetworkEvents.h"
#include "shell/uQtText.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QString>

TChatShell::TChatShell(TfrmMain& main)
    : FMain(main), FWindows(std::make_unique<TChatWindows>(*this)),
      FEvents(std::make_unique<TChatEvents>(*this, FWindows->List())) {
    FWindows->ListImage = [](int index) { return TvImage(index); };
    FWindows->List().OnDebug = [](const std::string& line) { qDebug("%s", line.c_str()); };
    FEvents->OnDebug = [](const std::string& line) { qDebug("%s", line.c_str()); };
    FEvents->OpenChat = [this](TExtContact& contact, bool activate) {
        FWindows->OpenChat(contact, activate);
    };
}

TChatShell::~TChatShell() {
    CloseAll();
}

void TChatShell::CloseAll() {
    FWindows->CloseAll();
    if (FSmileys)
        FSmileys->ClosePalette();
    // The webcam windows go too: they speak through the client, which the log-off empties and
    // the shutdown frees before the main window's children.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmShowUserCam*>(w) || qobject_cast<TfrmSelfVideo*>(w))
            delete w;
}

TSmileSaveAccess* TChatShell::SmileyPalette() {
    if (!FSmileys)
        FSmileys = std::make_unique<TSmileSaveAccess>(&FMain);
    return FSmileys.get();
}

void TChatShell::Connect() {
    FEvents->Connect(FMain.CvClient());
    TBuddyList& list = FMain.BuddyList();
    list.Commands().OnOpenChat = [this](TExtContact& contact, bool activate) {
        FWindows->OpenChat(contact, activate);
    };
    list.Events().OnContactStatusChanged = [this](const std::string& key, uint8_t type, int changeKind) {
        TExtContact* contact = FindContact(key, type);
        if (!contact)
            return;
        WideString text;
        if (type == 1) {
            TCvContact* c = Client().FindContactByID(StrToIntDef(key, 0));
            if (!c || !FEvents->StatusText(*c, text))
                return; // an invisible contact raises no notice
        }
        FEvents->StatusChanged(*contact, changeKind, text);
    };
    const auto item = [this](const char* name, std::function<void()> run) {
        if (auto* a = FMain.findChild<QAction*>(QString::fromLatin1(name))) {
            a->setEnabled(true);
            QObject::connect(a, &QAction::triggered, &FMain, std::move(run));
        }
    };
    item("mnuSimulateMsg", [this] { FEvents->SimulateMessage(); });
    item("mnuSimulateTyping", [this] { FEvents->SimulateTyping(true); });
    item("mnuSimulateStopTyping", [this] { FEvents->SimulateTyping(false); });
}

TCvClient& TChatShell::Client() {
    return FMain.CvClient();
}

TAccount* TChatShell::Account() {
    return FMain.CurrentAccount();
}

TExtContact* TChatShell::FindContact(std::string_view key, TExtNetworkType network) {
    return FMain.BuddyStore().Contacts().Find(key, network);
}

std::string TChatShell::MessageText(std::string_view ident, std::string_view def) {
    return FMain.Language().MessageText(ident, def);
}

std::string TChatShell::ControlText(std::string_view form, std::string_view control, std::string_view def,
                                    std::string_view key) {
    return FMain.Language().ControlText(form, control, def, key);
}

void TChatShell::PlaySound(const std::string& fileName) {
    FMain.PlaySoundFile(fileName);
}

void TChatShell::ShowMessage(int kind, const WideString& text) {
    FMain.ShowMessage(kind, QString::fromStdU16String(text));
}

bool TChatShell::OpenAddress(const std::string& address) {
    return OpenWebAddress(QString::fromStdString(address));
}

int TChatShell::StatusImageIndex(const TExtContact& contact) {
    if (contact.NetworkType != 1)
        return 3;
    const TAccount* a = Account();
    return CvContactImage(Client().FindContactByID(StrToIntDef(contact.Key, 0)), a ? a->ID() : 0);
}

void TChatShell::SaveBuddyStore() {
    FMain.BuddyStore().Save();
}

std::string TChatShell::HistoryFolder() {
    return FMain.HistoryFolder();
}

TChatCamSettings TChatShell::CamSettings() {
    const TCommonSettings& c = FMain.Settings().Common();
    TChatCamSettings cam;
    cam.DriverIndex = c.VideoDriverIndex;
    cam.Compression = c.VideoCompression;
    cam.Port = c.VideoPort > 0 && c.VideoPort <= 65535 ? static_cast<uint16_t>(c.VideoPort) : 0;
    cam.SpeedFactor = c.SpeedFactor;
    return cam;
}

QWidget* TChatShell::CamWindowOwner() {
    return &FMain;
}
