/*
 * Tests ForceDirectories and ReadWholeFile, and WriteFileAtomic, which replaces a file whole with
 * the requested mode. They also test how the application data folder is chosen from XDG_DATA_HOME,
 * an override, or the home default.
 */
#include "platform/FileUtil.h"
#include "platform/AppFolders.h"

#include "support/TempFolder.h"
#include <cstdlib>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Counts names that do not start with '.', which skips "." and ".." as well as hidden files.
int CountEntries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}
} // namespace

TEST(FileUtil, AtomicWriteReplacesTheFileWithTheModeAskedFor) {
    const TTempFolder folder;
    const std::string& dir = folder.Path();
    const std::string path = dir + "a/b/Colvane.xml";
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(path)));
    ASSERT_TRUE(WriteFileAtomic(path, "old", 0644));
    // The embedded zero checks that contents are written and read by length, not as C strings.
    ASSERT_TRUE(WriteFileAtomic(path, std::string("new\0data", 8), 0600));
    std::string data;
    ASSERT_TRUE(ReadWholeFile(path, data));
    EXPECT_EQ(data, std::string("new\0data", 8));
    struct stat st{};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CountEntries(dir + "a/b"), 1); // no temporary file left behind
    EXPECT_FALSE(WriteFileAtomic(dir + "missing/x", "x"));
    EXPECT_FALSE(ReadWholeFile(dir + "missing/x", data));
}

TEST(AppFolders, DataFolderFollowsXdgAndCanBeReplaced) {
    // setenv changes the environment for the whole test process, so the variable is removed again
    // below.
    setenv("XDG_DATA_HOME", "/tmp/xdg-home", 1);
    EXPECT_EQ(AppDataFolder(), "/tmp/xdg-home/Colvane/");
    SetAppDataFolder("/tmp/elsewhere");
    EXPECT_EQ(AppDataFolder(), "/tmp/elsewhere/");
    // An empty override restores the normal lookup, which falls back to the home share folder once
    // the variable is gone.
    SetAppDataFolder("");
    unsetenv("XDG_DATA_HOME");
    EXPECT_NE(AppDataFolder().find("/.local/share/Colvane/"), std::string::npos);
}
