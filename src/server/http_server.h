// The HTTP/1.1 server's listener: accepts connections on the listen address and serves each on
// a coroutine of its own (one strand per connection, see http_connection.h), handing every
// request to one handler. Keepalive probes release a connection whose peer has vanished. When
// the connections near the process's descriptor limit, idle ones are closed to make room (see
// connection_registry.h), so that a newcomer is always served and accepting never stalls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "base/result.h"
#include "server/http_connection.h"
#include "server/http_exchange.h"

namespace corvane {

// Opens the listener ("host:port", "[v6]:port", ":port" for every interface). The error reads
// like "listen tcp 127.0.0.1:4489: bind: address already in use".
class httpServer {
 public:
  // capacity: descriptors the connections may hold; 0 takes it from the descriptor limit, less
  // a reserve for what the connections open besides their sockets (PTYs, pipes, children, PAM).
  httpServer(asio::io_context& io, httpHandler handler, connectionLimits limits = {}, std::size_t capacity = 0);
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

}  // namespace corvane
