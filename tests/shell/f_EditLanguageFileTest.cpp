// The language editor: the tree of the active file, editing a translation, saving it back.
#include "shell/f_EditLanguageFile.h"

#include "platform/FileUtil.h"
#include "shell/uMultilanguage.h"
#include "support/TempFolder.h"

#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

TEST(EditLanguageFile, ShowsMessagesAndControlKeysAndSavesOnlyWhatChanged) {
    TTempFolder folder;
    ASSERT_TRUE(WriteFileAtomic(
        folder.Path() + "english.xml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file version=\"1.0.0.2\">"
        "<GlobalTextAndMessages><Text Ident=\"B_MSG\">Second</Text><Text "
        "Ident=\"A_MSG\">First[$CRLF]line</Text>"
        "</GlobalTextAndMessages><Forms><Form Name=\"frmMain\"><Controls>"
        "<Control Ident=\"cmd_Login\"><Caption>&amp;Login</Caption><Hint>Log in</Hint></Control>"
        "</Controls><TextAndMessages><Text Ident=\"OWN\">Not shown</Text></TextAndMessages></Form></Forms>"
        "</Colvane_language_file>"));
    TMultiLanguage language(folder.Path());
    ASSERT_TRUE(language.LoadLanguage("english", TMultiLanguage::RequiredVersion));
    // A look-up not yet written belongs in the edited file too.
    language.SetDeferWrites(true);
    language.MessageText("C_MSG", "Third");

    auto* editor = new TfrmEditLanguageFile(language);
    ASSERT_TRUE(editor->Loaded());
    EXPECT_TRUE(editor->windowTitle().contains(QString::fromStdString(folder.Path() + "english.xml")));
    QTreeWidget* tree = editor->vst_Translation;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* messages = editor->FindItem({QStringLiteral("Messages")});
    ASSERT_NE(messages, nullptr);
    ASSERT_EQ(messages->childCount(), 3);
    EXPECT_EQ(messages->child(0)->text(0), QStringLiteral("A_MSG")); // sorted
    EXPECT_EQ(messages->child(0)->text(1), QStringLiteral("First[$CRLF]line"));
    EXPECT_EQ(messages->child(2)->text(0), QStringLiteral("C_MSG"));
    EXPECT_EQ(editor->FindItem({QStringLiteral("Forms"), QStringLiteral("frmMain"), QStringLiteral("OWN")}),
              nullptr);
    QTreeWidgetItem* caption = editor->FindItem({QStringLiteral("Forms"), QStringLiteral("frmMain"),
                                                 QStringLiteral("cmd_Login"), QStringLiteral("Caption")});
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(1), QStringLiteral("&Login"));

    // Nothing changed: nothing written.
    const std::string before = [&] {
        std::string s;
        ReadWholeFile(folder.Path() + "english.xml", s);
        return s;
    }();
    EXPECT_FALSE(editor->Save());

    editor->SetTranslation(caption, QStringLiteral("&Anmelden"));
    editor->SetTranslation(messages->child(1), QStringLiteral("Zweite"));
    editor->SetTranslation(messages->child(2), QStringLiteral("Third")); // unchanged text
    EXPECT_TRUE(TfrmEditLanguageFile::IsChanged(caption));
    EXPECT_TRUE(caption->font(1).bold());
    EXPECT_FALSE(TfrmEditLanguageFile::IsChanged(messages->child(2)));
    EXPECT_TRUE(editor->Save());
    EXPECT_TRUE(TfrmEditLanguageFile::IsChanged(caption)); // the marks stay
    EXPECT_TRUE(editor->cmd_Save->isEnabled());

    // The language was reloaded from the saved file.
    EXPECT_EQ(language.ControlText("frmMain", "cmd_Login", "x", "Caption"), "&Anmelden");
    EXPECT_EQ(language.MessageText("B_MSG", "x"), "Zweite");
    EXPECT_EQ(language.MessageText("A_MSG", "x"), "First\r\nline");
    EXPECT_EQ(language.MessageText("OWN", "x", "frmMain"), "Not shown");
    EXPECT_EQ(language.MessageText("C_MSG", "x"), "Third");
    delete editor;
}

} // namespace
