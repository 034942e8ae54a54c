#include "terminal/ws_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <tuple>

#include "base/log.h"
#include "base/quote.h"
#include "base/settings.h"
#include "server/replies.h"
#include "process/child_process.h"
#include "terminal/client_message.h"
#include "terminal/origin_check.h"
#include "process/pty.h"
#include "terminal/pty_text_decoder.h"
#include "terminal/tmux.h"
#include "base/unique_fd.h"

namespace {

using asio::posix::stream_descriptor;
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t ptyReadSize = 8192;
// The tmux client's complaints are kept for the log lines only; a client that writes more
// than this gets the rest dropped instead of growing the server.
constexpr std::size_t errorTextLimit = 64 * 1024;
constexpr auto errorTextWait = std::chrono::seconds(1);
constexpr std::string_view ptyClosedText = "read /dev/ptmx: file already closed";

// One attached terminal: what the handler's task, the reader task and the copier of the tmux
// client's standard error share. All three run on the connection's strand, so no lock is needed;
// each flag is changed between two suspension points and the waiting side is woken by its timer.
struct bridge {
  bridge(asio::any_io_executor ex, webSocket& socket, std::string userName, std::string sessionName,
         unique_fd master, unique_fd errorPipe)
      : ws(socket),
        user(std::move(userName)),
        session(std::move(sessionName)),
        pty(ex, master.release()),
        errors(ex, errorPipe.release()),
        handlerWake(ex),
        readerWake(ex) {}

  webSocket& ws;
  const std::string user;
  const std::string session;
  stream_descriptor pty;     // master side; non-blocking, read by the reader task only
  stream_descriptor errors;  // read end of the tmux client's standard error
  std::string errorText;

  bool closing = false;        // the handler is ending: the reader leaves the PTY alone
  bool readerWaiting = false;  // the reader's wait on the PTY is under way
  bool readerSending = false;  // the reader is inside a WebSocket write
  bool readerDone = false;     // also the end signal the handler tests after each message
  bool copierDone = false;
  asio::steady_timer handlerWake;  // only the handler waits on it
  asio::steady_timer readerWake;   // only the reader waits on it

  static void wake(asio::steady_timer& t) { t.cancel(); }

  template <class Pred>
  static asio::awaitable<void> until(asio::steady_timer& t, Pred done) {
    while (!done()) {
      t.expires_at(asio::steady_timer::time_point::max());
      co_await t.async_wait(awaitTuple);
    }
  }
};

// One read of up to 8192 bytes, decoded. A plain function, so that the per-thread buffer is
// never held across a suspension (the task may resume on another thread).
[[gnu::noinline]] ssize_t readPtyChunk(int fd, ptyTextDecoder& decoder, std::string& text) {
  static thread_local char buffer[ptyReadSize];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) text = decoder.Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  return n;
}

std::string exceptionText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Non-blocking reads of the error pipe until it would block (true) or ends (false).
bool drainErrors(bridge& b) {
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(b.errors.native_handle(), buffer, sizeof buffer);
    if (n > 0) {
      std::size_t room = errorTextLimit - std::min(errorTextLimit, b.errorText.size());
      b.errorText.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Copies the tmux client's standard error into the bridge until the pipe ends or the handler
// cancels the wait (after the client has been reaped). A chain of callbacks rather than a
// task: an idle connection keeps only one small pending wait for it.
void copyErrors(std::shared_ptr<bridge> b) {
  auto& pipe = b->errors;
  pipe.async_wait(stream_descriptor::wait_read, [b = std::move(b)](boost::system::error_code ec) mutable {
    bool more = drainErrors(*b);
    if (!ec && more) return copyErrors(std::move(b));
    boost::system::error_code ignored;
    b->errors.close(ignored);
    b->copierDone = true;
    bridge::wake(b->readerWake);
    bridge::wake(b->handlerWake);
  });
}

// The reader task: PTY output to WebSocket text messages, one message per read.
//
// While output trickles in, the PTY is read at most once per outputPace, so that each read takes
// what piled up in between rather than every small write of the tmux client: far fewer messages
// for the server, the network and the browser to handle. Output after a quiet moment is read at
// once, so typing echoes without delay. So is output after a read of more than pacedReadLimit
// bytes: a fast stream would fill the PTY's small buffer (about 18 KiB) during a pause, and tmux
// then drops output for this client, pass-through sequences included.
constexpr auto outputPace = std::chrono::milliseconds(2);
constexpr std::size_t pacedReadLimit = 2048;

asio::awaitable<void> readPty(std::shared_ptr<bridge> b) {
  ptyTextDecoder decoder;
  std::string why;
  // After a read that did not fill the buffer the PTY is most likely empty: wait for it
  // rather than spend a read on being told so.
  bool waitFirst = false;
  // The last read came after a pause and found output: more is most likely coming, so the next
  // pause starts without waiting for the PTY first.
  bool streaming = false;
  auto lastRead = std::chrono::steady_clock::time_point{};
  std::size_t lastReadBytes = 0;
  for (;;) {
    if (b->closing) {
      why = ptyClosedText;
      break;
    }
    if (waitFirst) {
      b->readerWaiting = true;
      boost::system::error_code ec;
      if (!streaming) std::tie(ec) = co_await b->pty.async_wait(stream_descriptor::wait_read, awaitTuple);
      auto since = std::chrono::steady_clock::now() - lastRead;
      bool paced = !ec && since < outputPace && lastReadBytes <= pacedReadLimit;
      if (paced) {
        b->readerWake.expires_after(outputPace - since);
        co_await b->readerWake.async_wait(awaitTuple);  // woken early: the next turn tells why
      }
      b->readerWaiting = false;
      bridge::wake(b->handlerWake);
      if (ec) {
        why = ptyClosedText;  // the handler cancelled the wait to close the PTY
        break;
      }
      waitFirst = false;
      streaming = paced;
      continue;
    }
    std::string text;
    ssize_t n = readPtyChunk(b->pty.native_handle(), decoder, text);
    if (n > 0) {
      lastRead = std::chrono::steady_clock::now();
      lastReadBytes = static_cast<std::size_t>(n);
      waitFirst = static_cast<std::size_t>(n) < ptyReadSize;
      if (text.empty()) continue;
      b->readerSending = true;
      auto sent = co_await b->ws.writeText(text);
      b->readerSending = false;
      bridge::wake(b->handlerWake);
      if (!sent) {
        logf("ws write failed user={} session={}: {}", b->user, b->session, sent.err().text);
        co_return;
      }
      continue;
    }
    if (n == 0) {
      why = "EOF";
      break;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      waitFirst = true;
      streaming = false;
      continue;
    }
    // An input/output error once the tmux client has gone and the terminal side is closed.
    why = "read /dev/ptmx: " + errnoText(err);
    break;
  }

  if (std::string rest = decoder.Flush(); !rest.empty()) {
    b->readerSending = true;
    co_await b->ws.writeText(rest);  // a failure changes nothing now
    b->readerSending = false;
  }
  // The client's last complaints arrive with its end; wait a moment for them.
  b->readerWake.expires_after(errorTextWait);
  while (!b->copierDone) {
    auto [ec] = co_await b->readerWake.async_wait(awaitTuple);
    if (!ec) break;  // timed out
  }
  logf("pty read ended user={} session={}: {} stderr={}", b->user, b->session, why, quote(b->errorText));
}

// Writes what the PTY takes at once, as it nearly always takes it all: the next message is then
// asked for before the thread next polls, rather than a turn later. Returns what is left;
// failures are ignored (the terminal may be gone already).
std::string_view typeNow(bridge& b, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(b.pty.native_handle(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return {};
  }
  return bytes;
}

// Acts on one message of the browser. Returns the input that the PTY did not take at once, for
// the caller to write once there is room. (A plain function: a keystroke costs no task frame.)
std::string handleClientMessage(bridge& b, const std::string& payload) {
  auto msg = decodeClientMessage(payload);
  if (!msg) return std::string(typeNow(b, payload));  // not a client message: raw input
  if (msg->type == "input") {
    if (msg->data) return std::string(typeNow(b, *msg->data));
  } else if (msg->type == "resize") {
    unsigned cols = msg->cols.value_or(0), rows = msg->rows.value_or(0);
    if (cols >= 1 && cols <= 500 && rows >= 1 && rows <= 500)
      setWindowSize(b.pty.native_handle(), static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows));
  }
  return {};
}

struct startedClient {
  childProcess process;
  unique_fd master;
  unique_fd errors;  // read end of the client's standard error
};

// The tmux client attaching to the session, as the user, on a new PTY of 80x24 that becomes
// its controlling terminal. (A function of its own, so that the command and its environment
// are gone once the client runs.)
asio::awaitable<result<startedClient>> startClient(const sessionData& who, const std::string& name) {
  std::vector<std::string> args = {"new-session", "-A", "-s", name};
  userCommand cmd = directUserCommand(currentSettings().tmuxPath, std::move(args), who);

  // The client's standard error goes to a pipe of ours, never to the terminal.
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) co_return error{"pipe: " + errnoText(errno)};
  unique_fd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  auto pty = openPty(80, 24);
  if (!pty) co_return pty.err();

  childOptions options;
  options.stdio = {pty->terminal.get(), pty->terminal.get(), errorWrite.get()};
  options.controllingTerminal = pty->terminal.get();
  auto started = co_await startChild(cmd, options);
  if (!started) co_return started.err();
  // Only the child holds the terminal side and the pipe's write end from now on.
  co_return startedClient{std::move(started.value()), std::move(pty->master), std::move(errorRead)};
}

// After the upgrade: start the tmux client and pass bytes both ways until either side ends,
// then close the PTY and end the client. The bridge comes back (null when the client did not
// start) so that the caller, once it has closed the connection, can wait for a reader still
// blocked in a send.
asio::awaitable<std::shared_ptr<bridge>> attach(webSocket& ws, const sessionData& who, const std::string& name) {
  auto executor = co_await asio::this_coro::executor;
  auto started = co_await startClient(who, name);
  if (!started) {
    std::string errorText;  // the client never ran, so it said nothing
    logf("tmux start failed user={} session={} uid={} gid={} home={} err={} stderr={}", who.Username, name, who.UID,
         who.GID, who.Home, started.err().text, quote(errorText));
    std::string text = "\r\nfailed to start tmux: " + started.err().text + "\r\n" + errorText + "\r\n";
    co_await ws.writeText(text);
    co_return nullptr;
  }
  childProcess client = std::move(started->process);

  auto b = std::make_shared<bridge>(executor, ws, who.Username, name, std::move(started->master), std::move(started->errors));
  b->pty.non_blocking(true);
  b->errors.non_blocking(true);
  copyErrors(b);
  asio::co_spawn(executor, readPty(b), [b](std::exception_ptr failure) {
    if (failure) {
      // Ends this connection only: the handler's read fails and its clean-up runs.
      logf("pty reader failed user={} session={}: {}", b->user, b->session, exceptionText(failure));
      b->ws.close();
    }
    b->readerDone = true;  // fires the end signal
    b->readerSending = false;
    // Input still waiting for room in the PTY would wait for ever once the client has gone.
    boost::system::error_code ignored;
    b->pty.cancel(ignored);
    bridge::wake(b->handlerWake);
  });

  try {
    for (;;) {
      auto msg = co_await ws.read();
      if (!msg) {
        logf("ws read ended user={} session={}: {}", who.Username, name, msg.err().text);
        break;
      }
      if (std::string rest = handleClientMessage(*b, msg->payload); !rest.empty())
        co_await asio::async_write(b->pty, asio::buffer(rest), awaitTuple);  // failures ignored, as above
      if (b->readerDone) break;
    }
  } catch (...) {
    // The reader holds this connection's PTY and socket: the clean-up below must still run.
    logf("ws failed user={} session={}: {}", who.Username, name, exceptionText(std::current_exception()));
  }

  // Clean-up: first the PTY (never closed while the reader waits on it), then the client.
  b->closing = true;
  boost::system::error_code ignored;
  b->pty.cancel(ignored);
  co_await bridge::until(b->handlerWake, [&] { return !b->readerWaiting; });
  b->pty.close(ignored);
  co_await client.killAndWait();
  b->errors.cancel(ignored);  // what is left in the pipe is still read
  // The reader logs its last line now, unless it is stuck sending to a browser that does not
  // read; closing the connection ends that send.
  co_await bridge::until(b->handlerWake, [&] { return b->readerDone || b->readerSending; });
  co_return b;
}

}  // namespace

namespace {

// Everything before the upgrade, for the user the gate let in. The session name, or nullopt
// when the request is refused (the reply says why).
asio::awaitable<std::optional<std::string>> admit(httpExchange& exchange, const sessionData& who) {
  const httpRequest& req = exchange.request;
  std::string name = req.queryParam("session").value_or("");
  if (name.empty()) name = "main";
  if (!validSessionName(name)) {
    logf("ws invalid session name {} from {}", quote(name), req.peer);
    plainError(req, exchange.reply, 400, "invalid session");
    co_return std::nullopt;
  }
  // The bridge attaches only; sessions are created by the session endpoints. Both tmux runs go
  // at once: configuring a session that turns out to be missing fails harmlessly, and opening a
  // terminal waits for one tmux start-up instead of two.
  using namespace asio::experimental::awaitable_operators;
  if (!co_await (tmuxSessionExists(name, who) && configureTmuxSession(name, who))) {
    plainError(req, exchange.reply, 404, "session not found");
    co_return std::nullopt;
  }

  // The browser sends the session cookie from any page of the same site, so a page elsewhere
  // could otherwise open a shell as this user.
  if (!originAllowed(req)) {
    logf("ws forbidden origin {} user={} session={} from {}", quote(req.header("Origin").value_or("")),
         who.Username, name, req.peer);
    plainError(req, exchange.reply, 403, "forbidden origin");
    co_return std::nullopt;
  }
  co_return name;
}

}  // namespace

asio::awaitable<void> wsHandler(httpExchange& exchange, const sessionData& who) {
  auto admitted = co_await admit(exchange, who);
  if (!admitted) co_return;
  const std::string& user = who.Username;
  const std::string& name = *admitted;

  auto upgraded = co_await exchange.upgradeWebSocket();
  if (!upgraded) {
    logf("ws upgrade failed user={} session={}: {}", user, name, upgraded.err().text);
    co_return;
  }
  std::unique_ptr<webSocket> ws = std::move(upgraded.value());
  logf("ws connected user={} session={}", user, name);

  std::shared_ptr<bridge> b;
  try {
    b = co_await attach(*ws, who, name);
  } catch (...) {
    // Only the start can throw here: attach keeps what its message loop throws to itself.
    logf("ws failed user={} session={}: {}", user, name, exceptionText(std::current_exception()));
  }

  logf("ws closed user={} session={}", user, name);
  ws->close();
  if (b) co_await bridge::until(b->handlerWake, [&] { return b->readerDone && b->copierDone; });
}
