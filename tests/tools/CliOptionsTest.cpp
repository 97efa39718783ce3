/*
 * Unit tests for the command-line option layer, which needs no network. ParseCliOptions fills a
 * TCliOptions from an argument vector, or refuses it with an error text. The Apply helpers then
 * copy ports, directories and the file relay from those options into a TCvClient, so every test
 * that applies parses first. ReadCliPassword is checked against a temporary file and the process
 * environment. The JSON line writer is checked for escaping and for its handling of UTF-8.
 */
#include "tools/CliOptions.h"

#include "net/CvClient.h"
#include "net/CvFileRelay.h"
#include "platform/FileUtil.h"
#include "tools/CliJson.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A fresh owner-only file holding text; "" when it cannot be made.
std::string TempFileWith(const std::string& text) {
    // mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array; the
    // result is a unique new name.
    char path[] = "/tmp/colvane-pw-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // Only the name is kept: the descriptor is closed, and WriteFileAtomic then writes the text
    // under that name with mode 0600.
    close(fd);
    return WriteFileAtomic(path, text, 0600) ? path : std::string();
}

// Lets a test leave out the error text by passing nullptr; the message is copied out only when a
// pointer is given.
bool Parse(const std::vector<std::string>& args, TCliOptions& options, std::string* error = nullptr) {
    std::string e;
    const bool ok = ParseCliOptions(args, options, e);
    if (error)
        *error = e;
    return ok;
}

// One parse that uses both value forms: a separate word and the attached "--user=4711".
TEST(CliOptions, LoginCommandWithEveryOption) {
    TCliOptions o;
    ASSERT_TRUE(Parse({"--directory", "dir1.example:4000,dir2.example", "--user=4711", "--password-file",
                       "/pw", "--port", "9001", "--timeout", "2500", "--log", "login"},
                      o));
    ASSERT_EQ(o.Directories.size(), 2u);
    EXPECT_EQ(o.Directories[0], (TCvServiceEndpoint{"dir1.example", 4000}));
    // The second directory has no ":port", so it gets port 24242, while the first keeps its
    // explicit 4000.
    EXPECT_EQ(o.Directories[1], (TCvServiceEndpoint{"dir2.example", 24242}));
    EXPECT_EQ(o.UserID, 4711u);
    EXPECT_EQ(o.PasswordFile, "/pw");
    EXPECT_EQ(o.Port, 9001);
    EXPECT_EQ(o.ConnectTimeout, 2500u);
    EXPECT_TRUE(o.Log);
    EXPECT_EQ(o.Command, "login");

    // This reuses o from the first parse and checks only Help, so it shows that "--help" alone,
    // with no user or command, is accepted, unlike the empty line below.
    ASSERT_TRUE(Parse({"--help"}, o));
    EXPECT_TRUE(o.Help);
}

TEST(CliOptions, UnusableCommandLinesAreRefused) {
    // Every line must be refused with a non-empty error. 4294967296 is 2^32, one past the largest
    // 32-bit value. 70000 is above 65535. "a,b,c" gives three directories where two were accepted
    // above. "a:x" has a port that is not a number. "a:0" is a relay on port 0. The last two lines
    // pass the password on the command line, once in each form.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"login"},                         // no user
                                               {"--user", "0", "login"},          // not a Colvane number
                                               {"--user", "4294967296", "login"}, // beyond 32 bits
                                               {"--user", "1", "logon"},          // unknown command
                                               {"--user", "1", "login", "login"}, // two commands
                                               {"--user", "1", "--port", "0", "login"}, // not a port
                                               {"--user", "1", "--port", "70000", "login"},
                                               {"--user", "1", "--directory", "a,b,c", "login"},
                                               {"--user", "1", "--directory", "a:x", "login"},
                                               {"--user", "1", "--ftp-relay", "a:0", "login"},
                                               {"--user", "1", "--frobnicate", "login"},
                                               {"--user"}, // value missing
                                               {"--user", "1", "--password", "secret", "login"},
                                               {"--user", "1", "--password=secret", "login"}}) {
        TCliOptions o;
        std::string error;
        EXPECT_FALSE(Parse(args, o, &error));
        EXPECT_FALSE(error.empty());
    }
    // The password case is checked again for its message: the message must contain "never" and
    // must not repeat the password it was given.
    TCliOptions o;
    std::string error;
    EXPECT_FALSE(Parse({"--user", "1", "--password", "secret", "login"}, o, &error));
    EXPECT_NE(error.find("never"), std::string::npos);
    EXPECT_EQ(error.find("secret"), std::string::npos);
}

TEST(CliOptions, OtherPortsFollowTheMainPortUnlessGiven) {
    struct Case {
        std::vector<std::string> args;
        uint16_t main, cam, file, audio;
    };
    // The default main port is 8001. Cam, file and audio ports then follow as main+1, +2 and +3,
    // so "--port 9000" gives 9001, 9002 and 9003. An explicit --audio-port or --cam-port replaces
    // only its own port.
    for (const Case& c : {Case{{}, 8001, 8002, 8003, 8004}, Case{{"--port", "9000"}, 9000, 9001, 9002, 9003},
                          Case{{"--port", "9000", "--audio-port", "7000"}, 9000, 9001, 9002, 7000},
                          Case{{"--cam-port", "5555"}, 8001, 5555, 8003, 8004}}) {
        std::vector<std::string> args = c.args;
        // User and command are appended because the parser refuses a line without them.
        args.insert(args.end(), {"--user", "1", "login"});
        TCliOptions o;
        ASSERT_TRUE(Parse(args, o));
        TCvClient client;
        std::string error;
        ASSERT_TRUE(ApplyCliPorts(o, client, error)) << error;
        EXPECT_EQ(client.CvPort(), c.main);
        EXPECT_EQ(client.CvCamPort(), c.cam);
        EXPECT_EQ(client.CvFileSendPort(), c.file);
        EXPECT_EQ(client.CvAudioPort(), c.audio);
    }
    TCliOptions o;
    // 65534 parses as a port, but main+2 and main+3 would be 65536 and 65537, which do not fit in
    // 16 bits, so applying the ports must fail.
    ASSERT_TRUE(Parse({"--port", "65534", "--user", "1", "login"}, o));
    TCvClient client;
    std::string error;
    EXPECT_FALSE(ApplyCliPorts(o, client, error));
}

TEST(CliOptions, OneDirectoryLeavesNoSecondToFallBackOn) {
    TCliOptions o;
    ASSERT_TRUE(Parse({"--directory", "127.0.0.1:5000", "--user", "1", "login"}, o));
    TCvClient client;
    ApplyCliDirectories(o, client);
    EXPECT_EQ(client.ServiceConfig().PrimaryDirectory(), (TCvServiceEndpoint{"127.0.0.1", 5000}));
    // With one directory given, the primary takes it and the secondary stays empty.
    EXPECT_TRUE(client.ServiceConfig().SecondaryDirectory().Empty());
}

TEST(CliOptions, TheFileRelayGoesIntoTheServiceConfiguration) {
    TCliOptions o;
    ASSERT_TRUE(Parse({"--ftp-relay", "files.example", "--user", "1", "login"}, o));
    TCvClient client;
    std::string error;
    ASSERT_TRUE(ApplyCliRelay(o, client, error)) << error;
    // RelayAccountFor combines the host from --ftp-relay with the relay login set on the client.
    // The option gave no port, so the default relay port is expected.
    client.SetRelayLogin("1", "session-secret");
    const cvfile::TRelayAccount account = cvfile::RelayAccountFor(client);
    EXPECT_EQ(account.Host, "files.example");
    EXPECT_EQ(account.Port, cvfile::kDefaultRelayPort);
    EXPECT_EQ(account.Password, "session-secret");
    // The shared account's password file is no option any more.
    EXPECT_FALSE(Parse({"--ftp-password-file", "/tmp/x", "--user", "1", "login"}, o));
}

TEST(CliOptions, PasswordComesFromTheFilesFirstLineOrTheEnvironment) {
    // The file starts with a line ended by CRLF and is followed by a second line. Only the first
    // line is expected back, without the CR, and the inner space is kept.
    const std::string path = TempFileWith("p\xC3\xA4ss word\r\nsecond line\n");
    ASSERT_FALSE(path.empty());
    TCliOptions o;
    o.PasswordFile = path;
    std::string password, error;
    // Overwrite is set to 1, so a value already in the outer environment cannot leak into the
    // test.
    setenv("COLVANE_PASSWORD", "from-env", 1);
    // The file is read first and wins even while the environment variable is set.
    ASSERT_TRUE(ReadCliPassword(o, password, error));
    EXPECT_EQ(password, "p\xC3\xA4ss word");
    o.PasswordFile.clear();
    ASSERT_TRUE(ReadCliPassword(o, password, error));
    EXPECT_EQ(password, "from-env");
    unsetenv("COLVANE_PASSWORD");
    // With no file and no variable, the read fails.
    EXPECT_FALSE(ReadCliPassword(o, password, error));
    o.PasswordFile = "/nonexistent/colvane-password";
    // A password file that cannot be read fails. At this point the variable is unset, so nothing
    // could be taken from it anyway.
    EXPECT_FALSE(ReadCliPassword(o, password, error));
    // TempFileWith leaves the file on disk, so it is removed here.
    std::remove(path.c_str());
}

TEST(CliJson, EventLinesAreValidJsonWhateverTheText) {
    // Each object starts with "event", and the fields follow in the order of the Add calls. Quotes
    // and backslashes in strings are escaped; integers and booleans are written without quotes.
    EXPECT_EQ(TJsonLine("loginFailed").Add("code", int64_t{6}).Add("text", "a \"b\" \\ c").Text(),
              R"({"event":"loginFailed","code":6,"text":"a \"b\" \\ c"})");
    EXPECT_EQ(TJsonLine("login").Add("cvPortOpen", true).Text(), R"({"event":"login","cvPortOpen":true})");
    EXPECT_EQ(JsonString("line\r\nbreak\t\x01\x7f"), R"("line\r\nbreak\t\u0001\u007f")");
    EXPECT_EQ(JsonString("gr\xC3\xBC\xC3\x9F"), "\"gr\xC3\xBC\xC3\x9F\""); // UTF-8 passes
    EXPECT_EQ(JsonString("bad \xE4 byte"), "\"bad \xEF\xBF\xBD byte\"");   // invalid UTF-8 is replaced
}

} // namespace
