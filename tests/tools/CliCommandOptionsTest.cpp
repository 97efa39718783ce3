#include "media/uVideoDevice.h"
#include "tools/CliOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(CliCommandOptions, CommandsTakeTheirWordsAndOptions) {
    TCliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCliOptions({"--user", "1", "send", "-42", "hello there"}, o, error)) << error;
    EXPECT_EQ(o.Command, "send");
    EXPECT_EQ(o.Args, (std::vector<std::string>{"-42", "hello there"}));

    ASSERT_TRUE(ParseCliOptions({"--user", "1", "listen", "--seconds", "5"}, o, error)) << error;
    EXPECT_EQ(o.Option("seconds"), "5");

    ASSERT_TRUE(
        ParseCliOptions({"--user", "1", "search", "--city=Bern", "--online", "--max", "3"}, o, error));
    EXPECT_EQ(o.Option("city"), "Bern");
    EXPECT_TRUE(o.HasOption("online"));
    EXPECT_EQ(o.Option("max"), "3");
    EXPECT_FALSE(o.HasOption("nick"));

    ASSERT_TRUE(ParseCliOptions({"--user", "1", "peer", "5", "20"}, o, error));
    ASSERT_TRUE(ParseCliOptions({"--user", "1", "peer", "5", "40", "a||1||0"}, o, error));
    EXPECT_EQ(o.Args.size(), 3u);
}

TEST(CliCommandOptions, WrongWordCountsAndForeignOptionsAreRefused) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--user", "1", "send", "5"},                       // no text
             {"--user", "1", "send", "5", "a", "b"},             // one word too many
             {"--user", "1", "typing", "5"},                     // on or off missing
             {"--user", "1", "contacts", "extra"},               // takes no word
             {"--user", "1", "login", "--seconds", "5"},         // an option of another command
             {"--user", "1", "listen", "--seconds"},             // value missing
             {"--user", "1", "add-group"},                       // no name
             {"--user", "1", "search", "--online=1", "--bogus"}, // unknown option
         }) {
        TCliOptions o;
        std::string error;
        EXPECT_FALSE(ParseCliOptions(args, o, error)) << args[2];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

TEST(CliCommandOptions, WebcamOptions) {
    TCliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseCliOptions({"--user", "1", "listen", "--allow-cam", "--cam-device", "/dev/video2"}, o, error))
        << error;
    EXPECT_TRUE(o.HasOption("allow-cam"));
    ASSERT_TRUE(
        ParseCliOptions({"--user", "1", "cam-view", "7", "--frames", "5", "--save", "/tmp/x"}, o, error))
        << error;
    EXPECT_EQ(o.Args, std::vector<std::string>{"7"});
    EXPECT_EQ(o.Option("frames"), "5");
    EXPECT_FALSE(ParseCliOptions({"--user", "1", "cam-view"}, o, error));

    struct Case {
        const char* text;
        bool ok;
        int index;
    };
    for (const Case& c :
         {Case{"test", true, TestPatternDriverIndex}, Case{"", true, TestPatternDriverIndex},
          Case{"/dev/video0", true, 0}, Case{"/dev/video9", true, 9}, Case{"/dev/video10", false, 0},
          Case{"/dev/video-1", false, 0}, Case{"/dev/video01", false, 0}, Case{"/dev/sda", false, 0}}) {
        int index = -1;
        EXPECT_EQ(ParseCamDevice(c.text, index), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
}
