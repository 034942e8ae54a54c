#include "server/http_connection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "base/log.h"
#include "server/beast_web_socket.h"
#include "server/clean_path.h"
#include "server/replies.h"
#include "server/request_parser.h"
#include "server/url.h"
#include "server/websocket_handshake.h"

namespace corvane {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t headerLimit = 1 << 20;
constexpr auto headerDeadline = std::chrono::seconds(10);
// An unread request body up to this size is skipped to keep the connection; a larger one closes it.
constexpr std::size_t discardLimit = 256 * 1024;
// The most one splice call moves from a pipe to the socket.
constexpr std::size_t spliceChunk = 1 << 20;
// What Beast reads at most at a time of a body.
constexpr std::size_t bodyReadRoom = 64 * 1024;

bool bodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

class connection final : public httpExchange {
 public:
  connection(tcp::socket socket, std::string peer, const httpHandler& handler, connectionLimits limits, connectionSlot slot)
      : stream_(std::move(socket)), handler_(handler), limits_(limits), slot_(std::move(slot)) {
    request.peer = std::move(peer);
    slot_.onClose([this] { stream_.close(); });
  }

  asio::any_io_executor executor() override { return stream_.get_executor(); }

  asio::awaitable<void> run() {
    for (bool first = true;; first = false) {
      if (!first && buf_.size() == 0) {
        // A kept-alive connection waits for its next request for the idle time only; the
        // header deadline starts with the request's first byte.
        slot_.enter(connectionPhase::idle);
        stream_.expires_after(limits_.idle);
        auto [ec, n] = co_await stream_.async_read_some(buf_.prepare(1024), tuple_awaitable);
        stream_.expires_never();
        if (ec) co_return;
        buf_.commit(n);
      }
      if (!first) slot_.enter(connectionPhase::head);
      if (!co_await readRequest()) {
        if (lingerOnClose_) co_await lingeringClose();
        co_return;
      }
      slot_.enter(connectionPhase::busy);
      co_await dispatch();
      if (upgraded_ || failed_) co_return;
      // A body shorter than its Content-Length can only end with the connection.
      if (headersSent_ && bodyLeft_ && *bodyLeft_ > 0) co_return;
      if (!headersSent_) {
        if (!co_await writeWhole()) co_return;
      } else if (chunked_ && request.method != "HEAD") {
        if (!co_await writeRaw("0\r\n\r\n")) co_return;
      }
      if (closeAfter_ || !parser_->get().keep_alive()) break;
      if (!parser_->is_done() && !co_await discardBody()) {
        co_await lingeringClose();
        co_return;
      }
    }
    co_await lingeringClose();
  }

  // Stops sending, then takes what the client still sends for a moment: closing with unread
  // bytes would reset the connection and could destroy the reply before the client reads it.
  asio::awaitable<void> lingeringClose() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    stream_.expires_after(std::chrono::milliseconds(500));
    char sink[4096];
    for (;;) {
      auto [rec, n] = co_await stream_.async_read_some(asio::buffer(sink), tuple_awaitable);
      (void)n;
      if (rec) break;
    }
  }

  asio::awaitable<result<std::string>> readBody(std::size_t limit) override {
    if (bodyTaken_ || !parser_) co_return std::string();
    bodyTaken_ = true;
    if (parser_->is_done()) co_return std::move(parser_->get().body());
    if (auto started = co_await startBody(limit); !started) co_return started.err();
    while (!parser_->is_done()) {
      if (auto ec = co_await readBodySome()) co_return bodyError(ec);
    }
    co_return std::move(parser_->get().body());
  }

  // The string body's parser appends what it reads; taking that out after every read keeps no
  // more than one read's worth of the body in memory.
  asio::awaitable<result<bool>> readBodyPart(std::string& piece, std::size_t limit) override {
    if (!parser_ || (bodyTaken_ && !streamingBody_)) co_return false;
    if (!bodyTaken_) {
      bodyTaken_ = streamingBody_ = true;
      if (!parser_->is_done()) {
        if (auto started = co_await startBody(limit); !started) co_return started.err();
        // Beast reads no more than the buffer's free room, which the header left at about
        // 1 KiB: a body read piece by piece gets room for reads of its full 64 KiB.
        buf_.reserve(bodyReadRoom);
      }
    }
    auto& body = parser_->get().body();
    if (!parser_->is_done()) {
      if (auto ec = co_await readBodySome()) co_return bodyError(ec);
    }
    if (piece.empty())
      piece.swap(body);  // no copy; the parser fills piece's old storage next time
    else
      piece += body;
    body.clear();
    co_return !parser_->is_done();
  }

  asio::awaitable<status> sendHeaders(std::optional<std::uint64_t> contentLength) override {
    if (upgraded_) co_return error{"the connection was upgraded"};
    headersSent_ = true;
    std::string head = statusLine();
    appendHeaders(head);
    if (bodyAllowed(reply.status)) {
      if (contentLength) {
        head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
        if (request.method != "HEAD") bodyLeft_ = *contentLength;
      } else if (parser_->get().version() >= 11) {
        head += "Transfer-Encoding: chunked\r\n";
        chunked_ = true;
      } else {
        closeAfter_ = true;  // the end of the body is the end of the connection
      }
    }
    if (closeAfter_) head += "Connection: close\r\n";
    head += "\r\n";
    if (!co_await writeRaw(head)) co_return error{"write failed"};
    co_return success();
  }

  asio::awaitable<status> sendBody(std::string_view bytes) override {
    if (request.method == "HEAD" || bytes.empty()) co_return success();
    if (bodyLeft_) {
      // Never past the announced length: the rest would be read as the next reply.
      if (bytes.size() > *bodyLeft_) bytes = bytes.substr(0, static_cast<std::size_t>(*bodyLeft_));
      *bodyLeft_ -= bytes.size();
    }
    bool ok;
    if (chunked_) {
      char size[32];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      std::array<asio::const_buffer, 3> bufs{asio::buffer(size, static_cast<std::size_t>(n)), asio::buffer(bytes.data(), bytes.size()),
                                             asio::buffer("\r\n", 2)};
      auto [ec, w] = co_await asio::async_write(stream_, bufs, tuple_awaitable);
      (void)w;
      ok = !ec;
    } else {
      auto [ec, w] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable);
      (void)w;
      ok = !ec;
    }
    if (!ok) {
      failed_ = true;
      co_return error{"write failed"};
    }
    co_return success();
  }

  bool headersSent() const override { return headersSent_; }

  asio::awaitable<result<std::uint64_t>> sendBodyFromPipe(int pipe, pipeWait waitReadable) override {
    if (chunked_ || !bodyLeft_ || request.method == "HEAD") co_return co_await httpExchange::sendBodyFromPipe(pipe, waitReadable);
    using namespace asio::experimental::awaitable_operators;
    auto& socket = stream_.socket();
    socket.native_non_blocking(true);  // splice must not block on a full socket
    std::uint64_t sent = 0;
    bool watchClient = true;
    while (*bodyLeft_ > 0) {
      // Page references move from the pipe to the socket: the bytes are not copied through here.
      // A piece that leaves more to follow may wait for it in the socket; the last one must not,
      // or TCP holds the reply's tail for its 200 ms timer.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*bodyLeft_, spliceChunk));
      unsigned int flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (want < *bodyLeft_ ? SPLICE_F_MORE : 0);
      ssize_t n = ::splice(pipe, nullptr, socket.native_handle(), nullptr, want, flags);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
        *bodyLeft_ -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        failed_ = true;
        co_return error{"write: " + errnoText(errno)};
      }
      // Either the pipe is empty or the socket is full.
      int queued = 0;
      if (::ioctl(pipe, FIONREAD, &queued) == 0 && queued > 0) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, tuple_awaitable);
        if (ec) {
          failed_ = true;
          co_return error{"write: " + ec.message()};
        }
        continue;
      }
      if (!watchClient) {
        if (auto waited = co_await waitReadable(); !waited) co_return waited.err();
        continue;
      }
      // A quiet pipe (a slow disk, a reader that hangs) must not keep a connection whose client
      // has gone: its end shows as the socket turning readable.
      auto ready = co_await (waitReadable() || socket.async_wait(tcp::socket::wait_read, tuple_awaitable));
      if (ready.index() == 0) {
        if (auto& waited = std::get<0>(ready); !waited) co_return waited.err();
        continue;
      }
      char peek;
      ssize_t r = ::recv(socket.native_handle(), &peek, 1, MSG_PEEK | MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        failed_ = true;
        co_return error{"write: client went away"};
      }
      if (r > 0) watchClient = false;  // the next request, already sent: the client is there
    }
    co_return sent;
  }

  asio::awaitable<result<std::unique_ptr<webSocket>>> upgradeWebSocket() override {
    auto checked = checkWebSocketHandshake(request);
    if (auto* refusal = std::get_if<handshakeRefusal>(&checked)) {
      reply.set("Sec-Websocket-Version", "13");
      plainError(reply, refusal->status, statusText(refusal->status));
      co_await writeWhole();
      failed_ = true;  // the reply is out; the connection ends with the handler
      co_return error{refusal->why};
    }
    upgraded_ = true;
    slot_.enter(connectionPhase::terminal);
    if (buf_.size() > 0 || !parser_->is_done()) {
      // Bytes that arrived before the reply would be taken for frames: drop the client.
      closeSocket();
      co_return error{"websocket: client sent data before handshake is complete"};
    }
    std::string head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        std::get<std::string>(checked) + "\r\n\r\n";
    headersSent_ = true;
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head), tuple_awaitable);
    (void)n;
    if (ec) {
      closeSocket();
      co_return error{ec.message()};
    }
    // The connection may now stay open for days: keep nothing of the HTTP exchange but the socket.
    parser_.reset();
    buf_.clear();
    buf_.shrink_to_fit();
    co_return makeServerWebSocket(stream_.release_socket());
  }

 private:
  // Reads the next request's header; false when the connection is to end.
  asio::awaitable<bool> readRequest() {
    parser_.emplace();
    parser_->header_limit(headerLimit);
    parser_->body_limit(boost::none);  // each reader of the body sets its own limit
    stream_.expires_after(headerDeadline);
    auto [ec, n] = co_await http::async_read_header(stream_, buf_, *parser_, tuple_awaitable);
    (void)n;
    stream_.expires_never();
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await refuse(431, "431 Request Header Fields Too Large");
      } else if (ec == http::error::bad_transfer_encoding) {
        co_await refuse(400, "400 Bad Request: unsupported transfer encoding");
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await refuse(400, "400 Bad Request");
      }
      co_return false;
    }
    auto& msg = parser_->get();
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    request.headers.clear();
    for (const auto& f : msg) request.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    reply = httpReply{};
    headersSent_ = chunked_ = bodyTaken_ = streamingBody_ = continueSent_ = closeAfter_ = false;
    bodyLeft_.reset();

    std::string_view target = request.target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
      auto slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target.front() != '/') {
      co_await refuse(400, "400 Bad Request");
      co_return false;
    }
    auto q = target.find('?');
    request.rawQuery = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    auto path = decodePath(target.substr(0, q));
    if (!path) {
      co_await refuse(400, "400 Bad Request");
      co_return false;
    }
    request.path = std::move(*path);
    co_return true;
  }

  asio::awaitable<void> dispatch() {
    std::string clean = cleanRequestPath(request.path);
    if (clean != request.path) {
      // Unclean paths are redirected before any handler sees them, without security headers.
      std::string target = escapePath(clean);
      if (!request.rawQuery.empty()) target += "?" + request.rawQuery;
      redirect(request, reply, target, 301);
      co_return;
    }
    try {
      co_await handler_(*this);
    } catch (const std::exception& e) {
      logf("http: panic serving {}: {}", request.peer, e.what());
      failed_ = true;
    }
  }

  std::string statusLine() const {
    return "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(statusText(reply.status)) + "\r\n";
  }

  void appendHeaders(std::string& head) const {
    for (const auto& h : reply.headers) {
      head += h.name;
      head += ": ";
      head += h.value;
      head += "\r\n";
    }
  }

  asio::awaitable<bool> writeWhole() {
    headersSent_ = true;
    std::string head = statusLine();
    appendHeaders(head);
    if (bodyAllowed(reply.status) && !reply.get("Content-Length"))
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (closeAfter_) head += "Connection: close\r\n";
    head += "\r\n";
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(reply.body)};
    if (request.method == "HEAD" || !bodyAllowed(reply.status)) bufs[1] = asio::const_buffer();
    auto [ec, n] = co_await asio::async_write(stream_, bufs, tuple_awaitable);
    (void)n;
    co_return !ec;
  }

  asio::awaitable<bool> writeRaw(std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable);
    (void)n;
    if (ec) failed_ = true;
    co_return !ec;
  }

  // A request refused before any handler sees it: a plain-text reply, then the connection ends.
  asio::awaitable<void> refuse(int status, std::string_view message) {
    lingerOnClose_ = true;
    std::string body = std::string(message) + "\n";
    std::string whole = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    co_await writeRaw(whole);
  }

  // Before the first read of a body: its stated length against the limit, and the 100 Continue
  // that a client waiting for it needs.
  asio::awaitable<status> startBody(std::size_t limit) {
    auto length = parser_->content_length();
    if (length && *length > limit) {
      closeAfter_ = true;
      co_return error{"http: request body too large"};
    }
    if (!continueSent_ && request.header("Expect") && equalsIgnoreCase(*request.header("Expect"), "100-continue")) {
      continueSent_ = true;
      if (!co_await writeRaw("HTTP/1.1 100 Continue\r\n\r\n")) co_return error{"write failed"};
    }
    parser_->body_limit(limit);
    co_return success();
  }

  // The next bytes of the body, as many as have come; a body that brings nothing new within the
  // body time ends the connection (the stream closes the socket).
  asio::awaitable<boost::system::error_code> readBodySome() {
    stream_.expires_after(limits_.body);
    auto [ec, n] = co_await http::async_read_some(stream_, buf_, *parser_, tuple_awaitable);
    (void)n;
    stream_.expires_never();
    co_return ec;
  }

  error bodyError(const boost::system::error_code& ec) {
    closeAfter_ = true;
    if (ec == http::error::body_limit) return error{"http: request body too large"};
    if (ec == beast::error::timeout) {
      failed_ = true;  // the socket is closed: no reply can go out
      return error{"http: request body stalled"};
    }
    return error{ec.message()};
  }

  // Skips a body the handler did not read, so the connection can serve its next request.
  asio::awaitable<bool> discardBody() {
    auto length = parser_->content_length();
    if (length && *length > discardLimit) co_return false;
    parser_->body_limit(discardLimit);
    while (!parser_->is_done()) {
      if (co_await readBodySome()) co_return false;
    }
    co_return true;
  }

  void closeSocket() {
    boost::system::error_code ec;
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<requestParser> parser_;
  const httpHandler& handler_;
  const connectionLimits limits_;
  connectionSlot slot_;  // after the stream: it leaves the registry before the socket closes
  bool headersSent_ = false, chunked_ = false, bodyTaken_ = false, streamingBody_ = false, continueSent_ = false;
  std::optional<std::uint64_t> bodyLeft_;  // of an announced Content-Length, still to send
  bool closeAfter_ = false, upgraded_ = false, failed_ = false, lingerOnClose_ = false;
};

}  // namespace

asio::awaitable<void> serveHttpConnection(tcp::socket socket, std::string peer, const httpHandler& handler,
                                          connectionLimits limits, connectionSlot slot) {
  std::string who = peer;
  try {
    connection c(std::move(socket), std::move(peer), handler, limits, std::move(slot));
    co_await c.run();
  } catch (const std::exception& e) {
    // The connection's socket closed with it; every other connection goes on.
    logf("http: connection {} ended: {}", who, e.what());
  } catch (...) {
    logf("http: connection {} ended: unknown exception", who);
  }
}

}  // namespace corvane
