#include "terminal/tmux_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "process/pty.h"
#include "process/user_command.h"
#include "terminal/tmux.h"

namespace corvane {

// A function of its own, so that the command and its environment are gone once the client runs.
asio::awaitable<result<tmuxClient>> startTmuxClient(const sessionData& who, const std::string& name) {
  // One tmux run does it all: a missing session ends the list at has-session, before
  // new-session could make one; the settings come before the attachment draws anything.
  // Global flags come before the first command.
  std::vector<std::string> args = co_await tmuxClientFeatureArgs(who);
  for (std::string arg : {std::string("has-session"), std::string("-t"), tmuxExactTarget(name), std::string(";")})
    args.push_back(std::move(arg));
  for (auto& arg : tmuxSettingsArgs(name, who)) args.push_back(std::move(arg));
  for (std::string arg : {";", "new-session", "-A", "-s"}) args.push_back(std::move(arg));
  args.push_back(name);
  userCommand cmd = tmuxCommand(who, std::move(args));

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
  co_return tmuxClient{std::move(started.value()), std::move(pty->master), std::move(errorRead)};
}

asio::awaitable<bool> tmuxClientAttached(tmuxClient& client) {
  // The client writes nothing to its terminal itself: the first output is tmux drawing the
  // session. A client that ends first leaves the PTY hung up and empty. (The wait is on a copy
  // of the descriptor, which the waiter closes whatever becomes of this task.)
  int copy = ::fcntl(client.master.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) co_return true;  // the bridge will find out
  asio::posix::stream_descriptor pty(co_await asio::this_coro::executor, copy);
  for (;;) {
    pollfd p{copy, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      if (p.revents & POLLIN) co_return true;
      if (p.revents & (POLLHUP | POLLERR)) co_return false;
    }
    // The wait may also end with nothing to read (seen on about one attach in four), so each
    // wake-up is checked.
    auto [ec] = co_await pty.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return true;
  }
}

}  // namespace corvane
