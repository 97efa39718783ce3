// Which text a failed login shows when the service's directory could not be reached.
#include "shell/uLoginErrors.h"

#include "net/CvServiceConfig.h"
#include "support/Printers.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(LoginErrors, AnUnreachableDirectoryIsTheServiceUnlessTheComputerHasNoNetwork) {
    struct Case {
        const char* Host;
        bool NetworkUp;
        bool ServiceOnly;
    };
    for (const Case& c : {Case{"127.0.0.1", false, true}, Case{"localhost", false, true},
                          Case{"dir.example.org", true, true}, Case{"dir.example.org", false, false}}) {
        TCvServiceConfig config;
        config.SetPrimaryDirectory({c.Host, 1234});
        config.SetSecondaryDirectory({});
        EXPECT_EQ(ServiceOnlyUnreachable(config, c.NetworkUp), c.ServiceOnly) << c.Host << " " << c.NetworkUp;
    }
    EXPECT_EQ(std::string(LoginErrorText(TClientError::ceNoInternet, true).Ident),
              "CV_LOGIN_FAILED_SERVICE_UNREACHABLE");
    EXPECT_EQ(std::string(LoginErrorText(TClientError::ceNoInternet, false).Ident),
              "CV_LOGIN_FAILED_NOINTERNET");
    EXPECT_EQ(std::string(LoginErrorText(TClientError::ceWrongUsernsameOrPassword, true).Ident),
              "CV_LOGIN_FAILED_LOGIN_INVALID");
}

} // namespace

namespace {

TEST(LoginErrors, AThrottledLoginIsToldAsAWaitNotAsALock) {
    const TLoginErrorText text = LoginErrorText(TClientError::ceLoginThrottled, false);
    EXPECT_STREQ(text.Ident, "CV_LOGIN_FAILED_THROTTLED");
    EXPECT_NE(std::string(text.Default).find("[$NAME] seconds"), std::string::npos);
    EXPECT_EQ(ThrottleSeconds(TCvClient::ErrorText(TClientError::ceLoginThrottled)), "60");
    EXPECT_EQ(ThrottleSeconds("too many failed logins, try again in 42 seconds"), "42");
}

} // namespace
