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

  // The body piece by piece, for one too large to hold whole: appends the bytes that arrive
  // next to piece (possibly none) and returns whether more may follow. Fails like readBody past
  // limit bytes in all; the connection then closes after the reply. Not beside readBody.
  virtual asio::awaitable<result<bool>> readBodyPart(std::string& piece, std::size_t limit);

  // Streaming: sends the status and headers of `reply` now (with Content-Length when the length
  // is known, chunked otherwise; no body for HEAD), then the body piece by piece.
  virtual asio::awaitable<status> sendHeaders(std::optional<std::uint64_t> contentLength) = 0;
  virtual asio::awaitable<status> sendBody(std::string_view bytes) = 0;
  virtual bool headersSent() const = 0;

  // After sendHeaders: sends what a non-blocking pipe holds as the body until the pipe ends or
  // the announced length is reached, and returns the count sent. waitReadable is awaited
  // whenever the pipe is empty. The connection moves the bytes inside the kernel where the
  // reply allows it (splice), and fails as soon as the client has gone, even while the pipe is
  // quiet.
  using pipeWait = std::function<asio::awaitable<status>()>;
  virtual asio::awaitable<result<std::uint64_t>> sendBodyFromPipe(int pipe, pipeWait waitReadable);

  // The WebSocket handshake. On a refusal the standard error reply has been sent and the error
  // says why. After an upgrade the connection ends when the handler returns.
  virtual asio::awaitable<result<std::unique_ptr<webSocket>>> upgradeWebSocket() = 0;
};

using httpHandler = std::function<asio::awaitable<void>(httpExchange&)>;

}  // namespace corvane
