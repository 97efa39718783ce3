// The language files that come with the program: copied in on first use, and a newer program's
// texts added to the user's files without touching the user's own.
#include "shell/uShippedFiles.h"

#include "platform/FileUtil.h"
#include "shell/uMultilanguage.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

// The shipped folder has German and English files. The user's folder has only an older German
// file, in which cmd_Login carries the user's own caption and mnuMainView and NEW are missing.
TEST(ShippedFiles, TheUsersLanguageFileGetsTheNewEntriesAndKeepsItsOwn) {
    TTempFolder home;
    const std::string shipped = home.Path() + "data/";
    const std::string languages = home.Path() + "languages/";
    ForceDirectories(shipped + "languages/");
    ForceDirectories(languages);
    ASSERT_TRUE(WriteFileAtomic(
        shipped + "languages/deutsch.xml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file version=\"1.0.0.2\" "
        "name=\"Deutsch\"><Forms><Form Name=\"frmMain\"><Controls>"
        "<Control Ident=\"cmd_Login\"><Caption>&amp;Anmelden</Caption></Control>"
        "<Control Ident=\"mnuMainView\"><Caption>&amp;Ansicht</Caption></Control>"
        "</Controls></Form></Forms><GlobalTextAndMessages><Text Ident=\"NEW\">Neu</Text>"
        "</GlobalTextAndMessages></Colvane_language_file>"));
    ASSERT_TRUE(WriteFileAtomic(shipped + "languages/english.xml",
                                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file "
                                "version=\"1.0.0.2\" name=\"English\"></Colvane_language_file>"));
    // The user's German file from an older program, with a text the user changed.
    ASSERT_TRUE(WriteFileAtomic(languages + "deutsch.xml",
                                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file "
                                "version=\"1.0.0.2\"><Forms><Form Name=\"frmMain\"><Controls>"
                                "<Control Ident=\"cmd_Login\"><Caption>&amp;Los</Caption></Control>"
                                "</Controls></Form></Forms></Colvane_language_file>"));

    // Only files copied in whole are listed. english.xml was missing and is copied; deutsch.xml
    // already existed, so it is merged into and not listed.
    EXPECT_EQ(InstallShippedLanguageFiles(languages, {shipped}), std::vector<std::string>{"english.xml"});
    TMultiLanguage language(languages);
    ASSERT_TRUE(language.LoadLanguage("deutsch", TMultiLanguage::RequiredVersion));
    // The user's caption wins over the shipped one, while entries only the shipped file had are
    // added to the user's file.
    EXPECT_EQ(language.ControlText("frmMain", "cmd_Login", "x", "Caption"), "&Los");
    EXPECT_EQ(language.ControlText("frmMain", "mnuMainView", "x", "Caption"), "&Ansicht");
    EXPECT_EQ(language.MessageText("NEW", "x"), "Neu");
    // The user's German file had no name attribute, so after the install it reports the shipped
    // name.
    EXPECT_EQ(language.LanguageName("deutsch.xml"), "Deutsch");
    EXPECT_EQ(language.LanguageName("english.xml"), "English");
}

} // namespace
