#include "shell/uLoginAccount.h"

#include "settings/uSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginAccount, KnownAccountTakesNumberAndPasswordAndKeepsItsNicknameWhenNoneCame) {
    TSettings settings;
    TAccount* known = settings.Accounts().Items(settings.Accounts().Add(std::make_unique<TAccount>()));
    known->Nickname = "Alice";
    settings.SetCurrentAccount(known);

    TAccount& account = RememberLoginAccount(settings, 4711, "secret", "");
    EXPECT_EQ(&account, known);
    EXPECT_EQ(settings.Accounts().Count(), 1);
    EXPECT_EQ(account.ID(), 4711);
    EXPECT_EQ(account.Password, "secret");
    EXPECT_EQ(account.Nickname, "Alice");

    RememberLoginAccount(settings, 4711, "secret", "Alicia");
    EXPECT_EQ(known->Nickname, "Alicia");
}

TEST(LoginAccount, UnknownNumberGetsANewCurrentAccount) {
    TSettings settings;
    TAccount& account = RememberLoginAccount(settings, 815, "pw", "Bob");
    EXPECT_EQ(settings.CurrentAccount(), &account);
    EXPECT_EQ(settings.Accounts().Count(), 1);
    EXPECT_EQ(account.ID(), 815);
    EXPECT_EQ(account.Password, "pw");
    EXPECT_EQ(account.Nickname, "Bob");
}

TEST(LoginAccount, LastLoginIsRememberedForTheNextStart) {
    TSettings settings;
    TAccount& account = RememberLoginAccount(settings, 815, "pw", "Bob");
    RememberLastLogin(settings.Common(), account, 815, "pw", 3, "back soon");
    EXPECT_EQ(settings.Common().LastAccountID, 815);
    EXPECT_EQ(settings.Common().LastAccountPwd, "pw");
    EXPECT_EQ(account.LastStatus, 3);
    EXPECT_EQ(account.LastStatusMsg, "back soon");
}

} // namespace
