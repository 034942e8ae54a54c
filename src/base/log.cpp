/*
 * Prefixes each message with a local-time stamp, gives it exactly one trailing newline and hands
 * the line to standard error; fatalLine logs, then ends the process.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace corvane {

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp is 20 characters for a four-digit year, well inside the 32-byte buffer.
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line; a short write (pipe full) continues where it stopped.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Any error but EINTR abandons the rest of the line without a report.
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void fatalLine(std::string_view message) {
  logLine(message);
  std::_Exit(1);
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

}  // namespace corvane
