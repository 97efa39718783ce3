// The transcript display: block-by-block changes give the same text as a full load, pictures come
// only from the allowed folders, and only web links are passed on.
#include "chat/uChatBrowser.h"
#include "chat/uChatText.h"
#include "chat/uChatWritter.h"
#include "chat/uSmilies.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "support/TempFolder.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Fixture that points the app data, smiley and background folders into a fresh temporary folder,
// puts one picture inside the smiley folder and one outside both folders, and resets the three
// folders to empty on destruction so no later test sees them.
class TempFolders {
public:
    TempFolders() {
        SetAppDataFolder(Root);
        SetSmileyFolder(Root + "Images/Smilies/");
        SetBackgroundFolder(Root + "Images/Backgrounds/");
        ForceDirectories(Root + "Images/Smilies");
        ForceDirectories(Root + "Images/Backgrounds");
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // The data is written as PNG under a .gif name. The picture is 8 pixels wide, the width
        // the last picture test expects for the accepted smiley.
        picture.save(QString::fromStdString(Root + "Images/Smilies/smile.gif"), "PNG");
        // This file lies at Root, outside both allowed folders, and serves as the refused case in
        // the picture tests.
        picture.save(QString::fromStdString(Root + "outside.png"));
    }
    ~TempFolders() {
        SetAppDataFolder("");
        SetSmileyFolder("");
        SetBackgroundFolder("");
    }
    // Folder is declared before Root, so it is built first and Root's initializer can read its
    // path.
    TTempFolder Folder{"browser"};
    const std::string Root = Folder.Path();
};

// Builds a second browser from scratch, giving it the writer's style and every document entry but
// the first, and returns its plain text. Incremental updates must match this text.
std::string FreshText(const TChatWritter& writer) {
    TChatBrowser fresh;
    const auto doc = writer.Document();
    fresh.LoadDocument(writer.BuildStyle(), std::vector<std::string>(doc.begin() + 1, doc.end()));
    return fresh.toPlainText().toStdString();
}

// Adds 130 lines. A system line goes in whenever i % 7 == 3 (3, 10, 17, ...), and messages
// alternate the first argument between 0 and 1. The typing line is turned on at 50, off at 60 and
// on again at 120.
TEST(ChatBrowser, BlockByBlockEqualsAFullLoad) {
    TempFolders folders;
    TChatBrowser browser;
    TChatWritter writer(&browser);
    writer.ClientNickname = [] { return W("Me"); };
    for (int i = 0; i < 130; ++i) {
        if (i % 7 == 3)
            writer.AddSystemLine("status " + std::to_string(i));
        else
            writer.AddMessage(i % 2, "text " + std::to_string(i) + " :smile: www.x.de", u"Anna", "");
        if (i == 50 || i == 120)
            writer.SetTyping(u"Anna", true);
        if (i == 60)
            writer.SetTyping(u"Anna", false);
        // The comparison runs at i = 0, 20, ..., 120. At 120 the typing line was just added, so
        // its insertion is compared too.
        if (i % 20 == 0)
            ASSERT_EQ(browser.toPlainText().toStdString(), FreshText(writer)) << i;
    }
    // The browser holds one block per document entry after the first, the same entries FreshText
    // loads.
    EXPECT_EQ(browser.BlockCount(), int(writer.Document().size()) - 1);
    const std::string text = browser.toPlainText().toStdString();
    EXPECT_EQ(text, FreshText(writer));
    EXPECT_NE(text.find("Anna is typing..."), std::string::npos);
    // Message 28 was added early, so its absence shows old blocks are dropped once the transcript
    // grows. The earlier text comparisons show a full load drops them too.
    EXPECT_EQ(text.find("text 28 "), std::string::npos) << "the oldest blocks are gone";
    // Turning typing off after the loop checks that the typing line is removed from the end.
    writer.SetTyping(u"Anna", false);
    EXPECT_EQ(browser.toPlainText().toStdString(), FreshText(writer));
    EXPECT_EQ(browser.toPlainText().toStdString().find("typing"), std::string::npos);
    // Laid out as a full load is: the first message at the top, the same height in all.
    TChatBrowser fresh;
    const auto doc = writer.Document();
    fresh.LoadDocument(writer.BuildStyle(), std::vector<std::string>(doc.begin() + 1, doc.end()));
    // Finds the top of the first visible block, skipping blocks that are not visible. Equal tops
    // and equal document sizes show that the incremental browser is laid out like a full load.
    const auto top = [](TChatBrowser& b) {
        QTextBlock first = b.document()->firstBlock();
        while (first.isValid() && !first.isVisible())
            first = first.next();
        return b.document()->documentLayout()->blockBoundingRect(first).top();
    };
    EXPECT_EQ(top(browser), top(fresh));
    EXPECT_EQ(browser.document()->documentLayout()->documentSize(),
              fresh.document()->documentLayout()->documentSize());
}

// Every paragraph keeps the direction its first strong character gives it, as a document that
// works it out itself would.
TEST(ChatBrowser, ParagraphsRunInTheDirectionOfTheirText) {
    // Three blocks carry text. The first starts with a Latin name, the second with the Arabic
    // name, and the third with digits, which set no direction. They are expected to run
    // left-to-right, right-to-left and left-to-right.
    TChatBrowser browser;
    TChatWritter writer(&browser);
    writer.AddMessage(1, "hello", u"Anna", "");
    writer.AddMessage(1, "hello", u"\u0633\u0627\u0631\u0629", ""); // an Arabic name comes first
    writer.AddSystemLine("123 \xE9t\xE9");
    // A plain document is rebuilt from the browser's HTML, and each block's direction is reset to
    // automatic so Qt works it out from the text. The directions the browser stored must match
    // these.
    QTextDocument plain;
    plain.setHtml(browser.document()->toHtml());
    std::vector<Qt::LayoutDirection> shown, worked;
    // Blocks of length 1 hold only the block separator, so empty blocks are skipped in both loops.
    for (QTextBlock b = browser.document()->begin(); b.isValid(); b = b.next())
        if (b.length() > 1)
            shown.push_back(b.textDirection());
    for (QTextBlock b = plain.begin(); b.isValid(); b = b.next())
        if (b.length() > 1) {
            QTextBlockFormat open = b.blockFormat();
            open.setLayoutDirection(Qt::LayoutDirectionAuto);
            QTextCursor(b).setBlockFormat(open);
            worked.push_back(b.textDirection());
        }
    EXPECT_EQ(shown, (std::vector<Qt::LayoutDirection>{Qt::LeftToRight, Qt::RightToLeft, Qt::LeftToRight}));
    EXPECT_EQ(shown, worked);
}

// A font change made with UpdateHead and Refresh must reach messages added afterwards. The body
// shows in the chosen colour, here clRed read as 255, 0, 0, and the nickname stays bold.
TEST(ChatBrowser, StylesOfTheHeadApplyToAppendedBlocks) {
    TempFolders folders;
    TChatBrowser browser;
    TChatWritter writer(&browser);
    writer.UserFont().Color = clRed;
    writer.UpdateHead();
    writer.Refresh();
    writer.AddMessage(1, "red words", u"Anna", "");
    QTextCursor cursor = browser.document()->find(QStringLiteral("red words"));
    ASSERT_FALSE(cursor.isNull());
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
    cursor = browser.document()->find(QStringLiteral("Anna"));
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
}

// Underline and strike-out chosen for a font show in the transcript, each alone and together.
TEST(ChatBrowser, UnderlineAndStrikeOutOfTheFontsShow) {
    TempFolders folders;
    struct Case {
        bool Underline, StrikeOut;
    };
    // The case with neither decoration catches one that stays on when unset.
    for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        TChatBrowser browser;
        TChatWritter writer(&browser);
        writer.UserFont().Style.Underline = c.Underline;
        writer.UserFont().Style.StrikeOut = c.StrikeOut;
        writer.UpdateHead();
        writer.Refresh();
        writer.AddMessage(1, "decorated words", u"Anna", "");
        const QTextCursor cursor = browser.document()->find(QStringLiteral("decorated words"));
        ASSERT_FALSE(cursor.isNull());
        EXPECT_EQ(cursor.charFormat().fontUnderline(), c.Underline) << c.Underline << c.StrikeOut;
        EXPECT_EQ(cursor.charFormat().fontStrikeOut(), c.StrikeOut) << c.Underline << c.StrikeOut;
    }
}

// Every image request must return a valid value. Refused or missing files come back as
// BrokenPicture rather than nothing, so the lambda tells loaded from refused by comparing with it.
TEST(ChatBrowser, PicturesOnlyFromTheAllowedFolders) {
    TempFolders folders;
    TChatBrowser browser;
    const QString smiley = QString::fromStdString(folders.Root + "Images/Smilies/smile.gif");
    auto loaded = [&](const QUrl& url) {
        const QVariant v = browser.loadResource(QTextDocument::ImageResource, url);
        EXPECT_TRUE(v.isValid()) << url.toString().toStdString();
        return v.value<QImage>() != TChatBrowser::BrokenPicture();
    };
    // The smiley is accepted both as a file URL and as a bare path.
    EXPECT_TRUE(loaded(QUrl::fromLocalFile(smiley)));
    EXPECT_TRUE(loaded(QUrl(smiley)));
    // Refused paths are a file outside the folders, a device file, a path that climbs out with
    // "..", a missing file inside the folder, and a system file. Each is tried in both URL forms.
    for (const std::string& bad : {folders.Root + "outside.png", std::string("/dev/zero"),
                                   folders.Root + "Images/Smilies/../../outside.png",
                                   folders.Root + "Images/Smilies/missing.gif", std::string("/etc/passwd")}) {
        const QString path = QString::fromStdString(bad);
        EXPECT_FALSE(loaded(QUrl::fromLocalFile(path))) << bad;
        EXPECT_FALSE(loaded(QUrl(path))) << bad;
    }
    // Only image requests are served, so a style-sheet request fails even for an allowed file.
    EXPECT_FALSE(
        browser.loadResource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(smiley)).isValid());
    // Pictures in the document itself: a refused one is never opened by the document either.
    browser.setHtml(QString::fromStdString("<img src=\"" + folders.Root + "outside.png\"><img src=\"" +
                                           folders.Root + "Images/Smilies/smile.gif\">"));
    browser.resize(200, 100);
    browser.show();
    QApplication::processEvents();
    QTextCursor cursor(browser.document());
    std::vector<int> widths;
    for (QTextBlock b = browser.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                widths.push_back(browser.document()
                                     ->resource(QTextDocument::ImageResource,
                                                QUrl(it.fragment().charFormat().toImageFormat().name()))
                                     .value<QImage>()
                                     .width());
    // The refused outside.png resolves to the 16-pixel broken picture and the smiley to its own 8
    // pixels. This shows the document stored the substitute, not the outside file.
    EXPECT_EQ(widths, (std::vector<int>{16, 8}));
    // A link to a symbolic link out of the folder does not count as inside.
    std::filesystem::create_symlink(folders.Root + "outside.png", folders.Root + "Images/Smilies/link.gif");
    EXPECT_FALSE(browser.IsAllowedPicture(QString::fromStdString(folders.Root + "Images/Smilies/link.gif")));
}

TEST(ChatBrowser, OnlyWebLinksArePassedOn) {
    TChatBrowser browser;
    std::vector<std::string> opened;
    browser.OnLinkClicked = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    for (const char* address : {"http://x.de/a", "file:///etc/passwd", "HTTPS://y.de", "javascript:alert(1)",
                                "ftp://h/f", "smb://host/share"})
        emit browser.anchorClicked(QUrl(QString::fromLatin1(address)));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://x.de/a", "https://y.de"}));
}

// Two browsers show the same animated smiley. The shared animation must run while at least one of
// them is visible and pause when none is.
TEST(ChatBrowser, AnimatedSmileysShareOneAnimationThatPausesWhileHidden) {
    TempFolders folders;
    const std::string bounce = folders.Root + "Images/Smilies/bounce.gif";
    std::filesystem::copy(COLVANE_SOURCE_DIR "/server/content/smilies/bounce.gif", bounce);
    // The animation is looked up by the canonical path of the copied file.
    const QString file = QFileInfo(QString::fromStdString(bounce)).canonicalFilePath();
    TChatBrowser first, second;
    TChatWritter a(&first), b(&second);
    first.show();
    // Only the first browser is visible at this point; the second stays hidden until it is shown
    // below.
    a.AddMessage(1, ":bounce:", u"Anna", "");
    b.AddMessage(1, ":bounce:", u"Anna", "");
    QApplication::processEvents();
    EXPECT_TRUE(IsSharedAnimationRunning(file)) << "one display is visible";
    first.hide();
    QApplication::processEvents();
    EXPECT_FALSE(IsSharedAnimationRunning(file)) << "paused while no display shows it";
    second.show();
    QApplication::processEvents();
    EXPECT_TRUE(IsSharedAnimationRunning(file));
}

// Not a check: a transcript with smileys, links, a system line and the typing line, on a
// background, as a picture in the folder COLVANE_SCREENSHOTS names (scripts/screenshots.sh).
TEST(ChatBrowser, Screenshot) {
    // Skips unless COLVANE_SCREENSHOTS is set, so ordinary runs never write a picture.
    const char* out = std::getenv("COLVANE_SCREENSHOTS");
    if (!out)
        GTEST_SKIP() << "run by scripts/screenshots.sh";
    TempFolders folders;
    // Copies every shipped smiley into the allowed folder, overwriting the fixture's smile.gif.
    for (const auto& entry :
         std::filesystem::directory_iterator(COLVANE_SOURCE_DIR "/server/content/smilies"))
        std::filesystem::copy(entry.path(),
                              folders.Root + "Images/Smilies/" + entry.path().filename().string(),
                              std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(COLVANE_SOURCE_DIR "/server/content/backgrounds/flower.jpg",
                          folders.Root + "Images/Backgrounds/flower.jpg");
    TChatBrowser browser;
    browser.resize(520, 380);
    browser.show();
    TChatWritter writer(&browser);
    writer.ClientNickname = [] { return W("Max"); };
    writer.SetShowTime(true);
    // A fixed clock keeps the shown timestamps the same from run to run.
    writer.Clock = [] { return EncodeDate(2026, 12, 13) + EncodeTime(9, 41, 0); };
    TChatBackground bg;
    bg.Color = clWhite;
    bg.ImageFile = folders.Root + "Images/Backgrounds/flower.jpg";
    bg.Alignment = 1;
    writer.SetBackground(&bg);
    writer.UserFont().Color = 0x993300;
    writer.UpdateHead();
    writer.Refresh();
    writer.AddSystemLine("Anna has just signed in, status : \"Online\" :sunshine:");
    writer.AddMessage(1, "Hi Max :smile: are you coming tonight? :dance:", u"Anna", "");
    writer.AddMessage(0, CleanTextForSending("Sure :grin: the address is www.example.com :love:", false),
                      u"Anna", "");
    // Mixes an image source outside the folders, tags, entities and smiley codes under a nickname
    // containing "<3". The picture then shows how each of them is rendered.
    writer.AddMessage(
        1, "<img src=\"/dev/zero\"> <b>not bold</b> &#8364;5 &#128512; :c3: :welcome:", u"Anna <3", "");
    writer.SetTyping(u"Anna", true);
    // Several rounds of event processing give layout and images time to settle before the grab.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    // The folder is created if needed, and a successful save of chat-transcript.png is the test's
    // only check.
    ForceDirectories(out);
    EXPECT_TRUE(browser.grab().save(
        QString::fromStdString(IncludeTrailingPathDelimiter(out) + "chat-transcript.png")));
}

} // namespace
