// The language manager without widgets: look-ups, the file they fill, loading and its errors.
#include "shell/uMultilanguage.h"

#include "LanguageEntries.h"
#include "net/KZXml.h"
#include "platform/FileUtil.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <set>

namespace {

constexpr const char* kVersion = TMultiLanguage::RequiredVersion;

void WriteFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(path, text));
}

std::string ReadFile(const std::string& path) {
    std::string data;
    ReadWholeFile(path, data);
    return data;
}

std::string LanguageFile(const std::string& body, const std::string& version = kVersion) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Colvane_language_file version=\"" + version +
           "\">" + body + "</Colvane_language_file>";
}

class MultilanguageTest : public ::testing::Test {
protected:
    TTempFolder Folder;
    std::string File(const char* name) const { return Folder.Path() + name; }
};

TEST_F(MultilanguageTest, WithoutFileEveryLookUpGivesItsDefaultAndWritesNothing) {
    TMultiLanguage language(Folder.Path());
    EXPECT_EQ(language.MessageText("CV_X", "Default text"), "Default text");
    EXPECT_EQ(language.ControlText("frmMain", "cmd_Login", "&Login", "Caption"), "&Login");
    // The placeholder is replaced in the defaults too: a user never sees "[$CRLF]".
    EXPECT_EQ(language.MessageText("CV_Y", "one[$CRLF]two"), "one\r\ntwo");
    EXPECT_TRUE(language.Files().empty());
    EXPECT_FALSE(FileExists(File("english.xml")));
}

TEST_F(MultilanguageTest, ControlTextCreatesMissingFormControlAndKeyAndWritesThem) {
    WriteFile(File("english.xml"), LanguageFile(""));
    {
        TMultiLanguage language(Folder.Path());
        ASSERT_TRUE(language.LoadLanguage("english", kVersion));
        EXPECT_EQ(language.ControlText("frmMain", "Act_AddBuddy", "Add buddy", "Caption"), "Add buddy");
        EXPECT_EQ(language.ControlText("frmMain", "Act_AddBuddy", "Ignored", "Hint", "selected"), "Ignored");
    }
    TKZXML xml;
    ASSERT_TRUE(xml.LoadFromFile(File("english.xml")));
    TXmlNode* form =
        xml.Root()->Children().Find("Forms")->Children().FindWithParam("Form", "Name", "frmMain");
    ASSERT_NE(form, nullptr);
    TXmlNode* control =
        form->Children().Find("Controls")->Children().FindWithParam("Control", "Ident", "Act_AddBuddy");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Children().ReadValue("Caption"), "Add buddy");
    EXPECT_EQ(control->Children().ReadValue("Hint_selected"), "Ignored");

    // A second manager finds the entries and returns the file's text, not its own default.
    TMultiLanguage again(Folder.Path());
    ASSERT_TRUE(again.LoadLanguage("english.xml", kVersion));
    EXPECT_EQ(again.ControlText("frmMain", "Act_AddBuddy", "Other", "Caption"), "Add buddy");
}

TEST_F(MultilanguageTest, MessagesGoToTheGlobalOrTheWindowsSectionAndExpandLineBreaks) {
    WriteFile(File("german.xml"),
              LanguageFile("<GlobalTextAndMessages><Text Ident=\"TWO_LINES\">eins[$CRLF]zwei</Text>"
                           "</GlobalTextAndMessages>"));
    TMultiLanguage language(Folder.Path());
    ASSERT_TRUE(language.LoadLanguage("german", kVersion));
    EXPECT_EQ(language.MessageText("TWO_LINES", "one[$crlf]two"), "eins\r\nzwei");
    EXPECT_EQ(language.MessageText("OWN", "Own", "frmMain"), "Own");

    TKZXML xml;
    ASSERT_TRUE(xml.LoadFromFile(File("german.xml")));
    TXmlNode* texts =
        xml.Root()->Children().Find("Forms")->Children().FindWithParam("Form", "Name", "frmMain");
    ASSERT_NE(texts, nullptr);
    TXmlNode* own =
        texts->Children().Find("TextAndMessages")->Children().FindWithParam("Text", "Ident", "OWN");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Value(), "Own");
    EXPECT_EQ(xml.Root()->Children().Find("GlobalTextAndMessages")->Children().Count(), 1);
}

TEST_F(MultilanguageTest, LoadingReportsEachKindOfBadFile) {
    struct Case {
        const char* Name;
        std::string Text;
        int Error;
    };
    const Case cases[] = {
        {"good.xml", LanguageFile(""), TMultiLanguage::leNone},
        {"notxml.xml", "this is not XML", TMultiLanguage::leNoXml},
        {"root.xml", "<?xml version=\"1.0\"?><other_root version=\"1.0.0.2\"></other_root>",
         TMultiLanguage::leWrongRoot},
        {"noversion.xml", "<?xml version=\"1.0\"?><Colvane_language_file></Colvane_language_file>",
         TMultiLanguage::leNoVersion},
        {"old.xml", LanguageFile("", "1.0.0.1"), TMultiLanguage::leWrongVersion},
    };
    for (const Case& c : cases)
        WriteFile(File(c.Name), c.Text);
    TMultiLanguage language(Folder.Path());
    for (const Case& c : cases) {
        EXPECT_EQ(language.LoadLanguage(c.Name, kVersion), c.Error == TMultiLanguage::leNone) << c.Name;
        EXPECT_EQ(language.LastError(), c.Error) << c.Name;
        EXPECT_EQ(language.Document() != nullptr, c.Error == TMultiLanguage::leNone) << c.Name;
    }
    EXPECT_FALSE(language.LoadLanguage("missing", kVersion));
    EXPECT_EQ(language.LastError(), TMultiLanguage::leNotInFolder);
    EXPECT_EQ(language.ActiveName(), "missing.xml");
}

TEST_F(MultilanguageTest, AFileThatFailedToLoadIsNeverWrittenByLookUps) {
    const std::string old =
        LanguageFile("<GlobalTextAndMessages><Text Ident=\"A\">a</Text></GlobalTextAndMessages>", "0.9");
    WriteFile(File("old.xml"), old);
    TMultiLanguage language(Folder.Path());
    EXPECT_FALSE(language.LoadLanguage("old", kVersion));
    EXPECT_EQ(language.MessageText("NEW", "New"), "New");
    EXPECT_EQ(ReadFile(File("old.xml")), old);
}

TEST_F(MultilanguageTest, NameLookUpIgnoresLetterCaseAndKeepsTheFoldersSpelling) {
    WriteFile(File("English.xml"), LanguageFile(""));
    TMultiLanguage language(Folder.Path());
    ASSERT_TRUE(language.LoadLanguage("english", kVersion));
    EXPECT_EQ(language.ActiveName(), "English.xml");
    language.MessageText("X", "x");
    EXPECT_FALSE(FileExists(File("english.xml")));
    EXPECT_NE(ReadFile(File("English.xml")).find("Ident=\"X\""), std::string::npos);
}

TEST_F(MultilanguageTest, NewLanguageFileCreatesAnEmptyFileAndRefusesPaths) {
    TMultiLanguage language(Folder.Path());
    ASSERT_TRUE(language.NewLanguageFile("english", kVersion));
    EXPECT_EQ(language.Files(), std::vector<std::string>{"english.xml"});
    EXPECT_NE(language.Document(), nullptr);
    language.MessageText("FIRST", "First");
    TMultiLanguage reread(Folder.Path());
    ASSERT_TRUE(reread.LoadLanguage("english", kVersion));
    EXPECT_EQ(reread.MessageText("FIRST", "other"), "First");

    for (const char* bad : {"../evil", "sub/dir", "..", "", " padded", "a\\b"}) {
        EXPECT_FALSE(language.NewLanguageFile(bad, kVersion)) << bad;
        EXPECT_EQ(language.LastError(), TMultiLanguage::leCreateFailed) << bad;
    }
    EXPECT_FALSE(FileExists(Folder.Path() + "../evil.xml"));
}

TEST_F(MultilanguageTest, NewLanguageFileOverAnExistingFileNeverWritesTheOtherDocumentIntoIt) {
    WriteFile(File("english.xml"), LanguageFile(""));
    const std::string german =
        LanguageFile("<GlobalTextAndMessages><Text Ident=\"G\">g</Text></GlobalTextAndMessages>");
    WriteFile(File("german.xml"), german);
    TMultiLanguage language(Folder.Path());
    ASSERT_TRUE(language.LoadLanguage("english", kVersion));
    EXPECT_TRUE(language.NewLanguageFile("german", kVersion));
    EXPECT_EQ(language.ActiveName(), "german.xml");
    language.MessageText("FROM_ENGLISH", "e");
    EXPECT_EQ(ReadFile(File("german.xml")), german);
}

TEST_F(MultilanguageTest, DeferredEntriesAreWrittenTogetherAndNoneIsLostAtTheEnd) {
    WriteFile(File("english.xml"), LanguageFile(""));
    const std::string before = ReadFile(File("english.xml"));
    int pending = 0;
    {
        TMultiLanguage language(Folder.Path());
        ASSERT_TRUE(language.LoadLanguage("english", kVersion));
        language.SetDeferWrites(true);
        language.OnWritePending = [&](TMultiLanguage&) { ++pending; };
        for (int i = 0; i < 50; ++i)
            language.MessageText(("M" + std::to_string(i)).c_str(), "text");
        EXPECT_EQ(pending, 1); // one notice per burst
        EXPECT_EQ(ReadFile(File("english.xml")), before);
        EXPECT_TRUE(language.Flush());
        EXPECT_NE(ReadFile(File("english.xml")).find("Ident=\"M49\""), std::string::npos);

        language.ControlText("frmMain", "cmd_Login", "&Login", "Caption");
        EXPECT_EQ(pending, 2);
    } // the end of the manager writes what is still waiting
    EXPECT_NE(ReadFile(File("english.xml")).find("Ident=\"cmd_Login\""), std::string::npos);
}

// The language files that come with the program: both translate the same texts, and the English
// one answers every look-up whose built-in text is German, so an English user never meets it.
TEST(ShippedLanguageFiles, EnglishAndGermanHoldTheSameTextsAndEnglishCoversTheGermanDefaults) {
    const std::string shipped = COLVANE_SOURCE_DIR "/data/languages/";
    const std::set<std::string> english = LanguageEntries(shipped + "english.xml");
    EXPECT_GT(english.size(), 80u);
    EXPECT_EQ(english, LanguageEntries(shipped + "deutsch.xml"));

    TTempFolder folder; // look-ups of missing texts write into the file: work on a copy
    ASSERT_TRUE(CopyWholeFile(shipped + "english.xml", folder.Path() + "english.xml"));
    TMultiLanguage language(folder.Path());
    ASSERT_TRUE(language.LoadLanguage("english", kVersion));
    for (const char* ident :
         {"CV_LOGIN_FAILED_NOINTERNET", "CV_LOGIN_FAILED_GETSVRLIST_ERR", "CV_LOGIN_FAILED_NO_ACTIVE_SVR",
          "INTERNET_IP_DETECTION_FAILED", "CV_LOGIN_FAILED_LOGIN_INVALID",
          "CV_LOGIN_FAILED_ACCOUNT_NOT_VERIFIED", "CV_LOGIN_FAILED_ACCOUNT_LOCKED",
          "CV_LOGIN_FAILED_CON2COMSVR", "CV_CLIENT_CONNECTION_LOST", "STATUS_MSG_DEFAULT_1",
          "STATUS_MSG_DEFAULT_2", "STATUS_MSG_DEFAULT_3", "STATUS_MSG_DEFAULT_4", "CHAT_NOT_AUTHORIZE",
          "HISTORY_FILE_NOT_FOUND", "DA_ONLY_ONE_ACCOUNT_PER_UNIVERSUM", "DA_DELTE_CONFIRMATION",
          "DA_MISSION_UNKNOWN"})
        EXPECT_NE(language.MessageText(ident, "(missing)"), "(missing)") << ident;
    EXPECT_EQ(language.ControlText("frmMain", "tb_Status_All", "Alle", "Caption"), "All");
}

TEST(MultilanguageNames, PlainNamesAndExtensions) {
    EXPECT_EQ(TMultiLanguage::WithXmlExtension("english"), "english.xml");
    EXPECT_EQ(TMultiLanguage::WithXmlExtension("english.XML"), "english.XML");
    EXPECT_EQ(TMultiLanguage::WithXmlExtension("english.txt"), "english.xml");
    EXPECT_TRUE(TMultiLanguage::IsPlainLanguageName("Deutsch (Schweiz)"));
    EXPECT_FALSE(TMultiLanguage::IsPlainLanguageName("a/../b"));
    EXPECT_EQ(ReplacePlaceholder("File [$file] not found", "[$FILE]", "/x/y.xml"), "File /x/y.xml not found");
}

} // namespace
