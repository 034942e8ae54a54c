// One HTTP/1.1 connection: its requests in turn, each handed to the handler as an httpExchange,
// until the connection ends or is upgraded to a WebSocket. Headers must be complete within 10 s
// of a request's start and may be 1 MiB at most (one field just under 64 KiB, 431 beyond). A
// kept-alive connection waits for its next request for the idle time, and a request body that
// brings nothing new for the body time ends its connection; an upgraded connection has no time
// limit. Paths that are not in clean form get a 301 here, before the handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>

#include "server/connection_registry.h"
#include "server/http_exchange.h"

namespace corvane {

struct connectionLimits {
  std::chrono::milliseconds idle = std::chrono::seconds(75);  // for the next request on a kept-alive connection
  std::chrono::milliseconds body = std::chrono::seconds(30);  // for each new piece of a request body
};

// Serves one connection until it ends. This is the task the server spawns for each accepted
// connection; an exception ends here, with a log line and the connection closed. peer names the
// client in log lines (host:port); handler must outlive the connection. Any stream socket will
// do (a socket pair too), so tests and fuzz targets can drive a connection by hand. slot, when
// given, tells the server's registry what the connection is doing and lets it close the
// connection for room while it is idle or reading a head.
asio::awaitable<void> serveHttpConnection(asio::ip::tcp::socket socket, std::string peer, const httpHandler& handler,
                                          connectionLimits limits = {}, connectionSlot slot = {});

}  // namespace corvane
