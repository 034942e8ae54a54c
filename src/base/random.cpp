#include "base/random.h"
#include "base/text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace corvane {

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A key or file name from a failed source would be predictable: stop instead.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::string randomHex(std::size_t n) {
  std::string bytes = randomBytes(n);
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) appendHexByte(out, b);
  return out;
}

}  // namespace corvane
