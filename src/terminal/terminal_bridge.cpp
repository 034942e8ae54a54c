#include "terminal/terminal_bridge.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <exception>
#include <tuple>

#include "auth/account_standing.h"
#include "base/blocking.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "process/child_process.h"
#include "process/pty.h"
#include "terminal/client_message.h"
#include "terminal/pty_text_decoder.h"
#include "terminal/tmux_client.h"

namespace corvane {

namespace {

using asio::posix::stream_descriptor;
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t ptyReadSize = 8192;
// The tmux client's complaints are kept for the log lines only; a client that writes more
// than this gets the rest dropped instead of growing the server.
constexpr std::size_t errorTextLimit = 64 * 1024;
constexpr auto errorTextWait = std::chrono::seconds(1);
constexpr std::string_view ptyClosedText = "read /dev/ptmx: file already closed";
// A terminal outlives the request that opened it, so its account is looked at again this often:
// one locked, expired, given a shell that is no login shell, or removed loses its terminals too.
constexpr auto accountCheckInterval = std::chrono::seconds(20);

}  // namespace

// Where the three tasks of a bridge stand. Each part is changed between two suspension points
// by one task only, and the side waiting for it is woken by its timer.
struct bridgeState {
  enum class reader {
    reading,  // between two steps of its own
    waiting,  // its wait on the PTY is under way: the PTY must not be closed yet
    sending,  // inside a WebSocket write, which only closing the connection may end
    paused,   // the browser asked for a pause: between two slow reads of the PTY
    done,     // also the end signal the handler tests after each message
  };
  reader readerAt = reader::reading;
  bool closing = false;     // the handler is ending: the reader leaves the PTY alone
  bool paused = false;      // the browser is behind with drawing: send nothing until it resumes
  std::chrono::steady_clock::time_point pausedUntil;  // a pause not asked for again lapses then
  bool copierDone = false;  // the tmux client's standard error has been read to its end
};

// One attached terminal: what the handler's task, the reader task and the copier of the tmux
// client's standard error share. All three run on the connection's strand, so no lock is needed.
struct terminalBridge {
  terminalBridge(asio::any_io_executor ex, webSocket& socket, std::string userName, std::string sessionName,
                 unique_fd master, unique_fd errorPipe)
      : ws(socket),
        user(std::move(userName)),
        session(std::move(sessionName)),
        pty(ex, master.release()),
        errors(ex, errorPipe.release()),
        handlerWake(ex),
        readerWake(ex),
        watcherWake(ex) {}

  webSocket& ws;
  const std::string user;
  const std::string session;
  stream_descriptor pty;     // master side; non-blocking, read by the reader task only
  stream_descriptor errors;  // read end of the tmux client's standard error
  std::string errorText;
  bridgeState state;
  asio::steady_timer handlerWake;  // only the handler waits on it
  asio::steady_timer readerWake;   // only the reader waits on it
  asio::steady_timer watcherWake;  // only the account watcher waits on it

  static void wake(asio::steady_timer& t) { t.cancel(); }

  template <class Pred>
  static asio::awaitable<void> until(asio::steady_timer& t, Pred done) {
    while (!done()) {
      t.expires_at(asio::steady_timer::time_point::max());
      co_await t.async_wait(awaitTuple);
    }
  }
};

namespace {

using reader = bridgeState::reader;

// One read of up to 8192 bytes, decoded. A plain function, so that the per-thread buffer is
// never held across a suspension (the task may resume on another thread).
[[gnu::noinline]] ssize_t readPtyChunk(int fd, ptyTextDecoder& decoder, std::string& text) {
  static thread_local char buffer[ptyReadSize];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) text = decoder.Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  return n;
}

// Non-blocking reads of the error pipe until it would block (true) or ends (false).
bool drainErrors(terminalBridge& b) {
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
void copyErrors(std::shared_ptr<terminalBridge> b) {
  auto& pipe = b->errors;
  pipe.async_wait(stream_descriptor::wait_read, [b = std::move(b)](boost::system::error_code ec) mutable {
    bool more = drainErrors(*b);
    if (!ec && more) return copyErrors(std::move(b));
    boost::system::error_code ignored;
    b->errors.close(ignored);
    b->state.copierDone = true;
    terminalBridge::wake(b->readerWake);
    terminalBridge::wake(b->handlerWake);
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

// A pause must not leave the PTY unread. tmux 3.3a queues a client's output in its server
// without limit and decides to drop it (and redraw once the client has caught up) only right
// after a write to the client's terminal went through, when more than 8 bytes per cell are still
// queued. A client whose PTY is never read is never written to, so it never gets there: its
// queue grows with every byte of a flood. So while paused the PTY is still read, slowly: each
// read lets tmux write once, see how far behind the client is and start dropping, and while the
// flood lasts it writes nothing more. What these reads bring is held for the browser until it
// resumes. A pause lapses unless asked for again, and ends early when the held output reaches
// pausedHoldLimit (the output is then slow enough to be worth sending).
constexpr auto pausedReadInterval = std::chrono::milliseconds(50);
constexpr auto pauseLapse = std::chrono::seconds(5);
constexpr std::size_t pausedHoldLimit = 256 * 1024;

asio::awaitable<void> readPty(std::shared_ptr<terminalBridge> b) {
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
  std::string held;  // read while paused, not yet sent
  for (;;) {
    if (b->state.closing) {
      why = ptyClosedText;
      break;
    }
    if (b->state.paused && (std::chrono::steady_clock::now() >= b->state.pausedUntil || held.size() >= pausedHoldLimit))
      b->state.paused = false;
    if (b->state.paused) {
      b->state.readerAt = reader::paused;
      b->readerWake.expires_after(pausedReadInterval);
      co_await b->readerWake.async_wait(awaitTuple);  // woken early by a resume or the end
      b->state.readerAt = reader::reading;
      terminalBridge::wake(b->handlerWake);
      if (b->state.closing || !b->state.paused) continue;
      std::string text;
      ssize_t n = readPtyChunk(b->pty.native_handle(), decoder, text);
      if (n > 0) held += text;
      int err = errno;
      if (n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
        why = n == 0 ? std::string("EOF") : "read /dev/ptmx: " + errnoText(err);
        break;
      }
      continue;
    }
    if (!held.empty()) {
      b->state.readerAt = reader::sending;
      auto sent = co_await b->ws.writeText(held);
      b->state.readerAt = reader::reading;
      terminalBridge::wake(b->handlerWake);
      held.clear();
      if (!sent) {
        logf("ws write failed user={} session={}: {}", b->user, b->session, sent.err().text);
        co_return;
      }
      continue;
    }
    if (waitFirst) {
      b->state.readerAt = reader::waiting;
      boost::system::error_code ec;
      if (!streaming) std::tie(ec) = co_await b->pty.async_wait(stream_descriptor::wait_read, awaitTuple);
      auto since = std::chrono::steady_clock::now() - lastRead;
      bool paced = !ec && since < outputPace && lastReadBytes <= pacedReadLimit;
      if (paced) {
        b->readerWake.expires_after(outputPace - since);
        co_await b->readerWake.async_wait(awaitTuple);  // woken early: the next turn tells why
      }
      b->state.readerAt = reader::reading;
      terminalBridge::wake(b->handlerWake);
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
      b->state.readerAt = reader::sending;
      auto sent = co_await b->ws.writeText(text);
      b->state.readerAt = reader::reading;
      terminalBridge::wake(b->handlerWake);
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

  // Output held by a pause goes out at the end too, as the rest of the output does.
  if (std::string rest = held + decoder.Flush(); !rest.empty()) {
    b->state.readerAt = reader::sending;
    co_await b->ws.writeText(rest);  // a failure changes nothing now
    b->state.readerAt = reader::reading;
  }
  // The client's last complaints arrive with its end; wait a moment for them.
  b->readerWake.expires_after(errorTextWait);
  while (!b->state.copierDone) {
    auto [ec] = co_await b->readerWake.async_wait(awaitTuple);
    if (!ec) break;  // timed out
  }
  logf("pty read ended user={} session={}: {} stderr={}", b->user, b->session, why, quote(b->errorText));
}

// Looks at the terminal's account every accountCheckInterval and closes the connection once the
// account can no longer be used; the handler's read then fails and its clean-up runs. When the
// system cannot tell, the terminal stays. The look-up runs on the look-up pool.
asio::awaitable<void> watchAccount(std::shared_ptr<terminalBridge> b, sessionData who) {
  while (!b->state.closing) {
    b->watcherWake.expires_after(accountCheckInterval);
    co_await b->watcherWake.async_wait(awaitTuple);
    if (b->state.closing) co_return;
    auto check = [&who]() -> std::optional<std::string> {
      auto withdrawn = accountWithdrawn(who);
      return withdrawn ? std::move(withdrawn).value() : std::nullopt;  // cannot tell: it stays
    };
    auto why = co_await runBlocking(check, lookupPool());
    if (b->state.closing) co_return;
    if (why) {
      logf("ws account withdrawn user={} session={}: {}", who.Username, b->session, *why);
      b->ws.close();
      co_return;
    }
  }
}

// Writes what the PTY takes at once, as it nearly always takes it all: the next message is then
// asked for before the thread next polls, rather than a turn later. Returns what is left;
// failures are ignored (the terminal may be gone already).
std::string_view typeNow(terminalBridge& b, std::string_view bytes) {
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
std::string handleClientMessage(terminalBridge& b, const std::string& payload) {
  auto msg = decodeClientMessage(payload);
  if (!msg) return std::string(typeNow(b, payload));  // not a client message: raw input
  if (msg->type == "input") {
    if (msg->data) return std::string(typeNow(b, *msg->data));
  } else if (msg->type == "resize") {
    unsigned cols = msg->cols.value_or(0), rows = msg->rows.value_or(0);
    if (cols >= 1 && cols <= 500 && rows >= 1 && rows <= 500)
      setWindowSize(b.pty.native_handle(), static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows));
  } else if (msg->type == "pause") {
    b.state.paused = true;
    b.state.pausedUntil = std::chrono::steady_clock::now() + pauseLapse;
  } else if (msg->type == "resume") {
    b.state.paused = false;
    terminalBridge::wake(b.readerWake);
  }
  return {};
}

}  // namespace

asio::awaitable<std::shared_ptr<terminalBridge>> runTerminalBridge(webSocket& ws, const sessionData& who, const std::string& name,
                                                                   result<tmuxClient> started) {
  auto executor = co_await asio::this_coro::executor;
  if (!started) {
    std::string errorText;  // the client never ran, so it said nothing
    logf("tmux start failed user={} session={} uid={} gid={} home={} err={} stderr={}", who.Username, name, who.UID,
         who.GID, who.Home, started.err().text, quote(errorText));
    std::string text = "\r\nfailed to start tmux: " + started.err().text + "\r\n" + errorText + "\r\n";
    co_await ws.writeText(text);
    co_return nullptr;
  }
  childProcess client = std::move(started->process);

  auto b = std::make_shared<terminalBridge>(executor, ws, who.Username, name, std::move(started->master), std::move(started->errors));
  b->pty.non_blocking(true);
  b->errors.non_blocking(true);
  copyErrors(b);
  asio::co_spawn(executor, readPty(b), [b](std::exception_ptr failure) {
    if (failure) {
      // Ends this connection only: the handler's read fails and its clean-up runs.
      logf("pty reader failed user={} session={}: {}", b->user, b->session, exceptionText(failure));
      b->ws.close();
    }
    b->state.readerAt = reader::done;  // fires the end signal
    // Input still waiting for room in the PTY would wait for ever once the client has gone.
    boost::system::error_code ignored;
    b->pty.cancel(ignored);
    terminalBridge::wake(b->handlerWake);
  });

  asio::co_spawn(executor, watchAccount(b, who), [b](std::exception_ptr failure) {
    if (failure) logf("account watch failed user={} session={}: {}", b->user, b->session, exceptionText(failure));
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
      if (b->state.readerAt == reader::done) break;
    }
  } catch (...) {
    // The reader holds this connection's PTY and socket: the clean-up below must still run.
    logf("ws failed user={} session={}: {}", who.Username, name, exceptionText(std::current_exception()));
  }

  // Clean-up: first the PTY (never closed while the reader waits on it), then the client.
  b->state.closing = true;
  terminalBridge::wake(b->readerWake);  // a paused reader
  terminalBridge::wake(b->watcherWake);
  boost::system::error_code ignored;
  b->pty.cancel(ignored);
  co_await terminalBridge::until(b->handlerWake, [&] { return b->state.readerAt != reader::waiting; });
  b->pty.close(ignored);
  co_await client.killAndWait();
  b->errors.cancel(ignored);  // what is left in the pipe is still read
  // The reader logs its last line now, unless it is stuck sending to a browser that does not
  // read; closing the connection ends that send.
  co_await terminalBridge::until(b->handlerWake, [&] { return b->state.readerAt == reader::done || b->state.readerAt == reader::sending; });
  co_return b;
}

asio::awaitable<void> terminalBridgeEnded(std::shared_ptr<terminalBridge> b) {
  co_await terminalBridge::until(b->handlerWake, [&] { return b->state.readerAt == reader::done && b->state.copierDone; });
}

}  // namespace corvane
