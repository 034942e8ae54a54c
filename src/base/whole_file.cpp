/*
 * Reads a file to its end in 16 KiB chunks and retries reads that EINTR interrupts. The descriptor
 * closes on every return, and each error names the step and the path.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace corvane {

result<std::string> readWholeFile(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return error{"open " + path + ": " + errnoText(errno)};
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error{"read " + path + ": " + errnoText(errno)};
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace corvane
