#include "files/upload_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "process/user_command.h"

namespace corvane {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

// $1 the directory, $2 the first path to try, $3 and $4 what goes before and after the number
// of the next ones, $5 the body's stated length (empty when not stated). On standard output
// the number of the name taken, once the file exists; errors on standard error; status 0 once
// every byte of standard input is in the file. SIGTERM (the body stopped short) removes the
// file once cat has seen the end of its input.
constexpr std::string_view script = R"sh(PATH=/usr/bin:/bin
set -C
umask 022
made=
trap 'if [ -n "$made" ]; then rm -f -- "$f"; fi; exit 143' TERM
if [ -n "$5" ]; then
  free=$(stat -f -c '%a %S' -- "$1") || exit 1
  set -- "$@" $free
  if [ "$5" -gt "$(($6 * $7))" ]; then echo "$0: No space left on device" >&2; exit 1; fi
fi
f=$2
i=0
while [ -e "$f" ] || [ -L "$f" ] || ! { command exec 3>"$f"; } 2>/dev/null; do
  if [ ! -e "$f" ] && [ ! -L "$f" ]; then
    command exec 3>"$f" || exit 1
    break
  fi
  i=$((i + 1))
  if [ "$i" -gt 999 ]; then echo "$0: too many files of this name" >&2; exit 1; fi
  f=$3$i$4
done
made=1
echo "$i"
cat >&3 || { rm -f -- "$f"; exit 1; }
)sh";
// The existence tests before the creating redirection matter: with noclobber the shell still
// opens an existing FIFO or device for writing, so only a free name reaches it.

// A 1 MiB pipe (64 KiB by default): fewer wake-ups of cat and of the server per megabyte.
constexpr int pipeSize = 1 << 20;
// The child's complaints are a line or two.
constexpr std::size_t errorsKept = 4096;
// A stated length the shell's arithmetic can hold; beyond it no disk has the room anyway.
constexpr std::uint64_t lengthCap = std::uint64_t{1} << 62;

status makePipe(unique_fd& readEnd, unique_fd& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return error{"pipe: " + errnoText(errno)};
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return success();
}

// Waits for fd to become ready, at most uploadChildPatience; false on a timeout or an error.
asio::awaitable<bool> readyInTime(asio::posix::stream_descriptor& fd, asio::posix::descriptor_base::wait_type what) {
  asio::steady_timer timer(fd.get_executor(), uploadChildPatience);
  auto ready = co_await (fd.async_wait(what, awaitTuple) || timer.async_wait(awaitTuple));
  co_return ready.index() == 0 && !std::get<0>(std::get<0>(ready));
}

}  // namespace

std::string_view uploadScript() { return script; }

uploadRefusal uploadRefusalFor(std::string_view errors, std::string_view exitText) {
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ' || errors.back() == '\r')) errors.remove_suffix(1);
  std::string_view line = errors.substr(errors.rfind('\n') + 1);  // npos + 1 is 0
  if (line.empty()) return {500, "upload failed: " + std::string(exitText)};
  auto colon = line.rfind(": ");
  std::string reason(colon == std::string_view::npos ? line : line.substr(colon + 2));
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  bool full = reason.starts_with("no space left on device") || reason.starts_with("disk quota exceeded");
  return {full ? 413 : 403, "upload failed: " + reason};
}

uploadWriter::uploadWriter(childProcess child, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
                           asio::posix::stream_descriptor errors)
    : child_(std::move(child)), in_(std::move(in)), out_(std::move(out)), errors_(std::move(errors)) {}

asio::awaitable<std::variant<uploadWriter, uploadRefusal>> uploadWriter::start(const sessionData& who,
                                                                              const std::string& dir,
                                                                              const uploadNameParts& parts,
                                                                              std::optional<std::uint64_t> length) {
  auto executor = co_await asio::this_coro::executor;
  unique_fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  for (auto [r, w] : {std::pair{&inRead, &inWrite}, std::pair{&outRead, &outWrite}, std::pair{&errRead, &errWrite}}) {
    if (auto made = makePipe(*r, *w); !made) co_return uploadRefusal{500, "upload failed: " + made.err().text};
  }
  ::fcntl(inWrite.get(), F_SETPIPE_SZ, pipeSize);  // the default size still works if refused

  std::string stated = length ? std::to_string(std::min(*length, lengthCap)) : "";
  userCommand sh = directUserCommand(
      "/bin/sh",
      {"-c", std::string(script), "corvane-upload", dir, uploadPath(dir, parts.name), uploadPath(dir, parts.base) + "-",
       parts.extension, stated},
      who);
  // The reasons are read from the messages of the shell and cat: in English, whatever LANG says.
  std::erase_if(sh.env, [](const std::string& e) { return e.starts_with("LC_ALL="); });
  sh.env.push_back("LC_ALL=C");

  childOptions options;
  options.stdio = {inRead.get(), outWrite.get(), errWrite.get()};
  auto started = co_await startChild(sh, options);
  // The child holds its own copies: the pipes end when it does.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  if (!started) co_return uploadRefusal{403, "upload failed: " + started.err().text};

  uploadWriter w(std::move(*started), asio::posix::stream_descriptor(executor, inWrite.release()),
                 asio::posix::stream_descriptor(executor, outRead.release()),
                 asio::posix::stream_descriptor(executor, errRead.release()));
  w.in_.non_blocking(true);
  w.out_.non_blocking(true);
  w.errors_.non_blocking(true);

  // The number of the name taken, once the file exists; nothing when the child gave up.
  std::string taken;
  for (;;) {
    char chunk[32];
    ssize_t n = ::read(w.out_.native_handle(), chunk, sizeof chunk);
    if (n > 0) {
      taken.append(chunk, static_cast<std::size_t>(n));
      if (taken.find('\n') != std::string::npos || taken.size() > 16) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (co_await readyInTime(w.out_, asio::posix::descriptor_base::wait_read)) continue;
      w.child_.kill();  // stuck before the file existed (a hung file system)
    }
    break;  // the end, an error or a child that took too long
  }
  w.out_.close();
  int number = -1;
  if (!taken.empty() && taken.back() == '\n') {
    taken.pop_back();
    if (!taken.empty() && taken.size() <= 3 && std::all_of(taken.begin(), taken.end(), [](char c) { return c >= '0' && c <= '9'; }))
      number = std::stoi(taken);
  }
  if (number < 0 || number > uploadSuffixMax) co_return co_await w.refusal();
  w.path_ = uploadPath(dir, uploadNameAt(parts, number));
  co_return std::move(w);
}

asio::awaitable<status> uploadWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_.native_handle(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A full pipe: the body waits until cat has taken some.
      if (!co_await readyInTime(in_, asio::posix::descriptor_base::wait_write)) co_return error{"write: timed out"};
      continue;
    }
    co_return error{"write: " + errnoText(n < 0 ? errno : EPIPE)};  // EPIPE: the child has ended
  }
  co_return success();
}

asio::awaitable<std::pair<std::string, status>> uploadWriter::collect() {
  std::string kept;
  for (;;) {
    char chunk[1024];
    ssize_t n = ::read(errors_.native_handle(), chunk, sizeof chunk);
    if (n > 0) {
      kept.append(chunk, std::min(static_cast<std::size_t>(n), errorsKept - std::min(errorsKept, kept.size())));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && co_await readyInTime(errors_, asio::posix::descriptor_base::wait_read)) continue;
    break;
  }
  errors_.close();
  if (!child_.running()) co_return std::pair{kept, status(error{"wait: no child"})};
  // Its standard error ended with it, or it hangs: it gets a moment, then it is killed.
  asio::steady_timer timer(in_.get_executor(), uploadChildPatience);
  auto ended = co_await (child_.wait() || timer.async_wait(awaitTuple));
  if (ended.index() == 0) co_return std::pair{kept, std::get<0>(std::move(ended))};
  co_await child_.killAndWait();
  co_return std::pair{kept, status(error{"signal: killed"})};
}

asio::awaitable<uploadRefusal> uploadWriter::refusal() {
  in_.close();
  auto [errors, ended] = co_await collect();
  co_return uploadRefusalFor(errors, ended ? "exit status 0" : ended.err().text);
}

asio::awaitable<std::variant<std::string, uploadRefusal>> uploadWriter::finish() {
  in_.close();  // cat sees the end of its input
  auto [errors, ended] = co_await collect();
  if (ended) co_return path_;
  co_return uploadRefusalFor(errors, ended.err().text);
}

asio::awaitable<void> uploadWriter::discard() {
  // The signal first: the shell must not take the end of the input for the end of the body.
  // Its pid is still its own, since the child has not been reaped.
  if (child_.running()) ::kill(child_.pid(), SIGTERM);
  in_.close();
  co_await collect();
}

}  // namespace corvane
