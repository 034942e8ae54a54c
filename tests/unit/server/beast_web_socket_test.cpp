#include "server/beast_web_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The server's side of a loopback connection as a webSocket on ctx; the client's side as a
// blocking descriptor that the test reads and writes by hand. bufferBytes, when set, shrinks
// both sides' socket buffers so that a large frame cannot go out in one send.
struct wsPair {
  asio::io_context ctx;
  std::unique_ptr<webSocket> ws;
  int client = -1;

  explicit wsPair(int bufferBytes = 0) {
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A broken stream makes the reads fail instead of waiting for bytes that never come.
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (bufferBytes) ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(acceptor.local_endpoint().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    tcp::socket s = acceptor.accept();
    if (bufferBytes) s.set_option(asio::socket_base::send_buffer_size(bufferBytes));
    ws = makeServerWebSocket(std::move(s));
  }
  ~wsPair() { ::close(client); }
};

// Runs the io_context on a thread of its own. wait() lets it run out of work; a test that fails
// early stops it instead.
struct ioThread {
  asio::io_context& ctx;
  std::thread thread{[this] { ctx.run(); }};
  void wait() { thread.join(); }
  ~ioThread() {
    if (!thread.joinable()) return;
    ctx.stop();
    thread.join();
  }
};

std::string readExactly(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) throw std::runtime_error("connection ended");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

struct wsMessage {
  int opcode;
  std::string payload;
};

// One message as the client sees it: a control frame, or a data frame and its continuations.
wsMessage readMessage(int fd) {
  wsMessage m{-1, {}};
  for (;;) {
    auto h = readExactly(fd, 2);
    const int opcode = h[0] & 0x0F;
    const bool fin = (h[0] & 0x80) != 0;
    EXPECT_EQ(h[1] & 0x80, 0) << "a server's frames are not masked";
    std::uint64_t length = static_cast<unsigned char>(h[1]) & 0x7F;
    if (length >= 126) {
      auto ext = readExactly(fd, length == 126 ? 2 : 8);
      length = 0;
      for (char c : ext) length = length << 8 | static_cast<unsigned char>(c);
    }
    if (m.opcode < 0) m.opcode = opcode;
    else EXPECT_EQ(opcode, 0) << "a continuation frame";
    m.payload += readExactly(fd, length);
    if (fin) return m;
  }
}

// A client's frame: final, masked, payload under 126 bytes.
void sendMasked(int fd, int opcode, std::string_view payload) {
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Each length encoding of a frame (7 bits, 16 bits, 64 bits) and the edges between them.
TEST(BeastWebSocket, TextOfEveryLengthArrivesWholeAndInOrder) {
  wsPair p;
  std::vector<std::string> texts;
  for (std::size_t n : {0, 1, 125, 126, 65535, 65536, 300000}) texts.push_back(patterned(n));
  int written = 0;
  asio::co_spawn(
      p.ctx,
      [&]() -> asio::awaitable<void> {
        for (auto& t : texts)
          if (co_await p.ws->writeText(t)) ++written;
      },
      asio::detached);
  ioThread io{p.ctx};
  for (auto& t : texts) {
    auto m = readMessage(p.client);
    EXPECT_EQ(m.opcode, 1);
    EXPECT_EQ(m.payload.size(), t.size());
    EXPECT_TRUE(m.payload == t) << "text of " << t.size() << " bytes";
  }
  io.wait();
  EXPECT_EQ(written, static_cast<int>(texts.size()));
}

// A frame that the socket takes only in part: the reply to a ping, which Beast writes itself,
// must wait until the rest of that frame is out rather than land inside it.
TEST(BeastWebSocket, PongWaitsForTheRestOfAFrameSentInPart) {
  wsPair p(4096);
  const std::string big = patterned(1 << 20);
  bool wrote = false;
  std::string got;
  asio::co_spawn(
      p.ctx, [&]() -> asio::awaitable<void> { wrote = static_cast<bool>(co_await p.ws->writeText(big)); },
      asio::detached);
  asio::co_spawn(
      p.ctx,
      [&]() -> asio::awaitable<void> {
        auto m = co_await p.ws->read();
        if (m) got = m->payload;
      },
      asio::detached);
  ioThread io{p.ctx};

  // The client reads nothing yet, so the big frame is still part-sent when the ping is answered.
  std::this_thread::sleep_for(200ms);
  sendMasked(p.client, 0x9, "ping!");
  sendMasked(p.client, 0x1, "done");
  std::this_thread::sleep_for(200ms);

  auto first = readMessage(p.client);
  EXPECT_EQ(first.opcode, 1);
  EXPECT_EQ(first.payload.size(), big.size());
  EXPECT_TRUE(first.payload == big) << "the text frame arrived intact";
  auto second = readMessage(p.client);
  EXPECT_EQ(second.opcode, 0xA);
  EXPECT_EQ(second.payload, "ping!");
  io.wait();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(got, "done");
}

}  // namespace
