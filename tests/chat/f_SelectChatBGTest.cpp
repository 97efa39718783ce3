// The chat background dialog and the frame's appearance rules on the merged contact.
#include "chat/f_SelectChatBG.h"
#include "chat/uChatAppearance.h"
#include "chat/uQtChatFont.h"
#include "chat/uSmilies.h"
#include "platform/FileUtil.h"
#include "settings/uBuddyListExtended.h"
#include "support/TempFolder.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Creates a Backgrounds folder inside a temporary folder and makes it the dialog's background
// folder; the destructor resets the setting to an empty path.
struct TBackgroundFolder {
    TBackgroundFolder() {
        ForceDirectories(Path);
        SetBackgroundFolder(Path);
    }
    ~TBackgroundFolder() { SetBackgroundFolder(""); }
    // The content is not an image; in these tests the listing depends only on file names.
    void Add(const std::string& name) { WriteFileAtomic(Path + name, "picture"); }
    // The members are initialised in declaration order before the constructor body runs, so Root
    // and Path are already derived from Folder when the constructor uses Path.
    TTempFolder Folder{"backgrounds"};
    const std::string Root = Folder.Path();
    const std::string Path = Root + "Backgrounds/";
};

// Collects the first-column captions of the picture list in order, so a test can compare the whole
// listing in one check.
std::vector<std::string> Captions(const TfrmSelectChatBG& w) {
    std::vector<std::string> out;
    for (int i = 0; i < w.lv_BgImages->topLevelItemCount(); ++i)
        out.push_back(w.lv_BgImages->topLevelItem(i)->text(0).toStdString());
    return out;
}

// The preview comes back as HTML lines. With no picture, a last argument of 0 gives the English
// three-line body and 2 a short German one. With a picture, 0 gives a centred, non-repeating CSS
// background, 1 a repeating one, and 2 a stretched img element instead.
TEST(SelectChatBG, PreviewDocuments) {
    const std::string cls = "</style></HEAD><BODY onContextmenu=\"return false\">";
    const std::string head =
        "<HTML><HEAD><TITLE>Colvane3 Background Viewer(Yeah Fernhaze)</TITLE><style type=\"text/css\">";
    EXPECT_EQ(BuildBackgroundPreview(clRed, "/bg", "", 0),
              (std::vector<std::string>{head, "body {background-color: #FF0000}",
                                        cls + "Preview:<br>Line 1<br>Line 2<br>Line 3</BODY></HTML>"}));
    EXPECT_EQ(BuildBackgroundPreview(clWhite, "/bg", "", 2),
              (std::vector<std::string>{head, "body {background-color: #FFFFFF}",
                                        cls + "<br>Vorschau</BODY></HTML>"}));
    // The file URL joins folder and name with one slash, whether or not the folder ends in one,
    // and encodes the space as %20.
    EXPECT_EQ(BuildBackgroundPreview(clBlue, "/bg/", "a b.jpg", 0),
              (std::vector<std::string>{head, "body {background-color: #0000FF;",
                                        "background-image: url('file:///bg/a%20b.jpg');",
                                        "background-position: center;", "background-repeat: no-repeat;",
                                        "background-attachment: fixed}",
                                        cls + "Preview:<br>Line 1<br>Line 2<br>Line 3</BODY></HTML>"}));
    // Index 3 is the repeat rule in the CSS form of the preview.
    EXPECT_EQ(BuildBackgroundPreview(clBlue, "/bg", "x.jpg", 1)[3], "background-repeat: repeat;");
    const auto stretched = BuildBackgroundPreview(clBlue, "/bg", "x.jpg", 2);
    // The stretched form has just two lines: the header and a body holding a full-size image.
    ASSERT_EQ(stretched.size(), 2u);
    // 69 is the length of the expected text, so the whole prefix up to the opening paragraph tag
    // is compared.
    EXPECT_EQ(stretched[1].substr(0, 69),
              "</style></HEAD><body leftmargin=\"0\" topmargin=\"0\" marginwidth =\"0\"><p");
    EXPECT_NE(stretched[1].find("<img width=\"100%\" height=\"100%\" src=\"file:///bg/x.jpg\"></p>"),
              std::string::npos);
}

TEST(SelectChatBG, EmptyFolderListsOnlyNoPictureAndSavesNone) {
    TBackgroundFolder folder;
    TfrmSelectChatBG window;
    // With an empty folder only the no-image entry is listed.
    EXPECT_EQ(Captions(window), std::vector<std::string>{" (No image)"});
    TChatBackground bg;
    // Since this is not a standard colour, the colour box falls back to index 0 while the value
    // itself is kept for saving.
    bg.Color = 0x123456; // none of the standard colours
    bg.ImageFile = folder.Path + "gone.jpg";
    bg.Alignment = 1;
    // The preset file is not in the list, so nothing is selected; saving then records no picture
    // but keeps the colour and alignment.
    window.Preset(bg);
    EXPECT_EQ(window.SelectedPicture(), -1) << "a picture not listed selects nothing";
    EXPECT_EQ(window.cb_ChooseBGColor->currentIndex(), 0) << "Other colors";
    window.cmd_Save->click();
    EXPECT_TRUE(window.Saved());
    EXPECT_EQ(window.ResultBackground.ImageFile, "");
    EXPECT_EQ(window.ResultBackground.Color, 0x123456);
    EXPECT_EQ(window.ResultBackground.Alignment, 1);
}

TEST(SelectChatBG, PicturesAreListedSortedAndPreselected) {
    TBackgroundFolder folder;
    // notes.txt must not be listed, and neither must the directory named dir.jpg created below;
    // the other six names appear after the no-image entry, sorted by name.
    for (const char* name : {"b.jpg", "A.JPG", "c.gif", "d.ico", "e.bmp", "notes.txt", "f.jpeg"})
        folder.Add(name);
    ForceDirectories(folder.Path + "dir.jpg");
    TfrmSelectChatBG window;
    EXPECT_EQ(Captions(window), (std::vector<std::string>{" (No image)", "A.JPG", "b.jpg", "c.gif", "d.ico",
                                                          "e.bmp", "f.jpeg"}));
    TChatBackground bg;
    bg.Color = clNavy;
    bg.Alignment = 2;
    // Names differing only in letter case are other files: nothing is preselected for them.
    for (const auto& [file, selected] : {std::pair{"/elsewhere/B.jpg", -1}, std::pair{"/elsewhere/a.jpg", -1},
                                         std::pair{"/elsewhere/b.jpg", 2}}) {
        bg.ImageFile = file;
        window.Preset(bg);
        EXPECT_EQ(window.SelectedPicture(), selected) << file;
    }
    // clNavy is found at index 5 of the colour box, and alignment 2 selects index 2.
    EXPECT_EQ(window.cb_ChooseBGColor->currentIndex(), 5);
    EXPECT_EQ(window.cb_Alignment->currentIndex(), 2);
    // The preview points at b.jpg in the background folder, not at the /elsewhere path that was
    // preset.
    EXPECT_NE(window.PreviewLines().back().find("file://" + folder.Path + "b.jpg"), std::string::npos);
    // Choosing a colour, and "Other colors" through the colour dialog (cancelled, then confirmed).
    window.ChooseColor(10);
    EXPECT_EQ(window.CurrentColor(), clRed);
    window.AskColor = [](TColor&) { return false; };
    window.ChooseColor(0);
    EXPECT_EQ(window.CurrentColor(), clRed);
    window.AskColor = [](TColor& c) {
        c = 0x0A0B0C;
        return true;
    };
    window.ChooseColor(0);
    window.cmd_Save->click();
    // The saved picture path is rebuilt from the background folder.
    EXPECT_EQ(window.ResultBackground.ImageFile, folder.Path + "b.jpg");
    EXPECT_EQ(window.ResultBackground.Color, 0x0A0B0C);
    EXPECT_EQ(window.ResultBackground.Alignment, 2);
}

TEST(SelectChatBG, AddedPicturesAreCopiedAndListedAgain) {
    TBackgroundFolder folder;
    // The source lies outside Backgrounds but has the same name as a picture already there.
    const std::string source = folder.Root + "icon.ico";
    WriteFileAtomic(source, "new");
    folder.Add("icon.ico");
    TfrmSelectChatBG window;
    ASSERT_EQ(Captions(window).size(), 2u);
    // After adding, the list shows the same name twice while the folder holds one file,
    // overwritten with the new content, as the reopened dialog shows.
    EXPECT_TRUE(window.AddPicture(source));
    EXPECT_EQ(Captions(window), (std::vector<std::string>{" (No image)", "icon.ico", "icon.ico"}));
    EXPECT_GT(window.SelectedPicture(), 0);
    std::string copied;
    ReadWholeFile(folder.Path + "icon.ico", copied);
    EXPECT_EQ(copied, "new");
    // A missing source returns false and leaves the list at three entries.
    EXPECT_FALSE(window.AddPicture(folder.Root + "missing.jpg"));
    EXPECT_EQ(Captions(window).size(), 3u);
    TfrmSelectChatBG reopened;
    EXPECT_EQ(Captions(reopened), (std::vector<std::string>{" (No image)", "icon.ico"}));
}

TEST(ChatAppearance, FontAndColourChoicesOnTheContact) {
    TExtContact partner(TExtNetworkType(1), "42");
    // Without an own font, the start font is the account's default font.
    EXPECT_EQ(StartFont(partner, false).Name, TChatFont(false).Name);
    // Only a colour: an own font with the account's name, size and style.
    ApplyColorChoice(partner, false, clRed);
    ASSERT_NE(partner.OwnFont, nullptr);
    EXPECT_EQ(partner.OwnFont->Name, TChatFont(false).Name);
    EXPECT_EQ(partner.OwnFont->Color, clRed);
    EXPECT_EQ(partner.UserFont, nullptr);
    // A font keeps the colour chosen before; sizes stay within 1-255.
    TChatFont chosen;
    chosen.Name = "Arial";
    chosen.Size = 0;
    chosen.Style.Italic = true;
    ApplyFontChoice(partner, false, chosen);
    EXPECT_EQ(partner.OwnFont->Name, "Arial");
    EXPECT_EQ(partner.OwnFont->Size, 1);
    EXPECT_EQ(partner.OwnFont->Color, clRed);
    ApplyColorChoice(partner, true, TColor(0xFF000005)); // clWindow: resolved to white
    EXPECT_EQ(partner.UserFont->Color, clWhite);
    TChatBackground bg;
    bg.Color = clAqua;
    // The background choice is stored on the contact, and StartBackground then returns it.
    ApplyBackgroundChoice(partner, bg);
    ASSERT_NE(partner.Background, nullptr);
    EXPECT_EQ(StartBackground(partner).Color, clAqua);
}

TEST(ChatAppearance, QtFontsRoundTrip) {
    TChatFont font;
    font.Name = "DejaVu Sans";
    font.Size = 14;
    font.Style.Bold = true;
    font.Color = clRed;
    QFont q;
    // The round trip through QFont keeps name, size and bold, but QFont carries no colour, so back
    // keeps its own green.
    AssignToFont(font, q);
    EXPECT_EQ(q.pointSize(), 14);
    TChatFont back;
    back.Color = clGreen;
    AssignFromFont(back, q);
    EXPECT_EQ(back.Name, "DejaVu Sans");
    EXPECT_EQ(back.Size, 14);
    EXPECT_TRUE(back.Style.Bold);
    EXPECT_EQ(back.Color, clGreen) << "the dialogs choose no colour";
    // A point size of 400 is clamped to 255.
    q.setPointSize(400);
    AssignFromFont(back, q);
    EXPECT_EQ(back.Size, 255);
    // Colours convert both ways between TColor and QColor.
    EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(FromQColor(QColor(0, 0, 255)), clBlue);
}

} // namespace
