// The content folders served by the web server: pictures only, never through a symbolic link.
#include "server/ContentWeb.h"
#include "server/WebServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ContentWeb, PicturesAreServedAndSymbolicLinksLeftOut) {
    char templ[] = "/tmp/colvane-content-XXXXXX";
    const fs::path dir = mkdtemp(templ);
    fs::create_directories(dir / "content" / "smilies");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "content" / "smilies" / "smile.gif") << "GIF89a";
    std::ofstream(dir / "content" / "smilies" / "notes.txt") << "not a picture";
    std::ofstream(dir / "elsewhere" / "secret.png") << "private";
    // A link in place of a picture, and a link in place of a whole folder.
    fs::create_symlink(dir / "elsewhere" / "secret.png", dir / "content" / "smilies" / "link.png");
    fs::create_symlink(dir / "elsewhere", dir / "content" / "backgrounds");
    TWebServer web;
    EXPECT_EQ(InstallContentWeb(web, (dir / "content").string()), 1);
    fs::remove_all(dir);
}
