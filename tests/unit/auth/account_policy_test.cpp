#include "auth/account_policy.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(LoginRefusalTest, RootOnlyWhenAllowedAndOnlyListedShells) {
  const std::vector<std::string> shells{"/bin/sh", "/bin/bash", "/usr/bin/bash"};
  struct testCase {
    std::uint32_t uid;
    const char* shell;
    bool allowRoot;
    const char* refusal;  // nullptr: may log in
  };
  const testCase cases[] = {
      {1000, "/bin/bash", false, nullptr},
      {1000, "/usr/bin/bash", false, nullptr},
      {0, "/bin/bash", false, "root login is not allowed (ALLOW_ROOT_LOGIN)"},
      {0, "/bin/bash", true, nullptr},
      {1000, "/usr/sbin/nologin", false, "shell \"/usr/sbin/nologin\" is not in /etc/shells"},
      {1000, "/bin/false", true, "shell \"/bin/false\" is not in /etc/shells"},
      {0, "/usr/sbin/nologin", true, "shell \"/usr/sbin/nologin\" is not in /etc/shells"},
      {1000, "/bin/bash ", false, "shell \"/bin/bash \" is not in /etc/shells"},  // exact entries only
      {1000, "bash", false, "shell \"bash\" is not in /etc/shells"},
  };
  for (const testCase& c : cases) {
    sessionData account;
    account.Username = "someone";
    account.UID = c.uid;
    account.Shell = c.shell;
    auto why = loginRefusal(account, c.allowRoot, shells);
    const std::string what = std::to_string(c.uid) + " " + c.shell + (c.allowRoot ? " (root allowed)" : "");
    if (c.refusal) {
      ASSERT_TRUE(why.has_value()) << what;
      EXPECT_EQ(*why, c.refusal) << what;
    } else {
      EXPECT_FALSE(why.has_value()) << what << ": " << why.value_or("");
    }
  }
  // No list at all refuses everyone.
  sessionData user;
  user.UID = 1000;
  user.Shell = "/bin/bash";
  EXPECT_TRUE(loginRefusal(user, false, {}).has_value());
}

}  // namespace

}  // namespace corvane
