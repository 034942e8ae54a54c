// One request in progress, as a handler sees it: the parsed request, the reply it fills, and
// what the connection can do beyond a whole reply (read the body, stream, upgrade).
// A handler runs as a coroutine on the connection's strand; every call here must come from it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/http_message.h"

namespace corvane {

namespace asio = boost::asio;

// An upgraded connection (RFC 6455, server side). One read and one write may be under way at
// once, from two coroutines on the connection's strand. Pings are answered and a close frame is
// echoed inside read().
class webSocket {
 public:
  virtual ~webSocket() = default;
  struct message {
    std::string payload;
    bool binary = false;
  };
  // The next whole message; an error once the peer closed or broke the protocol.
  virtual asio::awaitable<result<message>> read() = 0;
  virtual asio::awaitable<status> writeText(std::string_view text) = 0;
  // Closes the network connection without a close frame.
  virtual void close() = 0;
};

class httpExchange {
 public:
  virtual ~httpExchange() = default;

  httpRequest request;
  httpReply reply;

  virtual asio::any_io_executor executor() = 0;

  // Reads the whole request body, failing with "http: request body too large" past limit bytes.
  virtual asio::awaitable<result<std::string>> readBody(std::size_t limit) = 0;

  // Streaming: sends the status and headers of `reply` now (with Content-Length when the length
  // is known, chunked otherwise; no body for HEAD), then the body piece by piece.
  virtual asio::awaitable<status> sendHeaders(std::optional<std::uint64_t> contentLength) = 0;
  virtual asio::awaitable<status> sendBody(std::string_view bytes) = 0;
  virtual bool headersSent() const = 0;

  // The WebSocket handshake. On a refusal the standard error reply has been sent and the error
  // says why. After an upgrade the connection ends when the handler returns.
  virtual asio::awaitable<result<std::unique_ptr<webSocket>>> upgradeWebSocket() = 0;
};

using httpHandler = std::function<asio::awaitable<void>(httpExchange&)>;

}  // namespace corvane
