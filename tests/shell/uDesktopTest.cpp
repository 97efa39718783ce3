#include "shell/uDesktop.h"

#include <gtest/gtest.h>
#include <vector>

// Addresses reach the browser from the network too (links in chats, game events): only http and
// https ones are opened; the program's own pages on disk go through the local-file routine.
TEST(Desktop, OnlyWebAddressesAreOpenedAndLocalFilesOnlyOnPurpose) {
    std::vector<QString> opened;
    SetWebAddressOpener([&opened](const QString& address) {
        opened.push_back(address);
        return true;
    });
    struct Case {
        const char* address;
        const char* opens; // nullptr: refused
    };
    for (const Case& c :
         {Case{"https://example.org/a?b=1", "https://example.org/a?b=1"},
          Case{"HTTP://Example.org/", "http://example.org/"},
          Case{"www.example.org", "http://www.example.org"},
          Case{" http://example.org/x ", "http://example.org/x"}, Case{"file:///etc/passwd", nullptr},
          Case{"javascript:alert(1)", nullptr}, Case{"JavaScript:alert(1)", nullptr},
          Case{"/etc/passwd", nullptr}, Case{"~/.ssh/id_rsa", nullptr},
          Case{"data:text/html,<b>x</b>", nullptr}, Case{"ftp://example.org/f", nullptr},
          Case{"http://", nullptr}, Case{"", nullptr}}) {
        opened.clear();
        EXPECT_EQ(OpenWebAddress(QString::fromLatin1(c.address)), c.opens != nullptr) << c.address;
        EXPECT_EQ(IsWebAddress(QString::fromLatin1(c.address)), c.opens != nullptr) << c.address;
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u) << c.address;
            EXPECT_EQ(opened[0], QString::fromLatin1(c.opens));
        } else {
            EXPECT_TRUE(opened.empty()) << c.address;
        }
    }
    opened.clear();
    EXPECT_TRUE(OpenLocalFile(QStringLiteral("/tmp/page one.html")));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("file:///tmp/page one.html")});
    SetWebAddressOpener({});
}
