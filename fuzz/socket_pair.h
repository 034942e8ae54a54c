// A connected pair of stream sockets in one io_context, and the client half of a fuzz exchange:
// send every input byte, end the sending half, read until the server closes.
#pragma once

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace corvane {

namespace asio = boost::asio;

// Unix stream sockets behave like TCP ones for everything the server does with them (reads,
// writes, shutdown), and cost no port.
inline std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> makeSocketPair(asio::io_context& io) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
  asio::ip::tcp::socket a(io), b(io);
  a.assign(asio::ip::tcp::v4(), fds[0]);
  b.assign(asio::ip::tcp::v4(), fds[1]);
  return {std::move(a), std::move(b)};
}

inline asio::awaitable<void> sendAndDrain(asio::ip::tcp::socket& client, std::string_view bytes) {
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [wec, w] = co_await asio::async_write(client, asio::buffer(bytes.data(), bytes.size()), tuple);
  (void)wec;
  (void)w;
  boost::system::error_code ec;
  client.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  char sink[16384];
  for (;;) {
    auto [rec, n] = co_await client.async_read_some(asio::buffer(sink), tuple);
    (void)n;
    if (rec) break;
  }
  client.close(ec);
}

}  // namespace corvane
