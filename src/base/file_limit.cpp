/*
 * Keeps the limit found at start-up in original, with known recording whether it was ever read, so
 * that originalOpenFileLimit can still report it after raiseOpenFileLimit has changed the soft
 * limit.
 */
#include "base/file_limit.h"

namespace corvane {

namespace {
rlimit original{RLIM_INFINITY, RLIM_INFINITY};
bool known = false;
}  // namespace

void raiseOpenFileLimit() {
  if (::getrlimit(RLIMIT_NOFILE, &original) != 0) return;
  known = true;
  rlimit raised = original;
  raised.rlim_cur = original.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);  // a refusal leaves the server as it was
}

std::size_t openFileLimit() {
  rlimit now{};
  // An unreadable or unlimited soft limit is reported as 1024.
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(now.rlim_cur);
}

const rlimit& originalOpenFileLimit() {
  // Reads the limit lazily if raiseOpenFileLimit never succeeded; if that read fails too, both
  // fields stay RLIM_INFINITY.
  if (!known && ::getrlimit(RLIMIT_NOFILE, &original) == 0) known = true;
  return original;
}

}  // namespace corvane
