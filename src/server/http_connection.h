// One HTTP/1.1 connection: its requests in turn, each handed to the handler as an httpExchange,
// until the connection ends or is upgraded to a WebSocket. Headers must be complete within 10 s
// of a request's start and may be 1 MiB at most (one field just under 64 KiB, 431 beyond); no
// other time limit applies. Paths that are not in clean form get a 301 here, before the handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "server/http_exchange.h"

namespace corvane {

// Serves one connection until it ends. This is the task the server spawns for each accepted
// connection; an exception ends here, with a log line and the connection closed. peer names the
// client in log lines (host:port); handler must outlive the connection. Any stream socket will
// do (a socket pair too), so tests and fuzz targets can drive a connection by hand.
asio::awaitable<void> serveHttpConnection(asio::ip::tcp::socket socket, std::string peer, const httpHandler& handler);

}  // namespace corvane
