#include "process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "base/file_limit.h"
#include "base/unique_fd.h"

namespace corvane {

namespace {

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto waitRead = asio::posix::stream_descriptor::wait_read;
constexpr std::size_t readChunk = 64 * 1024;

// Called directly: the C library's header for these lacks C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int signalPidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U)); }

// Raw credential syscalls: glibc's wrappers would try to reach the parent's other threads.
#ifdef SYS_setgroups32
constexpr long sysSetgroups = SYS_setgroups32, sysSetgid = SYS_setgid32, sysSetuid = SYS_setuid32;
constexpr long sysSetresgid = SYS_setresgid32, sysSetresuid = SYS_setresuid32;
constexpr long sysGetresgid = SYS_getresgid32, sysGetresuid = SYS_getresuid32;
#else
constexpr long sysSetgroups = SYS_setgroups, sysSetgid = SYS_setgid, sysSetuid = SYS_setuid;
constexpr long sysSetresgid = SYS_setresgid, sysSetresuid = SYS_setresuid;
constexpr long sysGetresgid = SYS_getresgid, sysGetresuid = SYS_getresuid;
#endif
constexpr long keepId = -1;  // for setres[ug]id: leave this one as it is

// What the child sends back through the report pipe when it cannot run the program: the step,
// errno, and the id the step concerns where it names one.
// The look at a file to read (childOptions::checkFile) reports through the same pipe: fileChecked
// when the program is about to run on it, one of the other file steps when it will not run.
enum class failedStep : int {
  exec, chdir, setgroups, setgid, setuid, gidRegained, uidRegained, idsKept,
  fileChecked, fileNoStatus, fileNotRegular, fileUnreadable,
};
struct childFailure {
  failedStep step;
  int err;
  std::uint32_t id;
  std::uint32_t gid;  // beside id, for idsKept
  std::uint64_t size;  // for fileChecked
};

bool fileStep(failedStep step) {
  return step == failedStep::fileNoStatus || step == failedStep::fileNotRegular || step == failedStep::fileUnreadable;
}

std::string childFailureText(const childFailure& failure, const std::string& path, const std::string& dir) {
  std::string id = std::to_string(failure.id);
  switch (failure.step) {
    case failedStep::chdir: return "chdir " + dir + ": " + errnoText(failure.err);
    case failedStep::setgroups: return "setgroups: " + errnoText(failure.err);
    case failedStep::setgid: return "setgid " + id + ": " + errnoText(failure.err);
    case failedStep::setuid: return "setuid " + id + ": " + errnoText(failure.err);
    case failedStep::gidRegained: return "drop privileges: gid " + id + " could be regained";
    case failedStep::uidRegained: return "drop privileges: uid " + id + " could be regained";
    case failedStep::idsKept: return "drop privileges: ids did not all change to uid " + id + " gid " + std::to_string(failure.gid);
    case failedStep::fileNoStatus:
    case failedStep::fileUnreadable: return "open " + path + ": " + errnoText(failure.err);
    case failedStep::fileNotRegular: return path + ": not a regular file";
    case failedStep::exec:
    case failedStep::fileChecked: break;
  }
  return "fork/exec " + path + ": " + errnoText(failure.err);
}

// Everything the child needs, laid out before fork: the child may not allocate.
struct childPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t groupCount;
  int stdio[3];
  int controllingTerminal;
  int report;
  rlimit fileLimit;
  const char* checkFile;  // nullptr: no file to look at
};

// "/proc/self/fd/N" into buf, without the C library's formatting (not async-signal-safe).
void procFdPath(int fd, char (&buf)[32]) {
  const char prefix[] = "/proc/self/fd/";
  std::size_t n = sizeof prefix - 1;
  std::memcpy(buf, prefix, n);
  char digits[12];
  int d = 0;
  unsigned v = static_cast<unsigned>(fd);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d > 0) buf[n++] = digits[--d];
  buf[n] = '\0';
}

// The forked child. Only async-signal-safe calls from here to execve.
[[noreturn]] void runChild(const childPlan& plan) noexcept {
  int report = plan.report;
  auto fail = [&report](failedStep step, std::uint32_t id = 0, std::uint32_t gid = 0) {
    childFailure f{step, errno, id, gid, 0};
    while (::write(report, &f, sizeof f) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };

  // Default dispositions: nothing the server catches or ignores carries over into the program.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // fails harmlessly for the C library's reserved signals
  }
  // Nothing blocked (the parent blocked everything around fork).
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Keep the report pipe above 2, where wiring standard input, output and error cannot hit it.
  if (report < 3) {
    int lifted = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) ::_exit(127);
    report = lifted;
  }

  // A new session whose controlling terminal is the given terminal, when asked.
  if (plan.controllingTerminal >= 0) {
    if (::setsid() < 0) fail(failedStep::exec);
    if (::ioctl(plan.controllingTerminal, TIOCSCTTY, 0) < 0) fail(failedStep::exec);
  }

  // Standard input, output and error: the given descriptors, the null device for the others.
  // Every source is first lifted above 2 so that placing one cannot overwrite another.
  int source[3];
  int null = -1;
  for (int i = 0; i < 3; ++i) {
    source[i] = plan.stdio[i];
    if (source[i] < 0) {
      if (null < 0 && (null = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) fail(failedStep::exec);
      source[i] = null;
    }
  }
  for (int& fd : source) {
    if (fd < 3 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) fail(failedStep::exec);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(source[i], i) < 0) fail(failedStep::exec);  // the copy is not close-on-exec
  }

  // The descriptor limit the server started with, not the one it raised for itself.
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &plan.fileLimit, nullptr) != 0) fail(failedStep::exec);

  // The ids held before the change, for the proof below.
  uid_t oldUid = 0, oldEuid = 0, oldSuid = 0;
  gid_t oldGid = 0, oldEgid = 0, oldSgid = 0;
  if (::syscall(sysGetresuid, &oldUid, &oldEuid, &oldSuid) != 0) fail(failedStep::exec);
  if (::syscall(sysGetresgid, &oldGid, &oldEgid, &oldSgid) != 0) fail(failedStep::exec);

  // Groups, then group id, then user id: once the user id is given up the others cannot change.
  if (::syscall(sysSetgroups, plan.groupCount, plan.groups) != 0) fail(failedStep::setgroups);
  if (::syscall(sysSetgid, plan.gid) != 0) fail(failedStep::setgid, plan.gid);
  if (::syscall(sysSetuid, plan.uid) != 0) fail(failedStep::setuid, plan.uid);

  // Proof that the old group id is gone, real, effective and saved alike (a capability kept
  // across the change would bring it back). Root as the user may change groups at will.
  if (plan.uid != 0 && oldGid != plan.gid &&
      (::syscall(sysSetgid, oldGid) == 0 || ::syscall(sysSetresgid, keepId, oldGid, keepId) == 0))
    fail(failedStep::gidRegained, oldGid);
  // The same for the old user id.
  if (oldUid != plan.uid &&
      (::syscall(sysSetuid, oldUid) == 0 || ::syscall(sysSetresuid, keepId, oldUid, keepId) == 0))
    fail(failedStep::uidRegained, oldUid);
  // And every id, real, effective and saved, is now the user's.
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::syscall(sysGetresuid, &ruid, &euid, &suid) != 0 || ::syscall(sysGetresgid, &rgid, &egid, &sgid) != 0)
    fail(failedStep::exec);
  if (ruid != plan.uid || euid != plan.uid || suid != plan.uid || rgid != plan.gid || egid != plan.gid ||
      sgid != plan.gid) {
    errno = 0;
    fail(failedStep::idsKept, plan.uid, plan.gid);
  }

  // The file the program is to read, looked at with the user's rights before the server answers
  // anything: its status through a descriptor that cannot read (so a FIFO or a device is never
  // opened), then, for a regular file only, an open for reading by way of that descriptor,
  // which the user's permissions decide as they will for the program.
  if (plan.checkFile) {
    int look = ::open(plan.checkFile, O_PATH | O_CLOEXEC);
    struct stat st {};
    if (look < 0 || ::fstat(look, &st) != 0) fail(failedStep::fileNoStatus);
    if (!S_ISREG(st.st_mode)) {
      errno = 0;
      fail(failedStep::fileNotRegular);
    }
    char again[32];
    procFdPath(look, again);
    int readable = ::open(again, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (readable < 0) fail(failedStep::fileUnreadable);
    ::close(readable);
    ::close(look);
    childFailure checked{failedStep::fileChecked, 0, 0, 0, static_cast<std::uint64_t>(st.st_size)};
    while (::write(report, &checked, sizeof checked) < 0 && errno == EINTR) {
    }
  }

  // The directory is entered with the user's rights, not root's.
  if (::chdir(plan.dir) != 0) fail(failedStep::chdir);

  // No descriptor of the server reaches the program; the report pipe closes at exec.
  if (report > 3 && ::close_range(3, static_cast<unsigned>(report) - 1, 0) != 0) fail(failedStep::exec);
  if (::close_range(static_cast<unsigned>(report) + 1, ~0U, 0) != 0) fail(failedStep::exec);

  ::execve(plan.path, plan.argv, plan.envp);
  fail(failedStep::exec);
  ::_exit(127);
}

std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reaps a child whose owner has gone, without holding anybody up.
asio::awaitable<void> reapInBackground(asio::posix::stream_descriptor pidfd, pid_t pid) {
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r != 0) co_return;  // reaped, or not ours to reap any more
    auto [ec] = co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, awaitTuple);
    if (ec == asio::error::operation_aborted) co_return;
  }
}

}  // namespace

status exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    int code = WEXITSTATUS(waitStatus);
    if (code == 0) return success();
    return error{"exit status " + std::to_string(code)};
  }
  if (WIFSIGNALED(waitStatus)) {
    std::string name = ::strsignal(WTERMSIG(waitStatus));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return error{"signal: " + name};
  }
  return error{"exit status unknown"};
}

childProcess::childProcess(childProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), checked_(std::move(other.checked_)), pidfd_(std::move(other.pidfd_)), executor_(std::move(other.executor_)) {}

childProcess& childProcess::operator=(childProcess&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    checked_ = std::move(other.checked_);
    pidfd_ = std::move(other.pidfd_);
    executor_ = std::move(other.executor_);
  }
  return *this;
}

childProcess::~childProcess() { abandon(); }

void childProcess::kill() {
  if (pidfd_) signalPidfd(pidfd_.get(), SIGKILL);
}

void childProcess::abandon() noexcept {
  if (!pidfd_) return;
  kill();
  try {
    asio::posix::stream_descriptor watch(*executor_, pidfd_.get());
    pidfd_.release();
    asio::co_spawn(*executor_, reapInBackground(std::move(watch), pid_), asio::detached);
  } catch (...) {
    // No way to reap it later: the child was killed and is reaped here, which takes a moment.
    ::waitpid(pid_, nullptr, 0);
    pidfd_.reset();
  }
}

asio::awaitable<status> childProcess::wait() {
  if (!pidfd_) co_return error{"wait: no child"};
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pidfd_.reset();
      co_return exitStatus(st);
    }
    if (r < 0) {
      int err = errno;
      pidfd_.reset();
      co_return error{"wait: " + errnoText(err)};
    }
    // The pidfd becomes readable when the child ends; the watch gives it back unclosed.
    asio::posix::stream_descriptor watch(*executor_, pidfd_.get());
    auto [ec] = co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, awaitTuple);
    watch.release();
    if (ec) co_return error{"wait: " + ec.message()};
  }
}

asio::awaitable<void> childProcess::killAndWait() {
  if (!pidfd_) co_return;
  kill();
  co_await wait();
}

asio::awaitable<result<childProcess>> startChild(const userCommand& cmd, const childOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  auto startError = [&cmd](int err) { return error{"fork/exec " + cmd.path + ": " + errnoText(err)}; };

  std::vector<char*> argv = cStrings(cmd.args);
  std::vector<char*> envp = cStrings(cmd.env);
  std::vector<gid_t> groups(cmd.groups.begin(), cmd.groups.end());

  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) co_return startError(errno);
  unique_fd reportRead(reportPipe[0]);
  unique_fd reportWrite(reportPipe[1]);

  childPlan plan{cmd.path.c_str(),
                 argv.data(),
                 envp.data(),
                 cmd.dir.c_str(),
                 cmd.uid,
                 cmd.gid,
                 groups.data(),
                 groups.size(),
                 {options.stdio.in, options.stdio.out, options.stdio.err},
                 options.controllingTerminal,
                 reportWrite.get(),
                 originalOpenFileLimit(),
                 options.checkFile.empty() ? nullptr : options.checkFile.c_str()};

  // Signals stay blocked from fork until the child has reset their handlers.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) runChild(plan);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) co_return startError(forkErr);
  reportWrite.reset();

  childProcess child;
  child.pid_ = pid;
  int pidfd = openPidfd(pid);  // close-on-exec by definition
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    co_return error{"pidfd_open: " + errnoText(err)};
  }
  child.pidfd_.reset(pidfd);
  child.executor_ = executor;

  // The report pipe reaches end of file when the exec succeeded, or holds why it did not
  // (after what the look at the file found, when there was one).
  asio::posix::stream_descriptor report(executor, reportRead.release());
  for (;;) {
    childFailure failure{};
    auto [ec, n] = co_await asio::async_read(report, asio::buffer(&failure, sizeof failure), awaitTuple);
    if (n == sizeof failure) {
      using found = fileCheck::found;
      if (failure.step == failedStep::fileChecked) {
        child.checked_ = {found::regularFile, failure.size, {}};
        continue;
      }
      co_await child.wait();
      if (fileStep(failure.step)) {
        found what = failure.step == failedStep::fileNoStatus    ? found::noStatus
                     : failure.step == failedStep::fileNotRegular ? found::notRegular
                                                                  : found::unreadable;
        child.checked_ = {what, 0, childFailureText(failure, options.checkFile, cmd.dir)};
        co_return std::move(child);
      }
      co_return error{childFailureText(failure, cmd.path, cmd.dir)};
    }
    if (ec && ec != asio::error::eof) {
      co_await child.killAndWait();
      co_return error{"fork/exec " + cmd.path + ": " + ec.message()};
    }
    co_return std::move(child);
  }
}

asio::awaitable<runResult> run(const userCommand& cmd, keepOutput keep, std::size_t limit) {
  auto executor = co_await asio::this_coro::executor;
  runResult out;
  unique_fd readEnd, writeEnd;
  if (keep != keepOutput::none) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      out.outcome = error{"pipe: " + errnoText(errno)};
      co_return out;
    }
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
  }
  childOptions options;
  options.stdio.out = writeEnd.get();
  if (keep == keepOutput::combined) options.stdio.err = writeEnd.get();

  auto started = co_await startChild(cmd, options);
  writeEnd.reset();  // the output ends when the child's copies close
  if (!started) {
    out.outcome = started.err();
    co_return out;
  }
  if (readEnd) {
    // Kept up to the limit, then read into a scratch buffer and dropped until the pipe ends.
    asio::posix::stream_descriptor pipe(executor, readEnd.release());
    auto [ec, n] = co_await asio::async_read(pipe, asio::dynamic_buffer(out.output, limit), awaitTuple);
    if (ec != asio::error::eof && out.output.size() == limit) {
      std::vector<char> scratch(readChunk);
      for (;;) {
        auto [more, dropped] = co_await pipe.async_read_some(asio::buffer(scratch), awaitTuple);
        if (dropped > 0) out.cut = true;
        if (more) break;
      }
    }
  }
  out.outcome = co_await started->wait();
  co_return out;
}

childOutput::childOutput(childProcess child, asio::posix::stream_descriptor out,
                         std::optional<asio::posix::stream_descriptor> errors, std::size_t errorLimit)
    : child_(std::move(child)), out_(std::move(out)), errorPipe_(std::move(errors)), errorLimit_(errorLimit) {}

void childOutput::takeErrors() {
  char chunk[4096];
  // Bounded: a child that writes there without pause must not hold the thread.
  for (int round = 0; round < 16; ++round) {
    ssize_t n = ::read(errorPipe_->native_handle(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      errorPipe_.reset();  // ended, or unreadable: nothing more will come
      return;
    }
    std::size_t room = errorLimit_ - errors_.size();
    std::size_t kept = std::min(room, static_cast<std::size_t>(n));
    errors_.append(chunk, kept);
    if (kept < static_cast<std::size_t>(n)) errorsCut_ = true;
  }
}

asio::awaitable<result<std::size_t>> childOutput::readSome(asio::mutable_buffer buffer) {
  if (!out_.is_open()) co_return error{"read: output closed"};
  for (;;) {
    ssize_t n = ::read(out_.native_handle(), buffer.data(), buffer.size());
    if (n >= 0) co_return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return error{"read: " + errnoText(errno)};
    if (auto waited = co_await waitOutput(); !waited) co_return waited.err();
  }
}

asio::awaitable<status> childOutput::waitOutput() {
  using namespace asio::experimental::awaitable_operators;
  if (!out_.is_open()) co_return error{"read: output closed"};
  // Wait for output, or for standard error to need emptying: a child blocked writing there
  // would never write the output.
  for (;;) {
    std::error_code failed;
    if (errorPipe_) {
      auto ready = co_await (out_.async_wait(waitRead, awaitTuple) || errorPipe_->async_wait(waitRead, awaitTuple));
      if (ready.index() == 1) {
        takeErrors();
        continue;
      }
      failed = std::get<0>(std::get<0>(ready));
    } else {
      std::tie(failed) = co_await out_.async_wait(waitRead, awaitTuple);
    }
    if (failed) co_return error{"read: " + failed.message()};
    co_return success();
  }
}

asio::awaitable<status> childOutput::finish() {
  using namespace asio::experimental::awaitable_operators;
  out_.close();
  // Standard error is emptied while the child runs, and once more after its end. Both sides
  // only wait (the pidfd turns readable at the end), so whichever comes first loses nothing.
  while (errorPipe_ && child_.running()) {
    asio::posix::stream_descriptor end(out_.get_executor(), child_.pidfd_.get());
    auto ready = co_await (end.async_wait(waitRead, awaitTuple) || errorPipe_->async_wait(waitRead, awaitTuple));
    end.release();
    takeErrors();
    if (ready.index() == 0) break;
  }
  errorPipe_.reset();
  co_return co_await child_.wait();
}

bool pipeFailure(const error& e) { return e.text.starts_with("pipe: "); }

asio::awaitable<result<childOutput>> startReading(const userCommand& cmd, std::size_t errorLimit, std::string checkFile) {
  auto executor = co_await asio::this_coro::executor;
  auto makePipe = [](unique_fd& readEnd, unique_fd& writeEnd) -> status {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return error{"pipe: " + errnoText(errno)};
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
    return success();
  };
  unique_fd outRead, outWrite, errRead, errWrite;
  if (auto made = makePipe(outRead, outWrite); !made) co_return made.err();
  // A 1 MiB pipe (64 KiB by default) lets a reader such as cat hand over more per wake-up: a 1 GiB
  // download ran about 15% faster. If the kernel refuses, the default size still works.
  ::fcntl(outRead.get(), F_SETPIPE_SZ, 1 << 20);
  if (errorLimit > 0) {
    if (auto made = makePipe(errRead, errWrite); !made) co_return made.err();
  }
  childOptions options;
  options.stdio.out = outWrite.get();
  options.stdio.err = errWrite.get();
  options.checkFile = std::move(checkFile);

  auto started = co_await startChild(cmd, options);
  // The pipes end when the child's copies close.
  outWrite.reset();
  errWrite.reset();
  if (!started) co_return started.err();

  // Only the server's read ends are non-blocking; the child's write ends stay as they were.
  asio::posix::stream_descriptor out(executor, outRead.release());
  out.non_blocking(true);
  std::optional<asio::posix::stream_descriptor> errors;
  if (errRead) {
    errors.emplace(executor, errRead.release());
    errors->non_blocking(true);
  }
  co_return childOutput(std::move(*started), std::move(out), std::move(errors), errorLimit);
}

}  // namespace corvane
