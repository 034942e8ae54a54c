/*
 * Checks how a command is prepared to run as a logged-in user: the environment passed on from the
 * server's, the starting directory, and the assembled userCommand. alice supplies the session
 * data, with / as home so that workingDir keeps it.
 */
#include "process/user_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane {

namespace {

sessionData alice() {
  sessionData who;
  who.Username = "alice";
  who.UID = 1001;
  who.GID = 1002;
  who.Groups = {1002, 27};
  who.Home = "/";
  who.Shell = "/bin/zsh";
  return who;
}

TEST(UserEnv, DropsServerIdentityAndSecretsAndAppendsTheUsers) {
  // Variables are dropped by exact, case-sensitive name, so near names such as USERNAME,
  // JWT_SECRETS, home and SUDO_PS1 stay. Survivors keep their order, then the user's HOME, USER,
  // LOGNAME and SHELL and fixed TERM and COLORTERM are appended.
  const std::vector<std::string> server = {
      "PATH=/usr/bin",          "HOME=/root",         "USER=root",         "LOGNAME=root",
      "SHELL=/bin/bash",        "TERM=screen",        "COLORTERM=24bit",   "TMUX=/tmp/tmux-0/default,1,0",
      "TMUX_PANE=%1",           "SUDO_USER=bob",      "SUDO_UID=1",        "SUDO_GID=1",
      "SUDO_COMMAND=/bin/x",    "JWT_SECRET=deadbeef", "LANG=C.UTF-8",     "TMUX_TMPDIR=/run/t",
      "TERM_PROGRAM=vscode",    "USERNAME=kept",      "HOMEDIR=kept",      "JWT_SECRETS=kept",
      "home=lower-case-kept",   "SUDO_PS1=kept"};
  const std::vector<std::string> want = {
      "PATH=/usr/bin", "LANG=C.UTF-8", "TMUX_TMPDIR=/run/t", "TERM_PROGRAM=vscode", "USERNAME=kept", "HOMEDIR=kept",
      "JWT_SECRETS=kept", "home=lower-case-kept", "SUDO_PS1=kept",
      "HOME=/", "USER=alice", "LOGNAME=alice", "SHELL=/bin/zsh", "TERM=xterm-256color", "COLORTERM=truecolor"};
  EXPECT_EQ(userEnvFrom(server, alice()), want);
}

TEST(UserEnv, EmptyShellStaysEmpty) {
  auto who = alice();
  who.Shell.clear();
  auto env = userEnvFrom({}, who);
  // No shell is substituted: the entry is still present with an empty value.
  EXPECT_NE(std::find(env.begin(), env.end(), "SHELL="), env.end());
}

TEST(UserEnv, ReadsTheProcessEnvironmentWithoutTheSigningKey) {
  ::setenv("JWT_SECRET", "0123", 1);
  ::setenv("CORVANE_TEST_KEEP", "yes", 1);
  // userEnv reads the live process environment, so the two variables are set only around the call.
  auto env = userEnv(alice());
  ::unsetenv("JWT_SECRET");
  ::unsetenv("CORVANE_TEST_KEEP");
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("JWT_SECRET=")) << e;
  EXPECT_NE(std::find(env.begin(), env.end(), "CORVANE_TEST_KEEP=yes"), env.end());
}

TEST(WorkingDir, HomeOnlyWhenItIsADirectory) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("corvane-wd-" + std::to_string(::getpid()));
  fs::create_directories(base / "home");
  std::ofstream(base / "file") << "x";
  fs::create_directory_symlink(base / "home", base / "link");

  struct row {
    std::string home, tmpdir, want;
  } rows[] = {
      {(base / "home").string(), "", (base / "home").string()},
      {(base / "link").string(), "", (base / "link").string()},  // links are followed, path kept
      {(base / "missing").string(), "/var/tmp", "/var/tmp"},
      {(base / "file").string(), "/var/tmp", "/var/tmp"},
      {(base / "file").string(), "", "/tmp"},
      {"", "", "/tmp"},
  };
  for (const auto& r : rows) {
    sessionData who = alice();
    who.Home = r.home;
    EXPECT_EQ(workingDir(who, r.tmpdir), r.want) << "home=" << r.home;
  }
  fs::remove_all(base);
}

TEST(DirectUserCommand, CarriesIdentityDirectoryAndEnvironment) {
  auto cmd = directUserCommand("/usr/bin/tmux", {"list-sessions"}, alice());
  EXPECT_EQ(cmd.path, "/usr/bin/tmux");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"/usr/bin/tmux", "list-sessions"}));
  // The directory comes from workingDir with alice's home, and the environment from userEnv, whose
  // last entry is COLORTERM.
  EXPECT_EQ(cmd.dir, "/");
  EXPECT_EQ(cmd.uid, 1001u);
  EXPECT_EQ(cmd.gid, 1002u);
  EXPECT_EQ(cmd.groups, (std::vector<std::uint32_t>{1002, 27}));
  EXPECT_EQ(cmd.env.back(), "COLORTERM=truecolor");
}

}  // namespace

}  // namespace corvane
