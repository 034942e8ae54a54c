#include "terminal/tmux.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/settings.h"
#include "run_coroutine.h"
#include "process/child_process.h"

namespace corvane {

namespace {

TEST(TmuxInteractiveShellCommand, QuotesTheShell) {
  struct row {
    std::string shell, want;
  } rows[] = {
      {"/bin/zsh", "exec '/bin/zsh' -i"},
      {"", "exec '/bin/bash' -i"},
      {"/opt/it's/sh", "exec '/opt/it'\\''s/sh' -i"},
      {"/x/'$(id)'", "exec '/x/'\\''$(id)'\\''' -i"},
  };
  for (const auto& r : rows) {
    sessionData who;
    who.Shell = r.shell;
    EXPECT_EQ(tmuxInteractiveShellCommand(who), r.want) << r.shell;
  }
}

TEST(ParseSessionList, TrimsAndSkipsBlankLines) {
  EXPECT_EQ(parseSessionList(" main \r\n\r\n\twork\n\n"), (std::vector<std::string>{"main", "work"}));
  EXPECT_EQ(parseSessionList("\n \n"), std::vector<std::string>{});
}

TEST(TmuxVersionTakesFeatures, FromThreeTwoOn) {
  struct row {
    const char* output;
    bool want;
  } rows[] = {
      {"tmux 3.3a\n", true},  {"tmux 3.2\n", true},      {"tmux 3.10\n", true},   {"tmux 4.0\n", true},
      {"tmux next-3.4\n", true}, {"tmux 3.1c\n", false}, {"tmux 2.9a\n", false}, {"tmux 3\n", false},
      {"tmux master\n", false}, {"", false},              {"tmux 99999999999999999999.1", true},
  };
  for (const auto& r : rows) EXPECT_EQ(tmuxVersionTakesFeatures(r.output), r.want) << r.output;
}

// The real tmux, on a server of its own (TMUX_TMPDIR reaches tmux through the user's environment).
class TmuxOps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
    dir_ = std::filesystem::temp_directory_path() / ("corvane-tmux-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    startupSettings().tmuxPath = "/usr/bin/tmux";
    who_.Username = "root";
    who_.UID = ::getuid();
    who_.GID = ::getgid();
    who_.Home = "/";
    who_.Shell = "/bin/sh";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    tmux({"kill-server"});
    ::unsetenv("TMUX_TMPDIR");
    std::filesystem::remove_all(dir_);
  }
  runResult tmux(std::vector<std::string> args) {
    return runCoroutine(run(tmuxCommand(who_, std::move(args)), keepOutput::combined));
  }
  std::filesystem::path dir_;
  sessionData who_;
};

TEST_F(TmuxOps, NoServerMeansNoSessions) {
  EXPECT_EQ(runCoroutine(listTmuxSessions(who_)), std::vector<std::string>{});
  EXPECT_FALSE(runCoroutine(tmuxSessionExists("main", who_)));
}

TEST_F(TmuxOps, NamesReachExactlyThatSession) {
  for (std::string name : {"work", "a"}) {
    auto r = runCoroutine(run(createTmuxSession(name, who_), keepOutput::combined));
    ASSERT_TRUE(r.outcome.ok()) << r.output;
  }
  EXPECT_EQ(runCoroutine(listTmuxSessions(who_)), (std::vector<std::string>{"a", "work"}));
  EXPECT_TRUE(runCoroutine(tmuxSessionExists("work", who_)));
  // tmux alone would take "wo" as a prefix of "work" and "a.0" as pane 0 of "a".
  EXPECT_FALSE(runCoroutine(tmuxSessionExists("wo", who_)));
  EXPECT_FALSE(runCoroutine(tmuxSessionExists("a.0", who_)));

  runCoroutine(configureTmuxSession("wo", who_));
  EXPECT_EQ(tmux({"show-options", "-t", "=work:", "mouse"}).output, "");

  runCoroutine(configureTmuxSession("work", who_));
  EXPECT_EQ(tmux({"show-options", "-t", "=work:", "mouse"}).output, "mouse on\n");
  EXPECT_EQ(tmux({"show-options", "-t", "=work:", "default-shell"}).output, "default-shell /bin/sh\n");
  EXPECT_EQ(tmux({"show-options", "-t", "=work:", "default-command"}).output,
            "default-command \"exec '/bin/sh' -i\"\n");
  auto passthrough = tmux({"show-options", "-g", "allow-passthrough"}).output;
  EXPECT_TRUE(passthrough == "allow-passthrough on\n" || passthrough == "allow-passthrough all\n") << passthrough;
  EXPECT_EQ(tmux({"show-options", "-t", "=a:", "mouse"}).output, "");
}

// The settings reach tmux through its own command parser and its formats: a shell path with
// quotes, format syntax and a semicolon arrives unchanged, and a value the session holds
// otherwise is set again.
TEST_F(TmuxOps, SettingsHoldAwkwardValuesAndRepairDrift) {
  auto shell = dir_ / "it's #{a},b}c ##;";
  std::ofstream(shell) << "#!/bin/sh\nexec /bin/sh \"$@\"\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  who_.Shell = shell.string();
  auto created = runCoroutine(run(createTmuxSession("main", who_), keepOutput::combined));
  ASSERT_TRUE(created.outcome.ok()) << created.output;
  auto value = [&](std::string option) { return tmux({"show-options", "-v", "-t", "=main:", option}).output; };

  EXPECT_EQ(value("mouse"), "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    runCoroutine(configureTmuxSession("main", who_));
    EXPECT_EQ(value("mouse"), "on\n");
    EXPECT_EQ(value("default-shell"), shell.string() + "\n");
    EXPECT_EQ(value("default-command"), tmuxInteractiveShellCommand(who_) + "\n");
    // Someone changes them between two attachments.
    tmux({"set-option", "-t", "=main:", "mouse", "off"});
    tmux({"set-option", "-t", "=main:", "default-command", "exec /bin/sh"});
    tmux({"set-option", "-t", "=main:", "default-shell", "/bin/sh"});
  }
}

// tmux waits escape-time after an ESC before taking it as a key: its default of 500 ms makes
// leaving insert mode in vim slow. Configuring shortens only that default, never a user's value.
TEST_F(TmuxOps, EscapeTimeShortenedOnlyFromTmuxDefault) {
  who_.Home = dir_.string();  // tmux reads the user's ~/.tmux.conf from here
  struct row {
    std::string config, want;
  } rows[] = {
      {"", "escape-time 10\n"},
      {"set-option -s escape-time 300\n", "escape-time 300\n"},
      {"set-option -s escape-time 0\n", "escape-time 0\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.config);
    std::ofstream(dir_ / ".tmux.conf") << r.config;
    auto created = runCoroutine(run(createTmuxSession("main", who_), keepOutput::combined));
    ASSERT_TRUE(created.outcome.ok()) << created.output;
    runCoroutine(configureTmuxSession("main", who_));
    EXPECT_EQ(tmux({"show-options", "-s", "escape-time"}).output, r.want);
    // The next row needs a new server: wait for this one to be gone.
    tmux({"kill-server"});
    for (int i = 0; i < 200 && std::filesystem::exists(dir_ / ("tmux-" + std::to_string(::getuid())) / "default"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

}  // namespace corvane
