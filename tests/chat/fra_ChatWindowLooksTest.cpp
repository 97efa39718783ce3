// The chat frame's settings buttons (fonts, colours, background) on the merged contact and the
// transcript, and smileys going into the message box from the strip and the palette.
#include "chat/f_MultiChat.h"
#include "chat/f_SelectChatBG.h"
#include "chat/f_Smilies.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatTexts.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "chat/uSmileyStrip.h"
#include "chat/uSmilies.h"
#include "net/KZXml.h"
#include "platform/FileUtil.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

constexpr int32_t kAccount = 4711;

class TLooksHost : public TChatHost {
public:
    TCvClient Cv;
    TBuddyListExtended Store;
    TAccount Acc;
    TKZXML Saved; // what the last save wrote
    int Saves = 0;
    std::unique_ptr<TSmileSaveAccess> Palette;

    TCvClient& Client() override { return Cv; }
    TAccount* Account() override { return &Acc; }
    TExtContact* FindContact(std::string_view key, TExtNetworkType network) override {
        return Store.Contacts().Find(key, network);
    }
    void ShowMessage(int, const WideString&) override {}
    void ShowMessageOver(QWidget* chatWindow, int, const WideString&) override {
        NoticesOver.push_back(chatWindow);
    }
    std::vector<QWidget*> NoticesOver; // the window each notice of the chat was shown over
    QWidget* Main = nullptr;
    QWidget* MainWindow() override { return Main; }
    std::string History;
    std::string HistoryFolder() override { return History; }
    void SaveBuddyStore() override {
        ++Saves;
        Store.WriteToDocument(Saved);
    }
    TSmileSaveAccess* SmileyPalette() override { return Palette.get(); }
};

// Temporary smiley and background folders with the project's own smiley pictures.
struct TPictureFolders {
    TPictureFolders() {
        char tmpl[] = "/tmp/cvlooks.XXXXXX";
        Root = std::string(mkdtemp(tmpl)) + "/";
        ForceDirectories(Root + "Backgrounds/");
        SetSmileyFolder(Root);
        SetBackgroundFolder(Root + "Backgrounds/");
        for (const auto& entry :
             std::filesystem::directory_iterator(COLVANE_SOURCE_DIR "/server/content/smilies"))
            std::filesystem::copy(entry.path(), Root + entry.path().filename().string());
        WriteFileAtomic(Root + "Backgrounds/waves.jpg", "picture");
    }
    ~TPictureFolders() {
        SetSmileyFolder("");
        SetBackgroundFolder("");
        std::filesystem::remove_all(Root);
    }
    std::string Root;
};

class ChatFrameLooksTest : public ::testing::Test {
protected:
    TPictureFolders Folders;
    TLooksHost Host;
    TExtContact* Bob = nullptr;
    std::unique_ptr<TfraChatWindow> Frame;

    void SetUp() override {
        TKZXML empty;
        Host.Store.LoadFromDocument(empty, kAccount);
        Bob = Host.Store.Contacts().Add(std::make_unique<TExtContact>(TExtNetworkType(1), "100002"));
        Bob->DisplayName = u"Bob";
        TExtContactGroup* friends = Host.Store.Groups().Add(std::make_unique<TExtContactGroup>());
        friends->GroupNumber = 1;
        friends->Name = "Friends";
        Bob->InGroup = true;
        Bob->GroupNumber = 1;
        Host.History = Folders.Root + "History/";
        Frame = std::make_unique<TfraChatWindow>(Host);
        Frame->SetPartner(Bob);
        Frame->ApplyLanguage();
        Frame->ApplyPartnerHints();
        Frame->SetupForPartner();
        Frame->ApplyAppearance();
    }

    // The contact as a store read back from what was saved finds it.
    const TExtContact* SavedBob() {
        Reloaded.LoadFromDocument(Host.Saved, kAccount);
        return Reloaded.Contacts().Find("100002", 1);
    }
    std::string Head() const { return Frame->Writer().BuildHead(); }

    TBuddyListExtended Reloaded;
};

TEST_F(ChatFrameLooksTest, ChoosingABackgroundSavesItForTheContactAndTheTranscriptShowsIt) {
    ASSERT_TRUE(Frame->sb_SelectBG->isEnabled());
    TChatBackground offered;
    Frame->AskBackground = [&](TfrmSelectChatBG& dialog, const TChatBackground& start) {
        offered.Assign(&start);
        dialog.Preset(start);
        dialog.SelectPicture(1); // waves.jpg
        dialog.ChooseColor(13);  // Blue
        dialog.cmd_Save->click();
        return dialog.Saved();
    };
    Frame->sb_SelectBG->click();
    EXPECT_EQ(offered.Color, Host.Acc.Background.Color)
        << "a contact without its own starts from the default";
    ASSERT_NE(Bob->Background, nullptr);
    EXPECT_EQ(Bob->Background->Color, clBlue);
    EXPECT_EQ(Bob->Background->ImageFile, Folders.Root + "Backgrounds/waves.jpg");
    EXPECT_EQ(Host.Saves, 1);
    const TExtContact* saved = SavedBob();
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->Background, nullptr) << "the store keeps the contact's background";
    EXPECT_EQ(saved->Background->ImageFile, Bob->Background->ImageFile);
    EXPECT_NE(Head().find("background-color: #0000FF"), std::string::npos) << Head();
    EXPECT_NE(Head().find("background-image: url("), std::string::npos) << Head();

    // The next choice starts from the contact's own; cancelling changes nothing.
    Frame->AskBackground = [&](TfrmSelectChatBG&, const TChatBackground& start) {
        offered.Assign(&start);
        return false;
    };
    Frame->sb_SelectBG->click();
    EXPECT_EQ(offered.Color, clBlue);
    EXPECT_EQ(Host.Saves, 1);
}

TEST_F(ChatFrameLooksTest, FontsAndColoursPerContactOnlyWhenConfirmed) {
    Frame->AskFont = [](QFont&) { return false; };
    Frame->AskColor = [](QColor&) { return false; };
    Frame->sb_SelectMyFont->click();
    Frame->sb_SelectUserChatColor->click();
    EXPECT_EQ(Bob->OwnFont, nullptr) << "a cancelled dialog makes no own font";
    EXPECT_EQ(Bob->UserFont, nullptr);
    EXPECT_EQ(Host.Saves, 0);

    Frame->AskFont = [](QFont& font) {
        font.setFamily(QStringLiteral("Courier New"));
        font.setPointSize(17);
        return true;
    };
    Frame->sb_SelectMyFont->click();
    ASSERT_NE(Bob->OwnFont, nullptr);
    EXPECT_EQ(Bob->OwnFont->Name, "Courier New");
    EXPECT_EQ(Bob->OwnFont->Size, 17);
    EXPECT_EQ(Bob->UserFont, nullptr);
    EXPECT_EQ(Frame->Writer().MyFont().Name, "Courier New");
    EXPECT_NE(Head().find("Courier New"), std::string::npos) << Head();

    // Only a colour for the partner's text: an own font like the account's, in that colour.
    Frame->AskColor = [](QColor& color) {
        color = QColor(0x12, 0x34, 0x56);
        return true;
    };
    Frame->sb_SelectUserChatColor->click();
    ASSERT_NE(Bob->UserFont, nullptr);
    EXPECT_EQ(Bob->UserFont->Name, Host.Acc.UserFont.Name);
    EXPECT_EQ(Bob->UserFont->Color, TColor(0x563412));
    EXPECT_NE(Head().find("#123456"), std::string::npos) << Head();
    EXPECT_EQ(Host.Saves, 2);
    const TExtContact* saved = SavedBob();
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->OwnFont && saved->UserFont);
    EXPECT_EQ(saved->OwnFont->Name, "Courier New");
    EXPECT_EQ(saved->UserFont->Color, TColor(0x563412));
}

TEST_F(ChatFrameLooksTest, SmileysGoInAtTheCaretFromStripAndPalette) {
    QPlainTextEdit* box = Frame->mem_Msg;
    box->setPlainText(QStringLiteral("ab"));
    QTextCursor caret = box->textCursor();
    caret.setPosition(1);
    box->setTextCursor(caret);

    // The strip under the message box: the Colvane strip places, each inserting its code. Its
    // pictures are read when it is first shown.
    EXPECT_TRUE(Frame->pan_Smilie->findChildren<TSmileyStripPicture*>().isEmpty());
    Frame->pan_Smilie->show();
    const auto strip = Frame->pan_Smilie->findChildren<TSmileyStripPicture*>();
    ASSERT_EQ(strip.size(), 18);
    QTest::mouseClick(strip.front(), Qt::LeftButton);
    EXPECT_EQ(box->toPlainText(),
              QStringLiteral("a") + QString::fromStdString(strip.front()->Code()) + QStringLiteral("b"));
    EXPECT_TRUE(Frame->cmd_Send->isEnabled());
    // However narrow the chat, the "More smilies" button shows beside the pictures, never on them.
    Frame->resize(300, 400);
    Frame->show();
    QApplication::processEvents();
    const QRect more = Frame->sb_AddSmilie->geometry();
    for (const TSmileyStripPicture* picture : strip)
        EXPECT_FALSE(picture->geometry().intersects(more)) << picture->Code();
    EXPECT_TRUE(Frame->pan_Smilie->rect().contains(more));
    // In a chat of the windows' least width no picture is cut at the strip's end: those that do not
    // fit wait in the menu of its "more" button.
    Frame->resize(565, 400);
    QApplication::processEvents();
    const auto* overflow = Frame->pan_Smilie->findChild<QToolButton*>(QStringLiteral("SmileyStripMore"));
    ASSERT_NE(overflow, nullptr);
    int shown = 0;
    for (const TSmileyStripPicture* picture : strip)
        if (!picture->isHidden()) {
            ++shown;
            EXPECT_TRUE(Frame->pan_Smilie->rect().contains(picture->geometry())) << picture->Code();
        }
    EXPECT_EQ(shown + (overflow->isHidden() ? 0 : overflow->findChild<QMenu*>()->actions().size()),
              strip.size());

    // "More smilies": the program's palette serves this chat; a chosen code replaces a selection.
    Host.Palette = std::make_unique<TSmileSaveAccess>();
    box->setPlainText(QStringLiteral("x selected y"));
    caret = box->textCursor();
    caret.setPosition(2);
    caret.setPosition(10, QTextCursor::KeepAnchor);
    box->setTextCursor(caret);
    Frame->sb_AddSmilie->click();
    ASSERT_NE(Host.Palette->Palette(), nullptr);
    EXPECT_EQ(Host.Palette->TargetFrame(), static_cast<TSmileyTarget*>(Frame.get()));
    EXPECT_TRUE(Frame->sb_AddSmilie->isEnabled());
    Host.Palette->Palette()->WebSmilie->OnLinkClick(QStringLiteral(":autsch:"));
    EXPECT_EQ(box->toPlainText(), QStringLiteral("x :autsch: y"));

    // A chat that goes away is no target any more.
    Frame.reset();
    EXPECT_EQ(Host.Palette->TargetFrame(), nullptr);
    Host.Palette->InsertIntoTarget(":-)");
    Host.Palette->ClosePalette();
}

// The chat's notices (and the history's "not found") show over the chat's window, not over the
// main window that owns the history viewers.
TEST_F(ChatFrameLooksTest, NoticesShowOverTheChatsWindow) {
    QWidget main;
    Host.Main = &main;
    std::vector<QWidget*> informed;
    ChatTexts().Information = [&](QWidget* parent, const QString&) { informed.push_back(parent); };
    Frame->sb_ShowHistory->click(); // no history file yet
    ChatTexts().Information = nullptr;
    EXPECT_EQ(informed, std::vector<QWidget*>{Frame->window()});
    Frame->Act_Help->trigger(); // the browser cannot be opened here
    EXPECT_EQ(Host.NoticesOver, std::vector<QWidget*>{Frame->window()});
}

// A received text shows the codes of the partner's network as pictures; the codes of the other
// networks (":-)" is an ICQ and MSN code) stay text on a Colvane chat.
TEST_F(ChatFrameLooksTest, ReceivedSmileyCodesOfThePartnersNetworkArePictures) {
    Frame->ShowIncomingMessage("Hi Alice :-) :SMILE:", "");
    const std::string document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("Hi Alice :-) " + SmileyPictureMarkup(SmileyFolder(), "smile.gif")),
              std::string::npos)
        << document;
}

// Denying the partner's webcam request and rejecting the partner's invitation are told apart.
TEST_F(ChatFrameLooksTest, OwnAnswersToWebcamRequestAndInvitationReadDifferently) {
    Frame->Act_DenyCamRequest->setEnabled(true);
    Frame->Act_DenyCamRequest->trigger();
    Frame->Act_RejectCamInvite->setEnabled(true);
    Frame->Act_RejectCamInvite->trigger();
    const std::string document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("You denied webcam request of Bob."), std::string::npos) << document;
    EXPECT_NE(document.find("You rejected the webcam invitation of Bob."), std::string::npos) << document;
}

// The frame with an own background, an own font and the smiley strip shown:
// COLVANE_SCREENSHOTS=folder writes it there.
TEST_F(ChatFrameLooksTest, Screenshot) {
    const char* out = std::getenv("COLVANE_SCREENSHOTS");
    if (!out)
        GTEST_SKIP() << "set COLVANE_SCREENSHOTS to a folder";
    std::filesystem::copy(COLVANE_SOURCE_DIR "/server/content/backgrounds/flower.jpg",
                          Folders.Root + "Backgrounds/flower.jpg");
    Frame->AskBackground = [](TfrmSelectChatBG& dialog, const TChatBackground& start) {
        dialog.Preset(start);
        for (int i = 0; i < dialog.lv_BgImages->topLevelItemCount(); ++i)
            if (dialog.lv_BgImages->topLevelItem(i)->text(0) == QStringLiteral("flower.jpg"))
                dialog.SelectPicture(i);
        dialog.ChooseColor(18); // SkyBlue
        dialog.cmd_Save->click();
        return dialog.Saved();
    };
    Frame->AskFont = [](QFont& font) {
        font.setFamily(QStringLiteral("DejaVu Serif"));
        font.setPointSize(12);
        font.setItalic(true);
        return true;
    };
    Frame->sb_SelectBG->click();
    Frame->sb_SelectMyFont->click();
    Frame->Writer().AddMessage(TChatWritter::mkOwn, "Hello Bob :-) the new background", Bob);
    Frame->Writer().AddMessage(TChatWritter::mkPartner, "Looks good ;-)", Bob);
    Frame->sb_ShowSmilies->click();
    Frame->InsertSmileyCode(std::string(":smile:"));
    Frame->resize(640, 480);
    Frame->show();
    QTest::qWait(300);
    EXPECT_TRUE(
        Frame->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/chat-frame-appearance.png")));
}

} // namespace

namespace {

// The tabbed window: a closed tab left of the active one leaves another tab's unread mark alone.
TEST(ChatTabs, ClosingATabLeftOfTheActiveOneKeepsTheUnreadMarkOfAnother) {
    TPictureFolders folders;
    TLooksHost host;
    TKZXML empty;
    host.Store.LoadFromDocument(empty, kAccount);
    host.Acc.UseSingleWindow = false;
    std::vector<TExtContact*> partners;
    for (const char* key : {"100002", "100003", "100004"}) {
        partners.push_back(host.Store.Contacts().Add(std::make_unique<TExtContact>(TExtNetworkType(1), key)));
        partners.back()->DisplayName = Utf8ToWide(key);
    }
    TChatWindows windows(host);
    windows.ListImage = [](int index) {
        QPixmap picture(4, 4);
        picture.fill(index == TfrmMultiChat::NewMessageImage ? Qt::red : Qt::green);
        return QIcon(picture);
    };
    for (TExtContact* partner : partners)
        windows.OpenChat(*partner, true);
    TfrmMultiChat* multi = windows.MultiChat();
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->pc_Frames->count(), 3);
    const auto marked = [&](const TfraChatWindow* frame) {
        const int index = multi->TabIndexOf(frame);
        return multi->pc_Frames->tabIcon(index).pixmap(4, 4).toImage().pixelColor(1, 1) == QColor(Qt::red);
    };
    // The middle tab is read, the last one has news; the first one closes.
    multi->pc_Frames->setCurrentIndex(1);
    TfraChatWindow* news = multi->FrameAt(2);
    multi->MarkNewMessage(news);
    ASSERT_TRUE(marked(news));
    multi->FreeFromMultiChat(multi->FrameAt(0));
    ASSERT_EQ(multi->pc_Frames->count(), 2);
    EXPECT_TRUE(marked(news));
    windows.CloseAll();
}

} // namespace
