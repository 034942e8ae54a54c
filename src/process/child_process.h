// Starting a prepared userCommand as a child process, owning it until it has been reaped,
// running short commands to their end and reading a long output as it comes. The child's end is
// awaited through a pidfd, output pipes are read asynchronously: nothing here blocks an I/O
// thread. A childProcess (and a childOutput) belongs to one coroutine (or strand) at a time.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "process/user_command.h"

namespace corvane {

namespace asio = boost::asio;

// The child's standard input, output and error: descriptors the caller keeps owning (they are
// duplicated into the child); -1 means the null device.
struct childStdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// What a child found at the file it was asked to look at before its program ran.
struct fileCheck {
  enum class found {
    notChecked,   // no file asked for, or the start failed before the look
    regularFile,  // a regular file the user may read: the program ran
    noStatus,     // its status cannot be learned with the user's rights (missing, no search right)
    notRegular,   // a directory, device, FIFO or socket: never opened for reading
    unreadable,   // a regular file the user may not open for reading
  };
  found what = found::notChecked;
  std::uint64_t size = 0;  // of a regular file
  std::string why;         // for noStatus and unreadable: "open /x: permission denied"
};

struct childOptions {
  childStdio stdio;
  // When set: the child starts a new session and takes this terminal as its controlling terminal.
  int controllingTerminal = -1;
  // When set: before its program runs, the child, already with the user's identity, looks at
  // this file and reports what it found in checkedFile(); the program runs only for a regular
  // file that the user may open for reading.
  std::string checkFile;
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
  // What the child found at childOptions::checkFile.
  const fileCheck& checkedFile() const { return checked_; }

  // SIGKILL through the pidfd (never hits a reused pid); the caller still waits.
  void kill();
  // The child's end: success for exit status 0, else "exit status N" or "signal: killed".
  asio::awaitable<status> wait();
  asio::awaitable<void> killAndWait();

 private:
  friend asio::awaitable<result<childProcess>> startChild(const userCommand& cmd, const childOptions& options);
  friend class childOutput;  // watches the pidfd beside its error pipe
  void abandon() noexcept;

  pid_t pid_ = -1;
  fileCheck checked_;
  // Registered with the reactor only while a wait is under way: an idle child costs nothing there.
  unique_fd pidfd_;
  std::optional<asio::any_io_executor> executor_;
};

// Starts cmd as its user. A failure before the program runs comes back as the error, worded
// like "fork/exec /usr/bin/tmux: no such file or directory", "chdir /home/x: permission denied",
// "setuid 1001: operation not permitted" or "drop privileges: uid 0 could be regained".
// With checkFile set, a start that got as far as the look at the file succeeds whatever it
// found; the program runs only when checkedFile() says regularFile (otherwise the child has
// ended by itself, and wait() reaps it).
asio::awaitable<result<childProcess>> startChild(const userCommand& cmd, const childOptions& options);

enum class keepOutput { none, standardOutput, combined };

struct runResult {
  std::string output;        // what was kept, also when the command failed
  bool cut = false;          // more output came than was kept
  status outcome = success();  // the start error or the exit as wait() words it
};

// What run() keeps of a command's output unless told otherwise: far more than any tmux reply,
// little enough that no user can make the server hold much.
inline constexpr std::size_t defaultOutputLimit = 16 * 1024 * 1024;

// Starts cmd, collects the output asked for (the rest goes to the null device) until the
// command closes it, and waits for the command's end. For short commands such as tmux's.
// Output past the limit is read and dropped, so the command never blocks on a full pipe.
asio::awaitable<runResult> run(const userCommand& cmd, keepOutput keep, std::size_t limit = defaultOutputLimit);

// A started child whose standard output is read as it comes, for output of any size (a file
// sent to a browser). Its standard error, when kept, is gathered in between, up to a limit,
// so that a child writing there never blocks. Moving it is fine; using it from two
// coroutines at once is not.
class childOutput {
 public:
  // Some of the output into buffer (not empty), waiting until there is some: 0 bytes once
  // it has ended.
  asio::awaitable<result<std::size_t>> readSome(asio::mutable_buffer buffer);
  // Stops reading (a child still writing meets a closed pipe and ends), waits for the child's
  // end and returns it as childProcess::wait() words it. Call it once, also after a failed read.
  asio::awaitable<status> finish();

  // For a reader that takes the bytes itself (splice): the output's non-blocking descriptor,
  // and a wait until it holds bytes or has ended, emptying standard error meanwhile.
  int outputDescriptor() { return out_.native_handle(); }
  asio::awaitable<status> waitOutput();
  // Ends the child at once (SIGKILL), for a reader that stops early; finish() still reaps it.
  void kill() { child_.kill(); }
  const fileCheck& checkedFile() const { return child_.checkedFile(); }

  // The standard error kept so far; complete after finish().
  const std::string& errors() const { return errors_; }
  bool errorsCut() const { return errorsCut_; }
  pid_t pid() const { return child_.pid(); }

 private:
  friend asio::awaitable<result<childOutput>> startReading(const userCommand& cmd, std::size_t errorLimit,
                                                          std::string checkFile);
  childOutput(childProcess child, asio::posix::stream_descriptor out, std::optional<asio::posix::stream_descriptor> errors,
              std::size_t errorLimit);
  // Takes what the error pipe holds now, without waiting.
  void takeErrors();

  childProcess child_;
  asio::posix::stream_descriptor out_;
  std::optional<asio::posix::stream_descriptor> errorPipe_;
  std::size_t errorLimit_ = 0;
  std::string errors_;
  bool errorsCut_ = false;
};

// Starts cmd with its standard output on a pipe for childOutput::readSome. Standard error is
// kept up to errorLimit bytes; 0 sends it to the null device. Start failures are worded as
// startChild's; a pipe that cannot be made as "pipe: " and the cause. checkFile: as
// childOptions::checkFile; the result's checkedFile() tells whether the program runs.
asio::awaitable<result<childOutput>> startReading(const userCommand& cmd, std::size_t errorLimit = 0,
                                                  std::string checkFile = {});

// Whether an error of startReading is the pipe's (the command was never started).
bool pipeFailure(const error& e);

// The text of a wait status, as wait() reports it.
status exitStatus(int waitStatus);

}  // namespace corvane
