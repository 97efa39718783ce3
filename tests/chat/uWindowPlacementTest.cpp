#include "chat/uWindowPlacement.h"

#include <gtest/gtest.h>

TEST(WindowPlacement, BesideTheChatRightThenLeftThenAtTheEdge) {
    const QRect area(0, 0, 1280, 900);
    const QSize voice(220, 320);
    struct Case {
        QRect chat;
        QPoint at;
    };
    for (const Case& c : {
             Case{{100, 50, 600, 500}, {708, 50}},   // right of it
             Case{{700, 50, 500, 500}, {472, 50}},   // no room on the right: left of it
             Case{{100, 700, 600, 500}, {708, 580}}, // the top stays inside the area
             Case{{50, 0, 1180, 800}, {1060, 0}},    // no room on either side: the roomier edge
             Case{{0, 0, 1180, 800}, {1060, 0}},
             Case{{150, 0, 1130, 800}, {0, 0}},
         })
        EXPECT_EQ(PlaceBeside(c.chat, voice, area), c.at) << c.chat.x() << "," << c.chat.y();
}
