// The smiley strip under the message box and the palette window with its keeper.
#include "chat/f_Smilies.h"
#include "chat/uSmileyStrip.h"
#include "chat/uSmilies.h"
#include "chat/uWindowPlacement.h"
#include "platform/FileUtil.h"
#include "support/TempFolder.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Fills a temporary folder with copies of the smiley pictures from the project's server content
// and makes it the smiley folder; the destructor resets the setting to an empty path.
struct TSmileyFolder {
    TSmileyFolder() {
        SetSmileyFolder(Path);
        // The project's own pictures, as the messenger fetches them.
        for (const auto& entry :
             std::filesystem::directory_iterator(COLVANE_SOURCE_DIR "/server/content/smilies"))
            std::filesystem::copy(entry.path(), Path + entry.path().filename().string());
    }
    ~TSmileyFolder() { SetSmileyFolder(""); }
    TTempFolder Folder{"smileys"};
    // Declared after Folder, so the path is taken from the created folder before the constructor
    // body copies into it.
    const std::string Path = Folder.Path();
};

// Reports a fixed network, records the inserted codes in order and offers Anchor as the widget the
// palette is placed beside.
class TTarget : public TSmileyTarget {
public:
    explicit TTarget(uint8_t network) : FNetwork(network) {}
    uint8_t SmileyNetwork() const override { return FNetwork; }
    void InsertSmileyCode(const std::string& code) override { Inserted.push_back(code); }
    QWidget* PaletteAnchor() const override { return Anchor; }
    std::vector<std::string> Inserted;
    QWidget* Anchor = nullptr;

private:
    uint8_t FNetwork;
};

TEST(SmileyStrip, EachNetworkHasItsPicturesAndClicksInsertTheCode) {
    TSmileyFolder folder;
    QWidget strip;
    strip.resize(800, 30);
    std::vector<std::string> inserted;
    auto insert = [&](const std::string& code) { inserted.push_back(code); };
    // Networks 1 and 2 give 18 pictures each and network 3 gives 21; rebuilding replaces the old
    // pictures, so 18 remain after the second build, not 36.
    EXPECT_EQ(BuildSmileyStrip(&strip, 1, insert), 18);
    EXPECT_EQ(BuildSmileyStrip(&strip, 2, insert), 18);
    EXPECT_EQ(strip.findChildren<TSmileyStripPicture*>().size(), 18) << "a new strip replaces the old one";
    EXPECT_EQ(BuildSmileyStrip(&strip, 3, insert), 21);
    const auto pictures = strip.findChildren<TSmileyStripPicture*>();
    ASSERT_EQ(pictures.size(), 21);
    // The first picture carries its code as tooltip, sits at x 40 and takes the strip's full
    // height of 30.
    TSmileyStripPicture* first = strip.findChild<TSmileyStripPicture*>(QStringLiteral("SmileyStrip1"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toolTip(), QStringLiteral(":-)"));
    EXPECT_EQ(first->x(), 40);
    EXPECT_EQ(first->height(), 30);
    EXPECT_FALSE(first->pixmap().isNull()) << "a real picture";
    strip.show();
    // A click on the picture passes its code to the insert callback.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(inserted, std::vector<std::string>{":-)"});
}

// However wide the strip, no picture is cut at its edge and every strip code stays one click away:
// the pictures that do not fit are in the menu of the "more" button at the strip's end.
TEST(SmileyStrip, PicturesThatDoNotFitAreInTheMoreMenu) {
    TSmileyFolder folder;
    struct TCase {
        uint8_t Network;
        int Width;
        int Codes;
    };
    for (const TCase& c : {TCase{1, 800, 18}, TCase{2, 800, 18}, TCase{3, 800, 21}, TCase{1, 545, 18},
                           TCase{2, 545, 18}, TCase{3, 545, 21}, TCase{3, 300, 21}, TCase{1, 70, 18}}) {
        // Failures are labelled with the network and width of the case.
        SCOPED_TRACE(testing::Message() << "network " << int(c.Network) << ", width " << c.Width);
        QWidget strip;
        strip.resize(c.Width, 30);
        std::vector<std::string> inserted;
        // The number of codes does not depend on the width; the width only decides which pictures
        // fit.
        ASSERT_EQ(
            BuildSmileyStrip(&strip, c.Network, [&](const std::string& code) { inserted.push_back(code); }),
            c.Codes);
        strip.show();
        auto* more = strip.findChild<QToolButton*>(QStringLiteral("SmileyStripMore"));
        ASSERT_NE(more, nullptr);
        std::vector<std::string> all, reachable;
        // Every visible picture must lie wholly inside the strip and, while the More button shows,
        // not overlap it.
        for (const TSmileyStripPicture* picture : strip.findChildren<TSmileyStripPicture*>()) {
            all.push_back(picture->Code());
            if (picture->isHidden())
                continue;
            reachable.push_back(picture->Code());
            EXPECT_TRUE(strip.rect().contains(picture->geometry())) << picture->Code();
            if (!more->isHidden()) {
                EXPECT_FALSE(picture->geometry().intersects(more->geometry())) << picture->Code();
            }
        }
        // The More button is hidden exactly when every picture is visible.
        EXPECT_EQ(more->isHidden(), reachable.size() == all.size());
        if (!more->isHidden()) {
            EXPECT_TRUE(strip.rect().contains(more->geometry()));
            // Menu actions carry their code in their data; appended after the visible pictures,
            // they must rebuild the full list in strip order, so the menu holds exactly the hidden
            // codes.
            for (QAction* action : more->findChild<QMenu*>()->actions())
                reachable.push_back(action->data().toString().toStdString());
            // Triggering the last menu action inserts the strip's last code.
            more->findChild<QMenu*>()->actions().back()->trigger();
            EXPECT_EQ(inserted, std::vector<std::string>{all.back()}) << "a menu item inserts its code";
        }
        EXPECT_EQ(reachable, all);
    }
    // Widening the strip brings the pictures back.
    QWidget strip;
    strip.resize(400, 30);
    BuildSmileyStrip(&strip, 3, [](const std::string&) {});
    strip.show();
    // Widening the shown strip lays it out again: every picture is visible and More is hidden.
    strip.resize(800, 30);
    for (const TSmileyStripPicture* picture : strip.findChildren<TSmileyStripPicture*>())
        EXPECT_FALSE(picture->isHidden()) << picture->Code();
    EXPECT_TRUE(strip.findChild<QToolButton*>(QStringLiteral("SmileyStripMore"))->isHidden());
}

// While the strip is hidden, building waits and only the latest request counts; showing it again
// does not rebuild, and a request on a shown strip builds at once.
TEST(SmileyStrip, AHiddenStripGetsItsPicturesWhenFirstShown) {
    TSmileyFolder folder;
    QWidget frame;
    QWidget* strip = new QWidget(&frame);
    strip->hide();
    auto insert = [](const std::string&) {};
    BuildSmileyStripWhenShown(strip, 1, insert);
    BuildSmileyStripWhenShown(strip, 3, insert); // the later wish holds
    EXPECT_TRUE(strip->findChildren<TSmileyStripPicture*>().isEmpty());
    strip->show();
    EXPECT_EQ(strip->findChildren<TSmileyStripPicture*>().size(), 21);
    strip->hide();
    strip->show();
    EXPECT_EQ(strip->findChildren<TSmileyStripPicture*>().size(), 21) << "built once";
    BuildSmileyStripWhenShown(strip, 1, insert); // shown already: at once
    EXPECT_EQ(strip->findChildren<TSmileyStripPicture*>().size(), 18);
}

TEST(SmileyPalette, KeeperFollowsTheTargetAndInsertsClickedCodes) {
    TSmileyFolder folder;
    TTarget colvane(1), icq(2);
    TSmileSaveAccess access;
    // With no target set, nothing is inserted anywhere.
    access.InsertIntoTarget(":smile:"); // no target: nothing happens
    access.SetTarget(&colvane);
    // Setting a target writes the palette page even though no palette window exists yet.
    EXPECT_TRUE(FileExists(folder.Path + PalettePageName)) << "the page is written even without a window";
    EXPECT_EQ(access.Palette(), nullptr);
    // Showing the palette for icq creates the window and makes icq the target.
    access.ShowPaletteFor(&icq);
    ASSERT_NE(access.Palette(), nullptr);
    EXPECT_EQ(access.Palette()->windowTitle(), QStringLiteral("Additional smilies to select"));
    EXPECT_EQ(access.TargetFrame(), &icq);
    // The angel's link is "_O:-)"; its code goes into the chat.
    access.Palette()->WebSmilie->OnLinkClick(QStringLiteral("_O:-)"));
    EXPECT_EQ(icq.Inserted, std::vector<std::string>{"O:-)"});

    // A real click on the first picture of the page.
    TfrmSmilies* palette = access.Palette();
    // Pending events are processed so the page is laid out before cursor positions are read.
    QApplication::processEvents();
    QTextCursor cursor(palette->WebSmilie->document());
    // Moves to the first anchored character; after one more step the cursor must still be in an
    // anchor, and the click lands 4 pixels left of that cursor position, on the first picture.
    while (!cursor.atEnd() && !cursor.charFormat().isAnchor())
        cursor.movePosition(QTextCursor::NextCharacter);
    cursor.movePosition(QTextCursor::NextCharacter);
    ASSERT_TRUE(cursor.charFormat().isAnchor());
    const QRect r = palette->WebSmilie->cursorRect(cursor);
    QTest::mouseClick(palette->WebSmilie->viewport(), Qt::LeftButton, {}, r.center() - QPoint(4, 0));
    EXPECT_EQ(icq.Inserted.size(), 2u);
    EXPECT_EQ(icq.Inserted.back(), ":-)") << "the first palette place of ICQ";

    // Shown again for a chat in a window of its own: beside that window, not in a corner.
    access.ClosePalette();
    QApplication::processEvents();
    QWidget chat;
    chat.setGeometry(60, 80, 300, 200);
    chat.show();
    colvane.Anchor = &chat;
    access.ShowPaletteFor(&colvane);
    ASSERT_NE(access.Palette(), nullptr);
    // The position must equal what PlaceBeside gives for the chat's frame, the palette's size and
    // the screen's available area; x above 300 puts it right of the chat, which starts at 60 and
    // is 300 wide.
    EXPECT_EQ(access.Palette()->pos(),
              PlaceBeside(chat.frameGeometry(), access.Palette()->frameGeometry().size(),
                          chat.screen()->availableGeometry()));
    EXPECT_GT(access.Palette()->x(), 300);

    // Switching the target back to colvane rewrites the page, which now contains :autsch:.
    access.SetTarget(&colvane);
    std::string page;
    ReadWholeFile(folder.Path + PalettePageName, page);
    EXPECT_NE(page.find(":autsch:"), std::string::npos) << "the page follows the new target";
    // ForgetTarget clears only when the given frame is the current target.
    access.ForgetTarget(&icq); // not the target: stays
    EXPECT_EQ(access.TargetFrame(), &colvane);
    access.ForgetTarget(&colvane);
    EXPECT_EQ(access.TargetFrame(), nullptr);
    access.ClosePalette();
    QApplication::processEvents();
    // After closing and processing events the keeper no longer holds a palette.
    EXPECT_EQ(access.Palette(), nullptr);
}

} // namespace
