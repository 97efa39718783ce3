// A tool window beside the window it serves, on the screen's work area.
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
         {Case{"right of it", QRect(100, 100, 500, 400), QPoint(604, 100)},
          Case{"left when the right is full", QRect(900, 200, 380, 400), QPoint(646, 200)},
          Case{"over its edge when both are full", QRect(0, 100, 1280, 400), QPoint(1030, 100)},
          Case{"up from the bottom", QRect(100, 800, 500, 400), QPoint(604, 710)},
          Case{"down from above the area", QRect(100, 0, 500, 400), QPoint(604, 30)}})
        EXPECT_EQ(PlaceBeside(c.Chat, palette, area), c.At) << c.Name;
    EXPECT_EQ(PlaceBeside(QRect(10, 10, 100, 100), QSize(2000, 2000), area), area.topLeft());
}

} // namespace
