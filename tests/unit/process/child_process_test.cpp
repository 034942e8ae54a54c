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

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "run_coroutine.h"

namespace corvane {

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

userCommand asNobodyForCheck() { return asNobody("/bin/echo", {"ran"}); }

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
  // A descriptor left inheritable on purpose, an ignored and a blocked signal. The descriptor is
  // numbered above those the shell opens for its own pipe, which it may still hold while ls runs.
  int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  int leaky = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaky, 100);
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

// seq's output, built here to compare with.
std::string numbersUpTo(int last) {
  std::string out;
  for (int i = 1; i <= last; ++i) out += std::to_string(i) + "\n";
  return out;
}

TEST_F(ChildProcess, RunKeepsOutputUpToItsLimitAndStillReapsTheCommand) {
  struct row {
    const char* script;
    std::size_t limit;
    std::string want;
    bool cut;
  } rows[] = {
      {"printf 0123456789abc", 10, "0123456789", true},
      {"printf 0123456789", 10, "0123456789", false},
      {"printf 012", 10, "012", false},
      // Far past the pipe's capacity: the command ends only if the rest is drained.
      {"head -c 4000000 /dev/zero | tr '\\0' x", 5, "xxxxx", true},
  };
  for (const auto& r : rows) {
    auto got = runCoroutine(run(asNobody("/bin/sh", {"-c", r.script}), keepOutput::standardOutput, r.limit));
    EXPECT_TRUE(got.outcome.ok()) << r.script << ": " << got.outcome.err().text;
    EXPECT_EQ(got.output, r.want) << r.script;
    EXPECT_EQ(got.cut, r.cut) << r.script;
  }
}

struct streamed {
  std::string output;
  std::string errors;
  bool errorsCut = false;
  status outcome = success();
  pid_t pid = -1;
};

// Reads a child's output piece by piece as a file endpoint would, up to stopAfter bytes; a
// child still running after 30 s is killed, so that a fault shows as a failure, not a hang.
streamed readThrough(const userCommand& cmd, std::size_t errorLimit, std::size_t stopAfter = SIZE_MAX) {
  return runCoroutine([](const userCommand& c, std::size_t limit, std::size_t stop) -> asio::awaitable<streamed> {
    streamed got;
    auto out = co_await startReading(c, limit);
    if (!out) {
      got.outcome = out.err();
      co_return got;
    }
    got.pid = out->pid();
    asio::steady_timer watchdog(co_await asio::this_coro::executor, std::chrono::seconds(30));
    watchdog.async_wait([pid = got.pid](boost::system::error_code ec) {
      if (!ec) ::kill(pid, SIGKILL);
    });
    std::vector<char> chunk(64 * 1024);
    while (got.output.size() < stop) {
      auto n = co_await out->readSome(asio::buffer(chunk));
      if (!n) {
        got.outcome = n.err();
        break;
      }
      if (*n == 0) break;
      got.output.append(chunk.data(), *n);
    }
    auto end = co_await out->finish();
    if (got.outcome.ok()) got.outcome = end;
    watchdog.cancel();
    got.errors = out->errors();
    got.errorsCut = out->errorsCut();
    co_return got;
  }(cmd, errorLimit, stopAfter));
}

TEST_F(ChildProcess, StreamsOutputOfAnySizeInOrderAndReapsTheChild) {
  auto got = readThrough(asNobody("/usr/bin/seq", {"1", "500000"}), 0);
  ASSERT_TRUE(got.outcome.ok()) << got.outcome.err().text;
  EXPECT_EQ(got.output.size(), numbersUpTo(500000).size());
  EXPECT_TRUE(got.output == numbersUpTo(500000));
  EXPECT_EQ(got.errors, "");
  EXPECT_NE(::kill(got.pid, 0), 0);  // reaped
}

TEST_F(ChildProcess, StreamKeepsStandardErrorBesideTheOutputWithoutBlockingTheChild) {
  // 300 kB of errors before any output: more than a pipe holds, so the child would block on
  // its standard error if nobody emptied it while waiting for the output.
  auto script = "head -c 300000 /dev/zero | tr '\\0' e >&2; seq 1 200000; exit 4";
  auto got = readThrough(asNobody("/bin/sh", {"-c", script}), 1000);
  EXPECT_EQ(got.outcome.err().text, "exit status 4");
  EXPECT_TRUE(got.output == numbersUpTo(200000)) << got.output.size();
  EXPECT_EQ(got.errors, std::string(1000, 'e'));
  EXPECT_TRUE(got.errorsCut);

  got = readThrough(asNobody("/bin/sh", {"-c", "echo out; echo 'no such file' >&2"}), 1000);
  EXPECT_TRUE(got.outcome.ok());
  EXPECT_EQ(got.output, "out\n");
  EXPECT_EQ(got.errors, "no such file\n");
  EXPECT_FALSE(got.errorsCut);
}

TEST_F(ChildProcess, StreamStoppedEarlyEndsTheChild) {
  // The reader gives up (a browser went away): the child meets the closed pipe and ends.
  auto got = readThrough(asNobody("/usr/bin/seq", {"1", "100000000"}), 100, 100000);
  EXPECT_GE(got.output.size(), 100000u);
  EXPECT_EQ(got.outcome.err().text, "signal: broken pipe");
  EXPECT_NE(::kill(got.pid, 0), 0);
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

}  // namespace corvane

namespace corvane {

namespace {

struct looked {
  fileCheck checked;
  std::string output;
  std::string startError;
};

// Starts a program that says it ran, asking the child to look at file first.
looked lookAt(const std::string& file) {
  return runCoroutine([](std::string f) -> asio::awaitable<looked> {
    looked got;
    auto out = co_await startReading(asNobodyForCheck(), 0, f);
    if (!out) {
      got.startError = out.err().text;
      co_return got;
    }
    got.checked = out->checkedFile();
    std::vector<char> chunk(4096);
    for (;;) {
      auto n = co_await out->readSome(asio::buffer(chunk));
      if (!n || *n == 0) break;
      got.output.append(chunk.data(), *n);
    }
    co_await out->finish();
    co_return got;
  }(file));
}

TEST_F(ChildProcess, FileLookedAtWithTheUsersRightsBeforeTheProgramRuns) {
  namespace fs = std::filesystem;
  using found = fileCheck::found;
  fs::path dir = fs::temp_directory_path() / ("corvane-check-" + std::to_string(::getpid()));
  fs::create_directories(dir / "closed");
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "closed").c_str(), 0700);
  auto write = [](const fs::path& p, std::string_view text, mode_t mode) {
    FILE* f = std::fopen(p.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ::chmod(p.c_str(), mode);
  };
  write(dir / "open.txt", "12345", 0644);
  write(dir / "private.txt", "secret", 0600);
  write(dir / "closed" / "inner.txt", "x", 0644);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);

  const struct {
    fs::path path;
    found what;
    std::string why;
  } cases[] = {
      {dir / "open.txt", found::regularFile, ""},
      {dir / "missing", found::noStatus, "open " + (dir / "missing").string() + ": no such file or directory"},
      {dir / "closed" / "inner.txt", found::noStatus, "open " + (dir / "closed" / "inner.txt").string() + ": permission denied"},
      {dir / "private.txt", found::unreadable, "open " + (dir / "private.txt").string() + ": permission denied"},
      {dir, found::notRegular, dir.string() + ": not a regular file"},
      {dir / "fifo", found::notRegular, (dir / "fifo").string() + ": not a regular file"},  // no writer: an open would block
      {"/dev/null", found::notRegular, "/dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    auto got = lookAt(c.path);
    EXPECT_EQ(got.startError, "") << c.path;
    EXPECT_EQ(got.checked.what, c.what) << c.path;
    EXPECT_EQ(got.checked.why, c.why) << c.path;
    // The program ran only on the readable file.
    EXPECT_EQ(got.output, c.what == found::regularFile ? "ran\n" : "") << c.path;
    if (c.what == found::regularFile) {
      EXPECT_EQ(got.checked.size, 5u);
    }
  }
  fs::remove_all(dir);
}

}  // namespace

}  // namespace corvane
