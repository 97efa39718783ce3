/*
 * Checks TCvServiceConfig's built-in loopback defaults, its line-based "key = value" loading, and
 * that a service.conf in the application data folder reaches a newly built TCvClient.
 */
#include "net/CvServiceConfig.h"

#include "net/CvClient.h"
#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(CvServiceConfig, DefaultsPointAtTheLocalService) {
    const TCvServiceConfig config;
    EXPECT_EQ(config.PrimaryDirectory(), (TCvServiceEndpoint{"127.0.0.1", 24242}));
    EXPECT_EQ(config.SecondaryDirectory(), (TCvServiceEndpoint{"127.0.0.1", 24242}));
    EXPECT_EQ(config.WebBase(), "http://127.0.0.1:24280");
    EXPECT_EQ(config.PayChatBase(), "http://127.0.0.1:24280");
}

TEST(CvServiceConfig, FileLinesOverrideWhatTheyNameAndSkipWhatIsUnusable) {
    TCvServiceConfig config;
    const int taken = config.LoadFromText("# the Colvane service of example.org\r\n"
                                          "\n"
                                          "Directory.Primary = dir1.example.org:4000\r\n"
                                          "directory.secondary=dir2.example.org\n"
                                          "; directory.primary = commented.example.org\n"
                                          "web.base = https://www.example.org/colvane/\n"
                                          "paychat.base = http://pay.example.org\n"
                                          "banner.base = http://ads.example.org\n"
                                          "no equals sign here\n"
                                          " = value without key\n");
    // Five lines taken: both directories, both bases and the unknown banner.base. Blank lines,
    // lines starting with "#" or ";", a line without "=" and one with an empty key are skipped.
    EXPECT_EQ(taken, 5);
    EXPECT_EQ(config.PrimaryDirectory(), (TCvServiceEndpoint{"dir1.example.org", 4000}));
    // A host without a port gets the default port 24242.
    EXPECT_EQ(config.SecondaryDirectory(), (TCvServiceEndpoint{"dir2.example.org", 24242}));
    // Keys match regardless of case, and the base loses its trailing slash.
    EXPECT_EQ(config.WebBase(), "https://www.example.org/colvane");
    EXPECT_EQ(config.PayChatBase(), "http://pay.example.org");
    EXPECT_EQ(config.Value("Banner.Base"), "http://ads.example.org");
    EXPECT_EQ(config.Value("missing", "fallback"), "fallback");

    // A damaged value never replaces a working one.
    const TCvServiceConfig before = config;
    // Every line is rejected, so 0 are taken: port 0, port above 65535, empty host, a host with a
    // space, an ftp scheme and a URL with a space.
    EXPECT_EQ(config.LoadFromText("directory.primary = host:0\n"
                                  "directory.secondary = host:70000\n"
                                  "directory.primary = :24242\n"
                                  "directory.secondary = two hosts\n"
                                  "web.base = ftp://files.example.org\n"
                                  "web.base = http://bad host\n"),
              0);
    EXPECT_EQ(config.PrimaryDirectory(), before.PrimaryDirectory());
    EXPECT_EQ(config.SecondaryDirectory(), before.SecondaryDirectory());
    EXPECT_EQ(config.WebBase(), before.WebBase());
}

TEST(CvServiceConfig, DeploymentFileInTheDataFolderReachesTheClient) {
    const TTempFolder folder;
    const std::string dir = folder.Dir();
    SetAppDataFolder(dir);
    ASSERT_TRUE(WriteFileAtomic(dir + "/service.conf", "directory.primary = 10.1.2.3:5000\n"));
    EXPECT_EQ(TCvServiceConfig::DeploymentFilePath(), dir + "/service.conf");
    const TCvClient client;
    // The client constructor reads the file; only the named key changes and the secondary keeps
    // its default.
    EXPECT_EQ(client.ServiceConfig().PrimaryDirectory(), (TCvServiceEndpoint{"10.1.2.3", 5000}));
    EXPECT_EQ(client.ServiceConfig().SecondaryDirectory(), (TCvServiceEndpoint{"127.0.0.1", 24242}));
    // Clears the data folder again for later tests.
    SetAppDataFolder("");
}

} // namespace
