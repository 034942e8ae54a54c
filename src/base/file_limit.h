// The limit on open descriptors. The server holds several descriptors per terminal (socket,
// PTY, pipe, pidfd), so it raises its own soft limit to the hard one at start-up; the programs
// it starts for users get the original limit back, as if they had been started without it.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace corvane {

// Called once by start-up, before any thread or child exists.
void raiseOpenFileLimit();
// The soft limit now in force (after raising it, the hard one).
std::size_t openFileLimit();
// The soft and hard limits the server started with.
const rlimit& originalOpenFileLimit();

}  // namespace corvane
