// The smiley and background pictures: the local service serves its content folders, and the
// messenger fetches every start-up picture it misses into its folders.
#include "chat/uPictureFetcher.h"
#include "chat/uSmilies.h"
#include "platform/FileUtil.h"
#include "support/LocalService.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

struct TFolders {
    TFolders() {
        for (const char* sub : {"Smilies", "Backgrounds"})
            ForceDirectories(Root + sub);
    }
    TTempFolder Folder{"pictures"};
    const std::string Root = Folder.Path();
};

TEST(PictureFetcher, EveryStartupPictureIsServedAndFetched) {
    TLocalService service;
    ASSERT_TRUE(service.Running());
    TFolders folders;
    const std::string web = "http://127.0.0.1:" + std::to_string(service.WebPort());
    // One picture is there already and stays untouched.
    ASSERT_TRUE(WriteFileAtomic(folders.Root + "Smilies/smile.gif", "GIF89a mine"));
    const auto missing = TPictureFetcher::MissingPictures(web, folders.Root + "Smilies",
                                                          folders.Root + "Backgrounds", folders.Root);
    EXPECT_EQ(missing.size(), 155u + 10u + 5u + 1u - 1u);
    EXPECT_EQ(missing.back().Url, web + "/backgrounds/noimage.jpg");
    EXPECT_EQ(missing.back().File, folders.Root + "noImage.jpg");

    TPictureFetcher fetcher;
    fetcher.Start(missing);
    WaitUntil([&] { return !fetcher.Running(); }, 120000);
    fetcher.Stop();
    EXPECT_EQ(fetcher.Fetched(), int(missing.size()));
    EXPECT_TRUE(TPictureFetcher::MissingPictures(web, folders.Root + "Smilies", folders.Root + "Backgrounds",
                                                 folders.Root)
                    .empty());
    std::string mine;
    ReadWholeFile(folders.Root + "Smilies/smile.gif", mine);
    EXPECT_EQ(mine, "GIF89a mine");
    // Real pictures: every name of the tables reads as a picture, and the animated ones animate.
    for (uint8_t network : {1, 2, 3}) {
        const TSmilieList& table = SmilieTable(network);
        for (int i = 0; i < table.Count(); ++i) {
            const std::string file = folders.Root + "Smilies/" + table.GetItem(i)->FileName;
            if (table.GetItem(i)->FileName == "smile.gif")
                continue;
            QImageReader reader(QString::fromStdString(file));
            EXPECT_FALSE(reader.read().isNull()) << file;
        }
    }
    EXPECT_GT(QImageReader(QString::fromStdString(folders.Root + "Smilies/bounce.gif")).imageCount(), 1);
    EXPECT_EQ(QImage(QString::fromStdString(folders.Root + "Backgrounds/flower.jpg")).width(), 640);
}

TEST(PictureFetcher, OnlyPicturesAreKept) {
    TLocalService service;
    ASSERT_TRUE(service.Running());
    TFolders folders;
    const std::string web = "http://127.0.0.1:" + std::to_string(service.WebPort());
    TPictureFetcher fetcher;
    // A web script's answer is no picture; an unknown name is not found; other schemes are refused.
    EXPECT_FALSE(fetcher.FetchOne(web + "/php/vavuve3.php", folders.Root + "x.gif"));
    EXPECT_FALSE(fetcher.FetchOne(web + "/smilies/nothing.gif", folders.Root + "x.gif"));
    EXPECT_FALSE(fetcher.FetchOne("file:///etc/passwd", folders.Root + "x.gif"));
    EXPECT_FALSE(FileExists(folders.Root + "x.gif"));
    EXPECT_TRUE(fetcher.FetchOne(web + "/smilies/icq_1.gif", folders.Root + "x.gif"));
}

} // namespace
