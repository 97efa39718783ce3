// The chat frame's settings buttons (fonts, colours, background) on the merged contact and the
// transcript, and smileys going into the message box from the strip and the palette.
#include "chat/f_MultiChat.h"
#include "chat/f_SelectChatBG.h"
#include "chat/f_Smilies.h"
#include "chat/fra_ChatWindow.h"
#include "chat/uChatBrowser.h"
#include "chat/uChatTexts.h"
#include "chat/uChatWindows.h"
#include "chat/uChatWritter.h"
#include "chat/uSmileyStrip.h"
#include "chat/uSmilies.h"
#include "net/KZXml.h"
#include "platform/FileUtil.h"
#include "settings/uAccounts.h"
#include "settings/uBuddyListExtended.h"
#include "support/TempFolder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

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
    std::map<std::string, std::string> Texts; // language entries that differ from the defaults
    std::string MessageText(std::string_view ident, std::string_view def) override {
        const auto it = Texts.find(std::string(ident));
        return it != Texts.end() ? it->second : std::string(def);
    }
    std::vector<std::string> Read; // the partners whose chats were read
    void ChatRead(const TExtContact& partner) override { Read.push_back(partner.Key); }
};

// Temporary smiley and background folders with the project's own smiley pictures.
struct TPictureFolders {
    TPictureFolders() {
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
    }
    TTempFolder Folder{"looks"};
    const std::string Root = Folder.Path();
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
        Host.History = Folders.Root + "History/"; // not there: no history file can be opened
        Frame = NewFrame();
    }

    // Bob's chat, set up as the registry does it.
    std::unique_ptr<TfraChatWindow> NewFrame() {
        auto frame = std::make_unique<TfraChatWindow>(Host);
        frame->SetPartner(Bob);
        frame->ApplyLanguage();
        frame->ApplyPartnerHints();
        frame->SetupForPartner();
        frame->ApplyAppearance();
        return frame;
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

// A received text shows the codes of the partner's network as pictures: on a Colvane chat the
// named codes and the common text smileys; codes of the other networks ("(Y)") stay text.
TEST_F(ChatFrameLooksTest, ReceivedSmileyCodesOfThePartnersNetworkArePictures) {
    Frame->ShowIncomingMessage("Hi Alice :-) :SMILE: (Y)", "");
    const std::string smile = SmileyPictureMarkup(SmileyFolder(), "smile.gif");
    const std::string document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("Hi Alice " + smile + " " + smile + " (Y)"), std::string::npos) << document;
}

// Sending that fails leaves the text in the box (and out of the transcript and the history);
// Shift+Return breaks the line inside the one message instead of sending.
TEST_F(ChatFrameLooksTest, AMessageThatCannotBeSentStaysInTheBox) {
    ForceDirectories(Host.History);
    const std::unique_ptr<TfraChatWindow> frame = NewFrame();
    ASSERT_TRUE(frame->Writer().HistoryOpen());
    frame->show();
    frame->mem_Msg->setFocus();
    QTest::keyClicks(frame->mem_Msg, QStringLiteral("first line"));
    QTest::keyClick(frame->mem_Msg, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(frame->mem_Msg, QStringLiteral("second line"));
    EXPECT_EQ(frame->mem_Msg->toPlainText(), QStringLiteral("first line\nsecond line"));
    const size_t blocks = frame->Writer().Document().size();
    EXPECT_EQ(blocks, 1u) << "nothing sent by Shift+Return";
    QTest::keyClick(frame->mem_Msg, Qt::Key_Return); // nobody to send to: the client knows no Bob
    EXPECT_EQ(frame->mem_Msg->toPlainText(), QStringLiteral("first line\nsecond line"));
    EXPECT_TRUE(frame->cmd_Send->isEnabled()) << "ready to try again";
    const std::vector<std::string> doc = frame->Writer().Document();
    ASSERT_EQ(doc.size(), blocks + 1);
    EXPECT_NE(doc.back().find("The message could not be sent to Bob."), std::string::npos) << doc.back();
    std::string history;
    ReadWholeFile(frame->Writer().HistoryFileName(), history);
    EXPECT_EQ(history, "");
}

// The history switch beside the History button: on for Bob (new to the store), saved with the store
// when changed; a file that cannot be opened is told in the chat.
TEST_F(ChatFrameLooksTest, TheHistorySwitchShowsInTheChatAndAFileThatCannotBeOpenedIsTold) {
    EXPECT_TRUE(Frame->chk_History->isChecked());
    EXPECT_TRUE(Frame->chk_History->isEnabled());
    EXPECT_EQ(Frame->chk_History->text(), QStringLiteral("Keep history"));
    EXPECT_FALSE(Frame->Writer().HistoryOpen());
    const std::string told = "The history file could not be opened, this chat is not being kept:";
    EXPECT_NE(Frame->Writer().DocumentText().find(told), std::string::npos);
    Frame->chk_History->click();
    EXPECT_FALSE(Bob->History);
    EXPECT_EQ(Host.Saves, 1);
    EXPECT_FALSE(SavedBob()->History);
    EXPECT_TRUE(Frame->mnuPopHistoryOff->isChecked()) << "the menu follows the switch";
    ForceDirectories(Host.History);
    Frame->chk_History->click();
    EXPECT_TRUE(Bob->History);
    EXPECT_TRUE(Frame->Writer().HistoryOpen());
    const std::string document = Frame->Writer().DocumentText();
    EXPECT_EQ(document.find(told), document.rfind(told)) << "told once, when it failed";
    Frame->mnuPopHistoryOff->trigger();
    EXPECT_FALSE(Frame->chk_History->isChecked()) << "the switch follows the menu";
}

// A chat that opens shows the last ten messages of the history, grey, as other people's text, and
// writes none of them again.
TEST_F(ChatFrameLooksTest, AnOpeningChatShowsTheLastMessagesOfTheHistory) {
    ForceDirectories(Host.History);
    const std::string file = Host.History + "history_100002.txt";
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "06.03.2026 22:01:" + std::to_string(10 + i) + "\tBob\t\tmessage " + std::to_string(i) +
                 (i == 12 ? " <b>x</b> :-)" : "") + "\r\n";
    ASSERT_TRUE(WriteFileAtomic(file, lines));
    const std::unique_ptr<TfraChatWindow> frame = NewFrame();
    const std::vector<std::string> doc = frame->Writer().Document();
    ASSERT_EQ(doc.size(), 11u);
    EXPECT_NE(doc[1].find("message 3"), std::string::npos) << doc[1];
    EXPECT_EQ(doc[1].rfind("<FONT COLOR=\"gray\">06.03.2026 22:01:13", 0), 0u) << doc[1];
    EXPECT_NE(
        doc[10].find("message 12 &lt;b&gt;x&lt;/b&gt; " + SmileyPictureMarkup(SmileyFolder(), "smile.gif")),
        std::string::npos)
        << doc[10];
    std::string after;
    ReadWholeFile(file, after);
    EXPECT_EQ(after, lines);
    Bob->History = false; // a chat without history shows none of it
    EXPECT_EQ(NewFrame()->Writer().Document().size(), 1u);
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

// A status text that ends in a colon is followed by the status, also when the partner went offline.
TEST_F(ChatFrameLooksTest, StatusLinesShowTheStatusWhereTheirTextAsksForIt) {
    Frame->ShowStatusChange(3, u"Offline");
    Host.Texts["SLIDE_IN_USERSTATUS_CHANGED_NEW_OFFLINE"] = "[$NAME] just signed out, status :";
    Frame->ShowStatusChange(3, u"Offline");
    Frame->ShowStatusChange(2, u"Online");
    const std::string document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("Bob has just signed out<"), std::string::npos) << document;
    EXPECT_NE(document.find("Bob just signed out, status : &quot;Offline&quot;"), std::string::npos)
        << document;
    EXPECT_NE(document.find("Bob has just signed in, status : &quot;Online&quot;"), std::string::npos)
        << document;
}

// A request's notice carries Accept and Decline links that answer it once; a partner's message
// cannot make such a link; the shortcuts are named in the interface's language.
TEST_F(ChatFrameLooksTest, RequestNoticesAnswerThroughTheirOwnLinksOnly) {
    Host.Texts["KEY_CTRL"] = "Strg";
    Host.Texts["NOTICE_DECLINE"] = "Ablehnen";
    Frame->CamInvite();
    ASSERT_TRUE(Frame->Act_RejectCamInvite->isEnabled());
    std::string document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("(Strg+Alt+A)"), std::string::npos) << document;
    const size_t decline = document.find("\">Ablehnen</a>");
    ASSERT_NE(decline, std::string::npos) << document;
    const size_t start = document.rfind("<a href=\"", decline) + 9;
    const std::string address = document.substr(start, decline - start);
    // A partner sends the same link: the transcript shows it as text, and a click on the address
    // with another token does nothing.
    Frame->ShowIncomingMessage("<a href=\"" + address + "\">Ablehnen</a>", {});
    EXPECT_EQ(Frame->Writer().DocumentText().rfind("<a href=\"cvnotice:"), start - 9);
    std::string forged = address;
    forged[9] = forged[9] == '0' ? '1' : '0';
    emit Frame->HtmlChat->anchorClicked(QUrl(QString::fromStdString(forged)));
    EXPECT_TRUE(Frame->Act_RejectCamInvite->isEnabled());
    emit Frame->HtmlChat->anchorClicked(QUrl(QString::fromStdString(address)));
    EXPECT_FALSE(Frame->Act_RejectCamInvite->isEnabled());
    document = Frame->Writer().DocumentText();
    EXPECT_NE(document.find("You rejected the webcam invitation of Bob."), std::string::npos) << document;
    emit Frame->HtmlChat->anchorClicked(QUrl(QString::fromStdString(address)));
    EXPECT_NE(Frame->Writer().DocumentText().find("already been answered"), std::string::npos);
    // The link of an older invitation does not answer the next one.
    Frame->CamInvite();
    emit Frame->HtmlChat->anchorClicked(QUrl(QString::fromStdString(address)));
    EXPECT_TRUE(Frame->Act_RejectCamInvite->isEnabled());
}

// Every button of the tool bar and of the chat settings has a picture and a hint; the tool bar
// shows for a new account and its switch is labelled.
TEST_F(ChatFrameLooksTest, ToolBarAndSettingsButtonsHavePicturesAndHints) {
    EXPECT_TRUE(TAccount().ChatToolbarVisible);
    Frame->ShowToolbar(true);
    Frame->ShowChatSettings(true);
    Frame->show();
    EXPECT_TRUE(Frame->tb_Main->isVisible());
    for (QAction* a : Frame->tb_Main->actions()) {
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        EXPECT_FALSE(a->toolTip().isEmpty()) << a->objectName().toStdString();
    }
    for (QToolButton* b : {Frame->sb_ShowHistory, Frame->sb_SelectMyFont, Frame->sb_SelectMyChatColor,
                           Frame->sb_SelectUserFont, Frame->sb_SelectUserChatColor, Frame->sb_SelectBG,
                           Frame->sb_ShowSmilies, Frame->sb_HideSmilies}) {
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
    }
    EXPECT_EQ(Frame->btn_ToolBar->text(), QStringLiteral("Hide toolbar"));
    EXPECT_GE(Frame->btn_ToolBar->height(), 16);
    if (const char* out = std::getenv("COLVANE_SCREENSHOTS")) {
        Frame->Writer().AddMessage(TChatWritter::mkPartner, "Shall I send you the photos?", Bob);
        Frame->resize(640, 420);
        QTest::qWait(300);
        EXPECT_TRUE(Frame->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/chat-tool-bar.png")));
    }
}

// Activating the chat's window or its tab puts the keyboard into the message box and reads it.
TEST_F(ChatFrameLooksTest, ActivatingAChatFocusesTheMessageBoxAndReadsIt) {
    Frame.reset();
    TExtContact* ann = Host.Store.Contacts().Add(std::make_unique<TExtContact>(TExtNetworkType(1), "100003"));
    ann->DisplayName = u"Ann";
    Host.Acc.UseSingleWindow = false;
    Host.Acc.ShowNewMsgOnTop = true;
    TChatWindows windows(Host);
    windows.OpenChat(*Bob, true);
    windows.OpenChat(*ann, true);
    TfrmMultiChat* multi = windows.MultiChat();
    ASSERT_NE(multi, nullptr);
    const auto frame = [&](TExtContact& c) {
        return windows.FrameOf(*windows.List().FindByContact(c.Key, 1));
    };
    multi->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(multi));
    multi->pc_Frames->setCurrentIndex(multi->TabIndexOf(frame(*Bob)));
    EXPECT_EQ(QApplication::focusWidget(), frame(*Bob)->mem_Msg);
    multi->pc_Frames->setCurrentIndex(multi->TabIndexOf(frame(*ann)));
    EXPECT_EQ(QApplication::focusWidget(), frame(*ann)->mem_Msg);
    EXPECT_TRUE(frame(*ann)->IsSeen());
    EXPECT_FALSE(frame(*Bob)->IsSeen());
    EXPECT_EQ(Host.Read.back(), "100003");
    EXPECT_NE(std::find(Host.Read.begin(), Host.Read.end(), "100002"), Host.Read.end());
    windows.CloseAll();
}

// Not a check: the frame with an own background, an own font and the smiley strip shown, as a
// picture in the folder COLVANE_SCREENSHOTS names (scripts/screenshots.sh).
TEST_F(ChatFrameLooksTest, Screenshot) {
    const char* out = std::getenv("COLVANE_SCREENSHOTS");
    if (!out)
        GTEST_SKIP() << "run by scripts/screenshots.sh";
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
