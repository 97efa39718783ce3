#include "settings/uIniFile.h"

#include "TempDataFolder.h"
#include "platform/FileUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const char* const kText = "top=ignored\n"
                          "; comment=ignored\n"
                          "[Main]\n"
                          "  Key = value with blanks  \n"
                          "quoted=\"  kept  \"\n"
                          "single='x'\n"
                          "half=\"open\n"
                          "dup=first\n"
                          "dup=second\n"
                          "num=42\n"
                          "hex=$1F\n"
                          "bad=12x\n"
                          "empty=\n"
                          "noequals\n"
                          "=novalue\n"
                          "[ other ] trailing\n"
                          "a=1\n"
                          "[MAIN]\n"
                          "late=never read\n";

} // namespace

TEST(IniFile, ReadsLikeWindows) {
    TIniFile ini;
    ini.LoadFromText(kText);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    for (const Case& c :
         {Case{"Main", "Key", "value with blanks"}, Case{"MAIN", "key", "value with blanks"},
          Case{"main", "quoted", "  kept  "}, Case{"Main", "single", "x"}, Case{"Main", "half", "\"open"},
          Case{"Main", "dup", "first"}, Case{"Main", "empty", ""}, Case{"Main", "late", "<def>"},
          Case{"Main", "top", "<def>"}, Case{"Main", "noequals", "<def>"}, Case{"other", "A", "1"},
          Case{"Missing", "a", "<def>"}}) {
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.value) << c.section << "/" << c.key;
    }
    EXPECT_EQ(ini.ReadInteger("Main", "num", -1), 42);
    EXPECT_EQ(ini.ReadInteger("Main", "hex", -1), 31);
    EXPECT_EQ(ini.ReadInteger("Main", "bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Main", "empty", -1), -1);
    EXPECT_TRUE(ini.ReadBool("Main", "num", false));
    EXPECT_TRUE(ini.ReadBool("Main", "bad", true));
    EXPECT_FALSE(ini.ReadBool("Main", "missing", false));
    EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("main", "noequals"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "other"}));
}

TEST(IniFile, WritesBackIntoTheFirstSectionAndKeepsTheFile) {
    TempDataFolder dir;
    const std::string path = dir.File("test.ini");
    ASSERT_TRUE(WriteFileAtomic(path, "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n", 0640));

    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("a", "X", "changed"));
    ASSERT_TRUE(ini.WriteString("A", "new", "added"));
    ASSERT_TRUE(ini.WriteInteger("C", "n", 7));

    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(
        text,
        "; head\r\n[A]\r\nX=changed\r\nnew=added\r\n\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n\r\n[C]\r\nn=7\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    TIniFile again(path);
    EXPECT_EQ(again.ReadString("A", "new", ""), "added");
    EXPECT_EQ(again.ReadInteger("c", "N", 0), 7);
    EXPECT_EQ(again.ReadString("A", "z", "<def>"), "<def>");

    TIniFile missing(dir.File("none.ini"));
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_FALSE(TIniFile().WriteString("A", "b", "c"));
}
