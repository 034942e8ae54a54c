// A WebSocket over a connection whose handshake reply the HTTP layer wrote itself (so the 101
// carries exactly the headers we choose). Beast's stream is put into the open state through an
// accept whose own reply is swallowed by the layer below it.
#include "server/beast_web_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The largest client message: typed keys and pasted text, with room to spare. A larger one is
// refused with close code 1009 (message too big).
constexpr std::size_t messageLimit = 4 * 1024 * 1024;
// Each read takes at most this much buffer, so memory grows with the bytes that arrive, never
// with the length that a frame header merely declares.
constexpr std::size_t readStep = 64 * 1024;
// The close reply, and then the wait for the peer to end the connection, each get this long
// before the connection is dropped: a peer that never sends its FIN keeps no terminal.
constexpr auto closeStepLimit = std::chrono::seconds(1);

// The socket as Beast's next layer; while `swallow` is set, writes report success and send nothing.
// It also lets whole frames go out past Beast (sendNow, finish) and keeps those and Beast's own
// writes from interleaving.
class swallowingSocket {
 public:
  explicit swallowingSocket(tcp::socket s)
      : sock_(std::move(s)), released_(sock_.get_executor()), closeDeadline_(sock_.get_executor()) {
    released_.expires_at(asio::steady_timer::time_point::max());
  }
  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return sock_.get_executor(); }
  tcp::socket& socket() { return sock_; }
  void stopSwallowing() { swallow_ = false; }
  // Tells whether the stream above has begun its close: a write then is the close reply.
  void closingTest(std::function<bool()> test) { closing_ = std::move(test); }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& b, boost::system::error_code& ec) {
    if (swallow_) {
      ec = {};
      return asio::buffer_size(b);
    }
    return sock_.write_some(b, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& b) {
    boost::system::error_code ec;
    auto n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& b, boost::system::error_code& ec) {
    return sock_.read_some(b, ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& b) {
    return sock_.read_some(b);
  }
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& b, Token&& token) {
    return sock_.async_read_some(b, std::forward<Token>(token));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& b, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& bufs) {
          if (!closeReplyTimed_ && closing_ && closing_()) {
            closeReplyTimed_ = true;
            startCloseDeadline();
          }
          ++beastWrites_;
          auto ex = asio::get_associated_executor(handler, sock_.get_executor());
          auto done = asio::bind_executor(ex, [this, h = std::move(handler)](boost::system::error_code ec, std::size_t n) mutable {
            --beastWrites_;
            std::move(h)(ec, n);
          });
          if (!held_) return sock_.async_write_some(bufs, std::move(done));
          // The rest of a frame sent past Beast is still going out: this write follows it.
          released_.async_wait([this, bufs, done = std::move(done)](boost::system::error_code) mutable {
            sock_.async_write_some(bufs, std::move(done));
          });
        },
        token, b);
  }

  // Drops the connection unless the step under way ends within closeStepLimit. Each call starts
  // a new round; a wait of an earlier round that already fired does nothing.
  void startCloseDeadline() {
    unsigned round = ++deadlineRound_;
    closeDeadline_.expires_after(closeStepLimit);
    closeDeadline_.async_wait([this, round](boost::system::error_code ec) {
      if (ec || round != deadlineRound_) return;
      deadlinePassed_ = true;
      boost::system::error_code ignored;
      sock_.close(ignored);  // ends the write or the read under way
    });
  }

  template <class Handler>
  void drainUntilEnd(Handler&& h) {
    auto ex = asio::get_associated_executor(h, get_executor());
    sock_.async_read_some(
        asio::buffer(drain_.get(), drainSize),
        asio::bind_executor(ex, [this, h = std::forward<Handler>(h)](boost::system::error_code ec, std::size_t) mutable {
          if (!ec) return drainUntilEnd(std::move(h));
          ++deadlineRound_;
          closeDeadline_.cancel();
          drain_.reset();
          boost::system::error_code ignored;
          sock_.close(ignored);
          if (ec == asio::error::eof || deadlinePassed_) ec = {};
          std::move(h)(ec);
        }));
  }

  // True when a frame may go out past Beast now: no write of Beast's has bytes still to send.
  bool quiet() const { return beastWrites_ == 0 && !held_; }

  // One non-blocking send of the buffers; the bytes the socket took (0 when it took none or failed:
  // the caller then writes through Beast, which reports the failure).
  std::size_t sendNow(const std::array<asio::const_buffer, 2>& bufs) {
    if (!sock_.is_open()) return 0;
    iovec iov[2];
    for (std::size_t i = 0; i < bufs.size(); ++i) iov[i] = {const_cast<void*>(bufs[i].data()), bufs[i].size()};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = bufs.size();
    for (;;) {
      ssize_t n = ::sendmsg(sock_.native_handle(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return 0;
    }
  }

  // Sends the rest of a frame that sendNow began, holding Beast's writes back until it is out.
  asio::awaitable<boost::system::error_code> finish(std::array<asio::const_buffer, 2> rest) {
    held_ = true;
    auto [ec, n] = co_await asio::async_write(sock_, rest, asio::as_tuple(asio::use_awaitable));
    (void)n;
    held_ = false;
    released_.cancel();
    co_return ec;
  }

  friend void teardown(beast::role_type role, swallowingSocket& s, boost::system::error_code& ec) {
    websocket::teardown(role, s.sock_, ec);
  }
  friend void beast_close_socket(swallowingSocket& s) {
    boost::system::error_code ec;
    s.sock_.close(ec);
  }
  // The end of a closed connection: our FIN, then the peer's bytes read and dropped until its
  // FIN, within closeStepLimit; a peer that lets the limit pass is simply dropped, which for the
  // stream is still a finished close. (Beast's own teardown for TCP stops after the first read
  // that finds bytes and closes with the rest unread: the kernel then resets the connection, and
  // a peer still sending, as one refused with 1009 is, loses the close frame.)
  template <class Handler>
  friend void async_teardown(beast::role_type, swallowingSocket& s, Handler&& h) {
    s.startCloseDeadline();
    boost::system::error_code ignored;
    s.sock_.shutdown(tcp::socket::shutdown_send, ignored);
    s.drain_ = std::make_unique<char[]>(drainSize);
    s.drainUntilEnd(std::forward<Handler>(h));
  }

 private:
  tcp::socket sock_;
  bool swallow_ = true;
  int beastWrites_ = 0;           // Beast's writes under way, those waiting on released_ included
  bool held_ = false;             // finish is sending the rest of a frame
  asio::steady_timer released_;   // Beast's writes wait on it while held_
  std::function<bool()> closing_;
  bool closeReplyTimed_ = false;
  asio::steady_timer closeDeadline_;
  unsigned deadlineRound_ = 0;
  bool deadlinePassed_ = false;
  static constexpr std::size_t drainSize = 2048;
  std::unique_ptr<char[]> drain_;  // only while the teardown reads
};

// The header of an unmasked final text frame of n bytes; its length.
std::size_t textFrameHeader(unsigned char (&h)[10], std::size_t n) {
  h[0] = 0x81;
  if (n < 126) {
    h[1] = static_cast<unsigned char>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    h[1] = 126;
    h[2] = static_cast<unsigned char>(n >> 8);
    h[3] = static_cast<unsigned char>(n);
    return 4;
  }
  h[1] = 127;
  for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(n) >> (56 - 8 * i));
  return 10;
}

class beastWebSocket final : public webSocket {
 public:
  explicit beastWebSocket(tcp::socket s) : ws_(std::move(s)), buf_(messageLimit) {
    // Compression is never offered.
    ws_.read_message_max(messageLimit);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    websocket::request_type req;
    req.method(beast::http::verb::get);
    req.version(11);
    req.target("/");
    req.set(beast::http::field::host, "localhost");
    req.set(beast::http::field::connection, "upgrade");
    req.set(beast::http::field::upgrade, "websocket");
    req.set(beast::http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
    req.set(beast::http::field::sec_websocket_version, "13");
    boost::system::error_code ec;
    ws_.accept(req, ec);  // only moves the stream to the open state; its reply is swallowed
    ws_.next_layer().stopSwallowing();
    ws_.next_layer().closingTest([this] { return !ws_.is_open(); });
    ws_.text(true);
  }

  asio::awaitable<result<message>> read() override {
    // A message arrives in steps of at most readStep bytes (one step for a keystroke); the
    // stream refuses one that would pass messageLimit before reading its payload.
    do {
      auto [ec, n] = co_await ws_.async_read_some(buf_, readStep, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        buf_.clear();
        co_return error{ec.message()};
      }
    } while (!ws_.is_message_done());
    message m{beast::buffers_to_string(buf_.data()), !ws_.got_text()};
    buf_.consume(buf_.size());
    // An idle connection keeps no large buffer after a large message.
    if (buf_.capacity() > 16384) buf_.shrink_to_fit();
    co_return m;
  }

  asio::awaitable<status> writeText(std::string_view text) override {
    // Output goes out as one frame sent straight to the socket when nothing of Beast's is on its
    // way: no round through the reactor for each piece of terminal output.
    auto& layer = ws_.next_layer();
    if (ws_.is_open() && layer.quiet()) {
      unsigned char head[10];
      std::size_t headSize = textFrameHeader(head, text.size());
      std::size_t sent = layer.sendNow({asio::buffer(head, headSize), asio::buffer(text.data(), text.size())});
      if (sent == headSize + text.size()) co_return success();
      if (sent > 0) {
        std::size_t inHead = std::min(sent, headSize), inText = sent - inHead;
        auto ec = co_await layer.finish({asio::buffer(head + inHead, headSize - inHead),
                                         asio::buffer(text.data() + inText, text.size() - inText)});
        if (ec) co_return error{ec.message()};
        co_return success();
      }
    }
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return error{ec.message()};
    co_return success();
  }

  void close() override {
    boost::system::error_code ec;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().socket().close(ec);
  }

 private:
  websocket::stream<swallowingSocket> ws_;
  beast::flat_buffer buf_;
};

}  // namespace

std::unique_ptr<webSocket> makeServerWebSocket(tcp::socket socket) {
  return std::make_unique<beastWebSocket>(std::move(socket));
}

}  // namespace corvane
