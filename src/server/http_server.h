// The HTTP/1.1 server: accepts connections on the listen address and serves each on a
// coroutine of its own (one strand per connection), handing every request to one handler.
// Headers must be complete within 10 s of a request's start and may be 1 MiB at most (one field
// just under 64 KiB, 431 beyond); no other time limit applies, but keepalive probes release a
// connection whose peer has vanished. Paths that are not in clean form get a 301 here, before
// the handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "base/result.h"
#include "server/http_exchange.h"

// Opens the listener ("host:port", "[v6]:port", ":port" for every interface). The error reads
// like "listen tcp 127.0.0.1:4489: bind: address already in use".
class httpServer {
 public:
  httpServer(asio::io_context& io, httpHandler handler);
  ~httpServer();
  status listen(const std::string& address);
  // Accepts until the listener fails; the returned error is the listener's.
  asio::awaitable<error> serve();
  // The bound address (its port when listening on port 0).
  asio::ip::tcp::endpoint localEndpoint() const;

 private:
  struct impl;
  impl* impl_;
};

// Serves one connection until it ends: its requests in turn, each handed to handler. This is
// the task the server spawns for each accepted connection; an exception ends here, with a log
// line and the connection closed. peer names the client in log lines (host:port); handler must
// outlive the connection. Any stream socket will do (a socket pair too), so tests and fuzz
// targets can drive a connection by hand.
asio::awaitable<void> serveHttpConnection(asio::ip::tcp::socket socket, std::string peer, const httpHandler& handler);
