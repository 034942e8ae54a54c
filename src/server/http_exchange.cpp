#include "server/http_exchange.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane {

asio::awaitable<result<bool>> httpExchange::readBodyPart(std::string& piece, std::size_t limit) {
  // Whole at once, for an exchange that cannot do better.
  auto body = co_await readBody(limit);
  if (!body) co_return body.err();
  piece += *body;
  co_return false;
}

asio::awaitable<result<std::uint64_t>> httpExchange::sendBodyFromPipe(int pipe, pipeWait waitReadable) {
  // Through a buffer, for an exchange whose socket the kernel cannot be asked to fill.
  std::vector<char> chunk(64 * 1024);
  std::uint64_t sent = 0;
  for (;;) {
    ssize_t n = ::read(pipe, chunk.data(), chunk.size());
    if (n == 0) co_return sent;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) co_return error{"read: " + errnoText(errno)};
      if (auto waited = co_await waitReadable(); !waited) co_return waited.err();
      continue;
    }
    if (auto wrote = co_await sendBody(std::string_view(chunk.data(), static_cast<std::size_t>(n))); !wrote)
      co_return wrote.err();
    sent += static_cast<std::uint64_t>(n);
  }
}

}  // namespace corvane
