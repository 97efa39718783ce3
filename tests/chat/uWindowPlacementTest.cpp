// Small windows of a chat open beside it, on the screen's work area.
#include "chat/uWindowPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, BesideTheChatOnTheWorkArea) {
    const QRect area(0, 30, 1280, 870); // a panel at the top
    const QSize palette(250, 190);
    struct Case {
        const char* Name;
        QRect Chat;
        QPoint At;
    };
    for (const Case& c :
         {Case{"right of it", QRect(100, 100, 500, 400), QPoint(608, 100)},
          Case{"left when the right is full", QRect(900, 200, 380, 400), QPoint(642, 200)},
          Case{"over its edge when both are full", QRect(0, 100, 1280, 400), QPoint(1030, 100)},
          Case{"up from the bottom", QRect(100, 800, 500, 400), QPoint(608, 710)},
          Case{"down from above the area", QRect(100, 0, 500, 400), QPoint(608, 30)}})
        EXPECT_EQ(PlaceBeside(c.Chat, palette, area), c.At) << c.Name;
    EXPECT_EQ(PlaceBeside(QRect(10, 10, 100, 100), QSize(2000, 2000), area), area.topLeft());
}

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

} // namespace
