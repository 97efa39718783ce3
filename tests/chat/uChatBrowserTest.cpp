// The transcript display: block-by-block changes give the same text as a full load, pictures come
// only from the allowed folders, and only web links are passed on.
#include "chat/uChatBrowser.h"
#include "chat/uChatWritter.h"
#include "chat/uSmilies.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"

#include <QImage>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

class TempFolders {
public:
    TempFolders() {
        char tmpl[] = "/tmp/cvbrowser.XXXXXX";
        Root = std::string(mkdtemp(tmpl)) + "/";
        SetAppDataFolder(Root);
        SetSmileyFolder(Root + "Images/Smilies/");
        SetBackgroundFolder(Root + "Images/Backgrounds/");
        ForceDirectories(Root + "Images/Smilies");
        ForceDirectories(Root + "Images/Backgrounds");
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(QString::fromStdString(Root + "Images/Smilies/smile.gif"), "PNG");
        picture.save(QString::fromStdString(Root + "outside.png"));
    }
    ~TempFolders() {
        SetAppDataFolder("");
        SetSmileyFolder("");
        SetBackgroundFolder("");
        std::filesystem::remove_all(Root);
    }
    std::string Root;
};

std::string FreshText(const TChatWritter& writer) {
    TChatBrowser fresh;
    const auto doc = writer.Document();
    fresh.LoadDocument(writer.BuildStyle(), std::vector<std::string>(doc.begin() + 1, doc.end()));
    return fresh.toPlainText().toStdString();
}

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
        if (i % 20 == 0)
            ASSERT_EQ(browser.toPlainText().toStdString(), FreshText(writer)) << i;
    }
    EXPECT_EQ(browser.BlockCount(), int(writer.Document().size()) - 1);
    const std::string text = browser.toPlainText().toStdString();
    EXPECT_EQ(text, FreshText(writer));
    EXPECT_NE(text.find("Anna is typing..."), std::string::npos);
    EXPECT_EQ(text.find("text 28 "), std::string::npos) << "the oldest blocks are gone";
    writer.SetTyping(u"Anna", false);
    EXPECT_EQ(browser.toPlainText().toStdString(), FreshText(writer));
    EXPECT_EQ(browser.toPlainText().toStdString().find("typing"), std::string::npos);
}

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

TEST(ChatBrowser, PicturesOnlyFromTheAllowedFolders) {
    TempFolders folders;
    TChatBrowser browser;
    const QString smiley = QString::fromStdString(folders.Root + "Images/Smilies/smile.gif");
    EXPECT_TRUE(browser.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(smiley)).isValid());
    EXPECT_TRUE(browser.loadResource(QTextDocument::ImageResource, QUrl(smiley)).isValid());
    for (const std::string& bad : {folders.Root + "outside.png", std::string("/dev/zero"),
                                   folders.Root + "Images/Smilies/../../outside.png",
                                   folders.Root + "Images/Smilies/missing.gif", std::string("/etc/passwd")}) {
        const QString path = QString::fromStdString(bad);
        EXPECT_FALSE(browser.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(path)).isValid())
            << bad;
        EXPECT_FALSE(browser.loadResource(QTextDocument::ImageResource, QUrl(path)).isValid()) << bad;
    }
    EXPECT_FALSE(
        browser.loadResource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(smiley)).isValid());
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
    EXPECT_EQ(opened, (std::vector<std::string>{"http://x.de/a", "https://y.de", "ftp://h/f"}));
}

} // namespace
