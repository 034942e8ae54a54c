#include "terminal/tmux_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/settings.h"
#include "process/pty.h"
#include "process/user_command.h"

namespace corvane {

// A function of its own, so that the command and its environment are gone once the client runs.
asio::awaitable<result<tmuxClient>> startTmuxClient(const sessionData& who, const std::string& name) {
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
  co_return tmuxClient{std::move(started.value()), std::move(pty->master), std::move(errorRead)};
}

}  // namespace corvane
