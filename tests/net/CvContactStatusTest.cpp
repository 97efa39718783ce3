/*
 * Checks the two mappings between TCvContactStatus and the server's status codes. Outgoing, both
 * offline and both sender states are sent as code 1. Incoming codes 2 to 5 map directly. For codes
 * 1 and 0, and for unknown codes, which act like 0, a positive contact number gives online or
 * offline, while zero or a negative number gives the matching sender state.
 */
#include "net/CvContactStatus.h"

#include <gtest/gtest.h>

using enum TCvContactStatus;

TEST(CvContactStatus, ToServerSendsOfflineAndSenderStatesAsOnline) {
    struct Case {
        TCvContactStatus status;
        int code;
    };
    for (const Case& c :
         {Case{csOffline, 1}, Case{csSenderOff, 1}, Case{csSenderOn, 1}, Case{csOnline, 1},
          Case{csOnShortAway, 2}, Case{csOnAway, 3}, Case{csOnDND, 4}, Case{csONInvisible, 5}})
        EXPECT_EQ(ContactStatusToServer(c.status), c.code) << static_cast<int>(c.status);
}

TEST(CvContactStatus, FromServerDependsOnTheContactNumberForOnlineAndOffline) {
    struct Case {
        int code;
        int32_t id;
        TCvContactStatus status;
    };
    for (const Case& c :
         {Case{1, 5, csOnline}, Case{1, 0, csSenderOn}, Case{1, -5, csSenderOn}, Case{0, 5, csOffline},
          Case{0, -5, csSenderOff}, Case{6, 5, csOffline}, Case{-1, 0, csSenderOff},
          Case{2, -5, csOnShortAway}, Case{3, 5, csOnAway}, Case{4, 5, csOnDND}, Case{5, -1, csONInvisible}})
        EXPECT_EQ(ContactStatusFromServer(c.code, c.id), c.status) << c.code << " for " << c.id;
}
