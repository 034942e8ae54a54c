// Starting a prepared userCommand as a child process, owning it until it has been reaped, and
// running short commands to their end. The child's end is awaited through a pidfd, output pipes
// are read asynchronously: nothing here blocks an I/O thread. A childProcess belongs to one
// coroutine (or strand) at a time.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>

#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "process/user_command.h"

namespace asio = boost::asio;

// The child's standard input, output and error: descriptors the caller keeps owning (they are
// duplicated into the child); -1 means the null device.
struct childStdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

struct childOptions {
  childStdio stdio;
  // When set: the child starts a new session and takes this terminal as its controlling terminal.
  int controllingTerminal = -1;
};

// A started child. Ending the owner of a child that still runs kills it (SIGKILL) and reaps it
// in the background; killAndWait() does the same and waits for the end.
class childProcess {
 public:
  childProcess() = default;
  childProcess(childProcess&& other) noexcept;
  childProcess& operator=(childProcess&& other) noexcept;
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess();

  pid_t pid() const { return pid_; }
  // Started and not yet reaped.
  bool running() const { return static_cast<bool>(pidfd_); }

  // SIGKILL through the pidfd (never hits a reused pid); the caller still waits.
  void kill();
  // The child's end: success for exit status 0, else "exit status N" or "signal: killed".
  asio::awaitable<status> wait();
  asio::awaitable<void> killAndWait();

 private:
  friend asio::awaitable<result<childProcess>> startChild(const userCommand& cmd, const childOptions& options);
  void abandon() noexcept;

  pid_t pid_ = -1;
  // Registered with the reactor only while a wait is under way: an idle child costs nothing there.
  unique_fd pidfd_;
  std::optional<asio::any_io_executor> executor_;
};

// Starts cmd as its user. A failure before the program runs comes back as the error, worded
// like "fork/exec /usr/bin/tmux: no such file or directory", "chdir /home/x: permission denied",
// "setuid 1001: operation not permitted" or "drop privileges: uid 0 could be regained".
asio::awaitable<result<childProcess>> startChild(const userCommand& cmd, const childOptions& options);

enum class keepOutput { none, standardOutput, combined };

struct runResult {
  std::string output;        // what was kept, also when the command failed
  status outcome = success();  // the start error or the exit as wait() words it
};

// Starts cmd, collects the output asked for (the rest goes to the null device) until the
// command closes it, and waits for the command's end. For short commands such as tmux's.
asio::awaitable<runResult> run(const userCommand& cmd, keepOutput keep);

// The text of a wait status, as wait() reports it.
status exitStatus(int waitStatus);
