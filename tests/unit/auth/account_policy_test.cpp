/*
 * Checks loginRefusal and disabledReason against tables of accounts, where each case names the
 * exact refusal text expected, or none. loginRefusal weighs the UID against whether root may log
 * in, and the shell against a list of accepted shells. disabledReason also weighs an optional
 * shadow entry and today's day number. The last case shows a lock winning over both expiry and a
 * refused shell.
 */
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
    // Used only in assertion messages; for example, uid 0 with root allowed gives "0 /bin/bash
    // (root allowed)".
    const std::string what = std::to_string(c.uid) + " " + c.shell + (c.allowRoot ? " (root allowed)" : "");
    if (c.refusal) {
      // ASSERT ends the test here, so *why below is never read from an empty optional.
      ASSERT_TRUE(why.has_value()) << what;
      EXPECT_EQ(*why, c.refusal) << what;
    } else {
      // value_or puts the unexpected refusal in the failure message when there is one.
      EXPECT_FALSE(why.has_value()) << what << ": " << why.value_or("");
    }
  }
  // No list at all refuses everyone.
  sessionData user;
  user.UID = 1000;
  user.Shell = "/bin/bash";
  // Even a non-root user with /bin/bash is refused when the shell list is empty; only that some
  // reason comes back is checked, not its text.
  EXPECT_TRUE(loginRefusal(user, false, {}).has_value());
}

TEST(DisabledReasonTest, LockedExpiredOrWithoutALoginShell) {
  const std::vector<std::string> shells{"/bin/sh", "/bin/bash"};
  const std::int64_t today = 20000;  // days since 1970-01-01
  struct testCase {
    const char* what;
    std::optional<shadowEntry> shadow;
    const char* shell;
    const char* reason;  // nullptr: usable
  };
  // A password field starting with ! or * counts as a lock, while an empty field, a missing entry
  // or a ! later in the field does not. Expiry -1 means none; expiry at or before today (20000)
  // refuses, and 20001 passes.
  const testCase cases[] = {
      {"a hash, no expiry", shadowEntry{"$y$j9T$salt$hash", -1}, "/bin/bash", nullptr},
      {"no shadow entry says nothing", std::nullopt, "/bin/bash", nullptr},
      {"no password at all is not a lock", shadowEntry{"", -1}, "/bin/bash", nullptr},
      {"usermod -L", shadowEntry{"!$y$j9T$salt$hash", -1}, "/bin/bash", "account is locked"},
      {"a locked empty password", shadowEntry{"!", -1}, "/bin/bash", "account is locked"},
      {"never had a password", shadowEntry{"*", -1}, "/bin/bash", "account is locked"},
      {"a hash marked with *", shadowEntry{"*LK*$y$hash", -1}, "/bin/bash", "account is locked"},
      {"a ! later in the field is a hash", shadowEntry{"$1$a!b$c", -1}, "/bin/bash", nullptr},
      {"chage -E 0", shadowEntry{"$y$hash", 0}, "/bin/bash", "account has expired"},
      {"expires today", shadowEntry{"$y$hash", today}, "/bin/bash", "account has expired"},
      {"expires tomorrow", shadowEntry{"$y$hash", today + 1}, "/bin/bash", nullptr},
      {"nologin", shadowEntry{"$y$hash", -1}, "/usr/sbin/nologin", "shell \"/usr/sbin/nologin\" is not in /etc/shells"},
      {"nologin without a shadow entry", std::nullopt, "/usr/sbin/nologin", "shell \"/usr/sbin/nologin\" is not in /etc/shells"},
      {"locked comes first", shadowEntry{"!x", 0}, "/bin/false", "account is locked"},
  };
  for (const testCase& c : cases) {
    sessionData account;
    account.Username = "someone";
    account.UID = 1000;
    account.Shell = c.shell;
    // today is passed in, so the expiry cases never depend on the real clock.
    auto why = disabledReason(account, c.shadow, shells, today);
    if (c.reason) {
      ASSERT_TRUE(why.has_value()) << c.what;
      EXPECT_EQ(*why, c.reason) << c.what;
    } else {
      EXPECT_FALSE(why.has_value()) << c.what << ": " << why.value_or("");
    }
  }
}

}  // namespace

}  // namespace corvane
