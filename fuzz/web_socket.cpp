// The WebSocket read path: the input is what a client sends after the 101 reply (masked frames,
// pings, close), fed to the server side of the real WebSocket layer over a socket pair. The server
// reads messages until the peer closes or breaks the protocol, answering each text message as the
// terminal does; the client side sends the input, ends its half and reads all there is.
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/socket_pair.h"
#include "server/beast_web_socket.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  auto [server, client] = makeSocketPair(io);
  asio::co_spawn(
      io,
      [s = std::move(server)]() mutable -> asio::awaitable<void> {
        auto ws = makeServerWebSocket(std::move(s));
        for (;;) {
          auto m = co_await ws->read();
          if (!m) break;
          if (!m.value().binary && !co_await ws->writeText(m.value().payload)) break;
        }
      },
      asio::detached);
  asio::co_spawn(io, sendAndDrain(client, {reinterpret_cast<const char*>(data), size}), asio::detached);
  io.run();
  return 0;
}
