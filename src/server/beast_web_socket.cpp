// A WebSocket over a connection whose handshake reply the HTTP layer wrote itself (so the 101
// carries exactly the headers we choose). Beast's stream is put into the open state through an
// accept whose own reply is swallowed by the layer below it.
#include "server/beast_web_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The socket as Beast's next layer; while `swallow` is set, writes report success and send nothing.
class swallowingSocket {
 public:
  explicit swallowingSocket(tcp::socket s) : sock_(std::move(s)) {}
  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return sock_.get_executor(); }
  tcp::socket& socket() { return sock_; }
  void stopSwallowing() { swallow_ = false; }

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
    return sock_.async_write_some(b, std::forward<Token>(token));
  }

  friend void teardown(beast::role_type role, swallowingSocket& s, boost::system::error_code& ec) {
    websocket::teardown(role, s.sock_, ec);
  }
  friend void beast_close_socket(swallowingSocket& s) {
    boost::system::error_code ec;
    s.sock_.close(ec);
  }
  template <class Handler>
  friend void async_teardown(beast::role_type role, swallowingSocket& s, Handler&& h) {
    websocket::async_teardown(role, s.sock_, std::forward<Handler>(h));
  }

 private:
  tcp::socket sock_;
  bool swallow_ = true;
};

class beastWebSocket final : public webSocket {
 public:
  explicit beastWebSocket(tcp::socket s) : ws_(std::move(s)) {
    // Incoming messages have no size limit; compression is never offered.
    ws_.read_message_max(0);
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
    ws_.text(true);
  }

  asio::awaitable<result<message>> read() override {
    auto [ec, n] = co_await ws_.async_read(buf_, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return error{ec.message()};
    message m{beast::buffers_to_string(buf_.data()), !ws_.got_text()};
    buf_.consume(buf_.size());
    // An idle connection keeps no large buffer after a large message.
    if (buf_.capacity() > 16384) buf_.shrink_to_fit();
    (void)n;
    co_return m;
  }

  asio::awaitable<status> writeText(std::string_view text) override {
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
