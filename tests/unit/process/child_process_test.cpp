#include "process/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "run_coroutine.h"

namespace {

constexpr std::uint32_t nobody = 65534;

userCommand asNobody(std::string path, std::vector<std::string> args) {
  userCommand cmd;
  cmd.path = path;
  cmd.args.push_back(path);
  for (auto& a : args) cmd.args.push_back(a);
  cmd.dir = "/";
  cmd.env = {"PATH=/usr/bin:/bin", "ONLY=this"};
  cmd.uid = nobody;
  cmd.gid = nobody;
  return cmd;
}

runResult runNow(const userCommand& cmd, keepOutput keep) { return runCoroutine(run(cmd, keep)); }

class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  }
};

TEST_F(ChildProcess, RunsWithTheGivenIdentityEnvironmentAndDirectory) {
  auto cmd = asNobody("/bin/sh", {"-c", "id -u; id -g; id -G; pwd; env"});
  cmd.groups = {nobody, 100};
  cmd.dir = "/usr";
  auto r = runNow(cmd, keepOutput::standardOutput);
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.err().text;
  // env lists the shell's own PWD besides what was given.
  EXPECT_EQ(r.output, "65534\n65534\n65534 100\n/usr\nPATH=/usr/bin:/bin\nONLY=this\nPWD=/usr\n");
}

TEST_F(ChildProcess, EmptyGroupListClearsSupplementaryGroups) {
  // The server's own supplementary groups must not carry over.
  gid_t mine[] = {10, 20};
  ASSERT_EQ(::setgroups(2, mine), 0);
  auto r = runNow(asNobody("/bin/sh", {"-c", "grep ^Groups: /proc/self/status"}), keepOutput::standardOutput);
  ::setgroups(0, nullptr);
  ASSERT_TRUE(r.output.starts_with("Groups:")) << r.output;
  EXPECT_EQ(r.output.find_first_of("0123456789"), std::string::npos) << r.output;
}

TEST_F(ChildProcess, StartFailuresSayWhatFailed) {
  namespace fs = std::filesystem;
  auto r = runNow(asNobody("/nonexistent/tmux", {}), keepOutput::combined);
  EXPECT_EQ(r.outcome.err().text, "fork/exec /nonexistent/tmux: no such file or directory");

  fs::path closed = fs::temp_directory_path() / ("corvane-closed-" + std::to_string(::getpid()));
  fs::create_directory(closed);
  ::chmod(closed.c_str(), 0700);  // root's own: nobody may not enter
  auto cmd = asNobody("/bin/true", {});
  cmd.dir = closed.string();
  r = runNow(cmd, keepOutput::none);
  fs::remove(closed);
  EXPECT_EQ(r.outcome.err().text, "chdir " + closed.string() + ": permission denied");
}

TEST_F(ChildProcess, ExitStatusAndOutputs) {
  auto r = runNow(asNobody("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}), keepOutput::combined);
  EXPECT_EQ(r.outcome.err().text, "exit status 3");
  EXPECT_EQ(r.output, "out\nerr\n");
  r = runNow(asNobody("/bin/sh", {"-c", "echo out; echo err >&2"}), keepOutput::standardOutput);
  EXPECT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.output, "out\n");
  r = runNow(asNobody("/bin/sh", {"-c", "kill -9 $$"}), keepOutput::none);
  EXPECT_EQ(r.outcome.err().text, "signal: killed");
}

TEST_F(ChildProcess, NoServerDescriptorOrSignalSettingReachesTheChild) {
  // A descriptor left inheritable on purpose, an ignored and a blocked signal.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);

  auto fds = runNow(asNobody("/bin/sh", {"-c", "ls /proc/$$/fd | tr '\\n' ' '"}), keepOutput::standardOutput);
  // grep reads its own settings as the launcher left them. (A shell would not do: it blocks
  // every signal of its own around each fork, and a child can look at it inside that window.)
  auto signals = runNow(asNobody("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}), keepOutput::standardOutput);
  ::close(leaky);
  ::signal(SIGPIPE, oldPipe);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ASSERT_TRUE(fds.outcome.ok());
  // The shell itself holds its standard descriptors and, while it runs ls, one pipe end.
  EXPECT_TRUE(fds.output.starts_with("0 1 2 ")) << fds.output;
  EXPECT_EQ(fds.output.find(" " + std::to_string(leaky) + " "), std::string::npos) << fds.output;
  ASSERT_TRUE(signals.outcome.ok());
  EXPECT_EQ(signals.output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(ChildProcess, KillAndWaitLeavesNoZombie) {
  pid_t pid = runCoroutine([]() -> asio::awaitable<pid_t> {
    userCommand cmd = asNobody("/bin/sleep", {"100"});
    childOptions options;
    auto child = co_await startChild(cmd, options);
    EXPECT_TRUE(child.ok());
    pid_t p = child->pid();
    co_await child->killAndWait();
    EXPECT_FALSE(child->running());
    co_return p;
  }());
  EXPECT_NE(::kill(pid, 0), 0);  // gone, reaped
}

TEST_F(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = runCoroutine([]() -> asio::awaitable<pid_t> {
    userCommand cmd = asNobody("/bin/sleep", {"100"});
    childOptions options;
    auto child = co_await startChild(cmd, options);
    co_return child->pid();  // the child object ends here, with the process still running
  }());
  EXPECT_NE(::kill(pid, 0), 0);
}

// Changes the calling thread's own capability state for one scope; the child inherits it
// from the thread that forks it, which is this one.
class scopedEffectiveCaps {
 public:
  explicit scopedEffectiveCaps(int dropped) {
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[CAP_TO_INDEX(dropped)].effective &= ~CAP_TO_MASK(dropped);
    ok_ = ok_ && ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~scopedEffectiveCaps() { ::syscall(SYS_capset, &header_, saved_); }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST_F(ChildProcess, IdentityFailuresNameTheStep) {
  struct row {
    int capability;
    std::string want;
  } rows[] = {
      {CAP_SETUID, "setuid 65534: operation not permitted"},
      {CAP_SETGID, "setgroups: operation not permitted"},
  };
  for (const auto& r : rows) {
    runResult got;
    {
      scopedEffectiveCaps without(r.capability);
      ASSERT_TRUE(without.ok()) << "capset: " << errnoText(errno);
      got = runNow(asNobody("/bin/true", {}), keepOutput::none);
    }
    EXPECT_EQ(got.outcome.ok() ? "started" : got.outcome.err().text, r.want);
  }
}

TEST_F(ChildProcess, ChildThatCouldRegainRootNeverRunsTheProgram) {
  // With this bit a change of user id keeps every capability, so the old ids stay within
  // reach; the launcher must notice and refuse to run anything.
  int oldBits = ::prctl(PR_GET_SECUREBITS);
  ASSERT_GE(oldBits, 0);
  if (::prctl(PR_SET_SECUREBITS, oldBits | SECBIT_NO_SETUID_FIXUP) != 0)
    GTEST_SKIP() << "cannot set securebits: " << errnoText(errno);
  auto ownGroup = asNobody("/bin/true", {});
  ownGroup.gid = 0;  // root's group kept on purpose: only the user id can be tested
  auto asNobodyGroup = runNow(asNobody("/bin/true", {}), keepOutput::none);
  auto asRootGroup = runNow(ownGroup, keepOutput::none);
  ::prctl(PR_SET_SECUREBITS, oldBits);
  EXPECT_EQ(asNobodyGroup.outcome.ok() ? "started" : asNobodyGroup.outcome.err().text,
            "drop privileges: gid 0 could be regained");
  EXPECT_EQ(asRootGroup.outcome.ok() ? "started" : asRootGroup.outcome.err().text,
            "drop privileges: uid 0 could be regained");
}

}  // namespace
