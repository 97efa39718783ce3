// Which addresses the messenger trusts with the user's credentials for a game page.
#include "shell/uGameSignIn.h"

#include <gtest/gtest.h>

namespace {

TEST(GameSignIn, CredentialsGoOnlyOverHttpsOrToThisComputer) {
    struct Case {
        const char* Address;
        bool May;
    };
    for (const Case& c :
         {Case{"https://games.example.org/chess.php", true}, Case{"HTTPS://games.example.org", true},
          Case{"http://127.0.0.1:24280", true}, Case{"http://localhost/games/chess.php?lang=en_US", true},
          Case{"http://[::1]:8080/x", true}, Case{"http://games.example.org", false},
          Case{"http://192.168.1.20:24280", false}, Case{"http://127.0.0.1.example.org/", false},
          Case{"http://localhost.example.org/", false}, Case{"http://127.0.0.1@example.org/", false},
          Case{"ftp://127.0.0.1/", false}, Case{"", false}}) {
        EXPECT_EQ(MaySendCredentials(c.Address), c.May) << c.Address;
    }
    // No request at all where credentials may not go.
    EXPECT_EQ(FetchGameToken("http://192.0.2.1:9", 100001, "secret"), "");
}

} // namespace
