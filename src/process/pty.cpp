#include "process/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace corvane {

result<ptyPair> openPty(std::uint16_t cols, std::uint16_t rows) {
  ptyPair pty;
  // No controlling terminal for the server: the child takes it in its own session.
  pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master) return error{"open /dev/ptmx: " + errnoText(errno)};
  if (::grantpt(pty.master.get()) != 0) return error{"grantpt: " + errnoText(errno)};
  if (::unlockpt(pty.master.get()) != 0) return error{"unlockpt: " + errnoText(errno)};
  // The peer is opened through the master itself: no path lookup that could be raced.
  pty.terminal.reset(::ioctl(pty.master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.terminal) return error{"open pty peer: " + errnoText(errno)};
  if (auto s = setWindowSize(pty.master.get(), cols, rows); !s) return s.err();
  return pty;
}

status setWindowSize(int master, std::uint16_t cols, std::uint16_t rows) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return error{"set window size: " + errnoText(errno)};
  return success();
}

}  // namespace corvane
