// The pieces of a desktop session that need no window: the autostart entry and the lock of the
// data folder, also when a crashed run left it behind.
#include "platform/FileUtil.h"
#include "shell/uAutostart.h"
#include "shell/uSingleInstance.h"
#include "support/TempFolder.h"

#include <QHostInfo>
#include <gtest/gtest.h>

TEST(Autostart, TheEntryFollowsTheSetting) {
    TTempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const std::string entry = config.Path() + "autostart/colvane.desktop";
    EXPECT_EQ(AutostartEntryPath(), entry);
    ASSERT_TRUE(SetAutostart(true, "/opt/colvane $test/bin/colvane"));
    std::string text;
    ASSERT_TRUE(ReadWholeFile(entry, text));
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/colvane \\\\$test/bin/colvane\"\n"), std::string::npos) << text;
    ASSERT_TRUE(SetAutostart(false, "/usr/bin/colvane"));
    EXPECT_FALSE(FileExists(entry));
    EXPECT_TRUE(SetAutostart(false, "/usr/bin/colvane")); // nothing to remove is fine
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SingleInstance, OneHolderPerFolderAndAStaleLockIsTakenOver) {
    TTempFolder data;
    const QString folder = QString::fromStdString(data.Path() + "Colvane");
    {
        TSingleInstance first(folder);
        ASSERT_EQ(first.Acquire(), TSingleInstance::TResult::First);
        TSingleInstance second(folder);
        EXPECT_EQ(second.Acquire(), TSingleInstance::TResult::OtherRunning);
        TSingleInstance elsewhere(QString::fromStdString(data.Path() + "Other"));
        EXPECT_EQ(elsewhere.Acquire(), TSingleInstance::TResult::First);
    }
    // A crashed run: the lock names a process that no longer exists.
    ASSERT_TRUE(WriteFileAtomic(folder.toStdString() + "/colvane.lock",
                                "999999\ncolvane\n" + QHostInfo::localHostName().toStdString() + "\n"));
    TSingleInstance after(folder);
    EXPECT_EQ(after.Acquire(), TSingleInstance::TResult::First);
}
