#include "server/beast_web_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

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

// The header of a client's final, masked frame declaring `length` bytes of payload.
std::string maskedHeader(int opcode, std::uint64_t length) {
  std::string h = {static_cast<char>(0x80 | opcode)};
  if (length < 126) {
    h += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    h += static_cast<char>(0x80 | 126);
    for (int i = 1; i >= 0; --i) h += static_cast<char>(length >> (8 * i));
  } else {
    h += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) h += static_cast<char>(length >> (8 * i));
  }
  return h + "\x11\x22\x33\x44";  // the mask
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A client's final, masked frame.
void sendMasked(int fd, int opcode, std::string_view payload) {
  std::string frame = maskedHeader(opcode, payload.size());
  const std::string_view mask = std::string_view(frame).substr(frame.size() - 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  sendAll(fd, frame);
}

// The status code of a close frame's payload.
int closeCode(const wsMessage& m) {
  if (m.opcode != 8 || m.payload.size() < 2) return -1;
  return static_cast<unsigned char>(m.payload[0]) << 8 | static_cast<unsigned char>(m.payload[1]);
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

// Reads messages on the io thread until one fails; what came and how it ended.
struct readLog {
  std::vector<std::size_t> sizes;
  std::string error;
  std::atomic<bool> ended = false;
  std::chrono::steady_clock::time_point endedAt;
};

void readUntilError(wsPair& p, readLog& log) {
  asio::co_spawn(
      p.ctx,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto m = co_await p.ws->read();
          if (!m) {
            log.error = m.err().text;
            break;
          }
          log.sizes.push_back(m->payload.size());
        }
        log.endedAt = std::chrono::steady_clock::now();
        log.ended = true;
      },
      asio::detached);
}

bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return flag;
}

// Pasted text up to the limit arrives whole; one byte more, or a header that merely declares a
// huge payload, is refused with 1009 before any payload is read (a buffer of the declared size
// would end the process).
TEST(BeastWebSocket, MessagesPastFourMiBAreRefusedWith1009) {
  constexpr std::size_t limit = 4 * 1024 * 1024;
  struct row {
    std::string name;
    std::uint64_t declared;
    bool sendPayload;
    bool refused;
  } rows[] = {
      {"exactly the limit", limit, true, false},
      {"one byte past it, still sending", limit + 1, true, true},
      {"2^40 bytes declared", std::uint64_t{1} << 40, false, true},
      {"2^63 bytes declared", std::uint64_t{1} << 63, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    wsPair p;
    readLog log;
    readUntilError(p, log);
    ioThread io{p.ctx};
    sendMasked(p.client, 0x1, "before");
    if (r.sendPayload) {
      sendMasked(p.client, 0x2, patterned(r.declared));
    } else {
      sendAll(p.client, maskedHeader(0x2, r.declared));
    }
    if (!r.refused) {
      sendMasked(p.client, 0x8, "\x03\xe8");  // close 1000
      EXPECT_EQ(closeCode(readMessage(p.client)), 1000);
      ::shutdown(p.client, SHUT_WR);
      ASSERT_TRUE(waitFor(log.ended, 5000ms));
      EXPECT_EQ(log.sizes, (std::vector<std::size_t>{6, limit}));
      continue;
    }
    auto reply = readMessage(p.client);
    EXPECT_EQ(closeCode(reply), 1009);
    ::shutdown(p.client, SHUT_WR);
    ASSERT_TRUE(waitFor(log.ended, 5000ms));
    EXPECT_EQ(log.sizes, std::vector<std::size_t>{6});
    EXPECT_EQ(log.error, "The WebSocket message exceeded the locally configured limit");
  }
}

// A peer that answers the close handshake but never ends the connection: the server drops it
// a second after its close reply instead of waiting for the peer's FIN for ever.
TEST(BeastWebSocket, ClosingPeerThatKeepsTheConnectionIsDroppedAfterASecond) {
  wsPair p;
  readLog log;
  readUntilError(p, log);
  ioThread io{p.ctx};
  sendMasked(p.client, 0x8, "\x03\xe8");
  EXPECT_EQ(closeCode(readMessage(p.client)), 1000);
  auto replied = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor(log.ended, 3000ms)) << "the read still waits for the peer's FIN";
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(log.endedAt - replied);
  EXPECT_GE(waited.count(), 800);
  EXPECT_LE(waited.count(), 1800);
  EXPECT_EQ(log.error, "The WebSocket stream was gracefully closed at both endpoints");
  // The server's end of the connection is gone: what the client sends now is refused.
  char c;
  EXPECT_EQ(::recv(p.client, &c, 1, 0), 0) << "the server's FIN";
  ::send(p.client, "x", 1, MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  errno = 0;
  EXPECT_EQ(::send(p.client, "x", 1, MSG_NOSIGNAL), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace

}  // namespace corvane
