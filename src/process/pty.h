// A pseudo-terminal pair for one terminal connection. Both sides are close-on-exec; the
// terminal side is meant for the child only and is closed by the server once the child runs.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "base/unique_fd.h"

namespace corvane {

struct ptyPair {
  unique_fd master;
  unique_fd terminal;
};

// A new pair whose window is cols x rows.
result<ptyPair> openPty(std::uint16_t cols, std::uint16_t rows);

// TIOCSWINSZ on the master side: rows, columns, no pixel sizes.
status setWindowSize(int master, std::uint16_t cols, std::uint16_t rows);

}  // namespace corvane
