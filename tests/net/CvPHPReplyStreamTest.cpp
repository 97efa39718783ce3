/*
 * Checks how a reply stream reads named values: tag names match regardless of case, text comes
 * back unescaped, text that is not an integer or a missing tag gives the default, and clearing
 * empties everything.
 */
#include "net/CvPHPReplyStream.h"

#include <gtest/gtest.h>

TEST(CvPHPReplyStream, ReadsNamedValuesLikeTheRequestStream) {
    TCvPHPReplyStream s;
    s.SetText("<Balance>12.50</Balance><COUNT>3</count><name>&lt;b&gt;</name><bad>x1</bad><r></r>");
    EXPECT_EQ(s.ReadString("BALANCE", "?"), "12.50");
    EXPECT_EQ(s.ReadInteger("count", -1), 3);
    EXPECT_EQ(s.ReadString("name", ""), "&lt;b&gt;"); // no unescaping
    EXPECT_EQ(s.ReadInteger("bad", -1), -1);
    // "12.50" is not a whole number, so the integer read falls back to the default.
    EXPECT_EQ(s.ReadInteger("balance", -1), -1);
    EXPECT_EQ(s.ReadString("r", "?"), "");
    EXPECT_EQ(s.ReadString("missing", "?"), "?");

    s.SetText("</x><x>1</x>"); // the first closing tag comes before the opening one
    // A closing tag ahead of the opening one gives the default, even though a proper pair follows
    // it.
    EXPECT_EQ(s.ReadString("x", "?"), "?");
    s.Clear();
    EXPECT_EQ(s.Text(), "");
    EXPECT_EQ(s.ReadInteger("x", 7), 7);
}
