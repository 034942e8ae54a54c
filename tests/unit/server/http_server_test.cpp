#include "server/http_server.h"
#include "server/http_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane {

namespace {

using tcp = asio::ip::tcp;

// Echoes the request body, so a test sees where the connection thought the body ended.
asio::awaitable<void> echoBody(httpExchange& ex) {
  auto body = co_await ex.readBody(1 << 20);
  ex.reply.status = 200;
  ex.reply.body = body ? "body=" + *body : "error=" + body.err().text;
}

int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A server that neither answers nor closes fails the read instead of hanging the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes; "<timeout>" is appended when it does not close.
std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) return out + "<timeout>";
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// One loopback connection served by serveHttpConnection on an I/O thread; the client's side
// is a blocking descriptor the test writes and reads by hand.
class servedConnection {
 public:
  explicit servedConnection(httpHandler handler = echoBody, connectionLimits limits = {}) : handler_(std::move(handler)) {
    tcp::acceptor acceptor(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = connectTo(acceptor.local_endpoint().port());
    tcp::socket accepted = acceptor.accept();
    accepted.set_option(tcp::no_delay(true));  // as the server does
    asio::co_spawn(ctx_, serveHttpConnection(std::move(accepted), "127.0.0.1:1", handler_, limits), asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~servedConnection() {
    ::close(client);
    ctx_.stop();
    thread_.join();
  }
  int client = -1;

 private:
  asio::io_context ctx_;
  httpHandler handler_;
  std::thread thread_;
};

int countOf(std::string_view text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Beast keeps a field's name and value in at most 64 KiB each and throws past that; the
// connection must refuse such a field as too large, well inside the 1 MiB header limit, which
// still holds for many fields.
TEST(HttpConnection, OversizedFieldIs431AndTheConnectionCloses) {
  const std::string big(65534, 'a');
  auto fields = [](int count, std::size_t size) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? "\r\nX" : "X") + std::to_string(i) + ": " + std::string(size, 'v');
    return out;
  };
  struct fieldCase {
    const char* what;
    std::string field;
    bool refused;
  };
  const fieldCase cases[] = {
      {"value of 65,534 bytes", "X: " + big, true},
      {"cookie of 200 KiB", "Cookie: a=" + std::string(200 * 1024, 'b'), true},
      {"name of 65,534 bytes", big + ": 1", true},
      {"value of 60,000 bytes", "X: " + std::string(60000, 'a'), false},
      {"16 fields of 60,000 bytes", fields(16, 60000), false},
      {"18 fields of 60,000 bytes: past 1 MiB", fields(18, 60000), true},
  };
  for (const auto& c : cases) {
    servedConnection conn;
    sendAll(conn.client, "GET / HTTP/1.1\r\nHost: x\r\n" + c.field + "\r\nConnection: close\r\n\r\n");
    std::string reply = readToEnd(conn.client);
    if (c.refused) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << c.what << ": " << reply.substr(0, 80);
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << c.what << ": " << reply.substr(0, 80);
    }
    EXPECT_EQ(reply.find("<timeout>"), std::string::npos) << c.what << ": the connection is closed";
  }
}

// Only one "chunked" frames a body; any other coding list would leave the body to be read as
// the next request (smuggling), so it is refused and the connection closed.
TEST(HttpConnection, TransferEncodingOtherThanOneChunkedIs400) {
  const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct teCase {
    const char* headers;
    bool accepted;
  };
  const teCase cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: ChUnKeD\r\n", true},
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: chunked, identity\r\n", false},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},
      {"Transfer-Encoding: chunked, chunked\r\n", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: \r\n", false},
      {"Content-Length: 15\r\nTransfer-Encoding: chunked\r\n", false},
  };
  for (const auto& c : cases) {
    servedConnection conn;
    sendAll(conn.client, std::string("POST / HTTP/1.1\r\nHost: x\r\n") + c.headers + "\r\n" + chunkedBody + smuggled);
    ::shutdown(conn.client, SHUT_WR);
    std::string reply = readToEnd(conn.client);
    if (c.accepted) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << c.headers << reply;
      EXPECT_NE(reply.find("\r\n\r\nbody=hello"), std::string::npos) << c.headers << reply;
      EXPECT_EQ(countOf(reply, "HTTP/1.1 "), 2) << c.headers << ": the next request is served too";
      continue;
    }
    const std::string body = "400 Bad Request: unsupported transfer encoding\n";
    EXPECT_EQ(reply,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)
        << c.headers;
  }
}

using std::chrono::milliseconds;
using clock = std::chrono::steady_clock;

milliseconds since(clock::time_point start) { return std::chrono::duration_cast<milliseconds>(clock::now() - start); }

// A kept-alive connection waits for its next request for the idle time, counted afresh after
// each reply.
TEST(HttpConnection, KeptAliveConnectionEndsWhenIdle) {
  servedConnection conn(echoBody, {.idle = milliseconds(300)});
  auto start = clock::now();
  sendAll(conn.client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(milliseconds(200));
  sendAll(conn.client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string replies = readToEnd(conn.client);
  EXPECT_EQ(countOf(replies, "HTTP/1.1 200 OK\r\n"), 2) << replies;
  EXPECT_EQ(replies.find("<timeout>"), std::string::npos) << "the idle connection is closed";
  EXPECT_GE(since(start), milliseconds(480));
}

// The body read as a whole, piece by piece, or skipped after the reply: each ends its
// connection once the body brings nothing new for the body time, while a body that trickles in
// is read to its end however long it takes in all.
TEST(HttpConnection, StalledBodyEndsItsConnection) {
  httpHandler byParts = [](httpExchange& ex) -> asio::awaitable<void> {
    std::string body;
    for (;;) {
      auto more = co_await ex.readBodyPart(body, 1 << 20);
      if (!more) {
        ex.reply.body = "error=" + more.err().text;
        co_return;
      }
      if (!*more) break;
    }
    ex.reply.status = 200;
    ex.reply.body = "body=" + body;
  };
  httpHandler unread = [](httpExchange& ex) -> asio::awaitable<void> {
    ex.reply.status = 200;
    ex.reply.body = "unread";
    co_return;
  };
  struct bodyCase {
    const char* what;
    httpHandler handler;
    bool trickle;
    std::string reply;  // what the client gets before the close
  };
  const bodyCase cases[] = {
      {"readBody, stalled", echoBody, false, ""},
      {"readBodyPart, stalled", byParts, false, ""},
      {"unread body skipped, stalled", unread, false, "unread"},
      {"readBody, trickling", echoBody, true, "body=0123456789"},
      {"readBodyPart, trickling", byParts, true, "body=0123456789"},
  };
  for (const auto& c : cases) {
    servedConnection conn(c.handler, {.body = milliseconds(300)});
    auto start = clock::now();
    sendAll(conn.client, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
    for (char d = '0'; d <= (c.trickle ? '9' : '2'); ++d) {
      sendAll(conn.client, std::string(1, d));
      if (c.trickle) std::this_thread::sleep_for(milliseconds(100));
    }
    if (c.trickle) ::shutdown(conn.client, SHUT_WR);
    std::string reply = readToEnd(conn.client);
    EXPECT_EQ(reply.find("<timeout>"), std::string::npos) << c.what << ": the connection is closed";
    if (c.reply.empty()) {
      EXPECT_EQ(reply, "") << c.what;
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << c.what << ": " << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.reply)) << c.what << ": " << reply;
    }
    if (!c.trickle) {
      EXPECT_LT(since(start), milliseconds(3000)) << c.what;
    }
  }
}

// A small body sent from a pipe leaves at once on a kept-alive connection: its last piece must
// not ask TCP to wait for more, which holds it for 40 to 200 ms.
TEST(HttpConnection, SmallBodyFromPipeLeavesAtOnce) {
  httpHandler piped = [](httpExchange& ex) -> asio::awaitable<void> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    std::string bytes(1000, 'x');
    if (::write(fds[1], bytes.data(), bytes.size()) != 1000) throw std::runtime_error("write");
    ::close(fds[1]);
    ex.reply.status = 200;
    if (co_await ex.sendHeaders(bytes.size())) {
      co_await ex.sendBodyFromPipe(fds[0], []() -> asio::awaitable<status> { co_return error{"the pipe was full"}; });
    }
    ::close(fds[0]);
  };
  servedConnection conn(piped);
  milliseconds best(10000);
  for (int round = 0; round < 3; ++round) {
    auto start = clock::now();
    sendAll(conn.client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply;
    char buf[4096];
    while (reply.find("\r\n\r\n") == std::string::npos || reply.size() - reply.find("\r\n\r\n") - 4 < 1000) {
      ssize_t n = ::recv(conn.client, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << reply;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    best = std::min(best, since(start));
  }
  EXPECT_LT(best, milliseconds(20));
}

// The accepted socket of this process whose peer is the given local port of a client.
int acceptedSocketFor(unsigned short serverPort, unsigned short clientPort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) found = fd;
  }
  ::closedir(dir);
  return found;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, name, &value, &len) != 0) return -2;
  return value;
}

// A peer that vanishes is noticed by keepalive probes (or by unacknowledged data) within about
// two minutes, while a live idle connection answers the probes and stays.
TEST(HttpServer, AcceptedSocketsProbeTheirPeer) {
  asio::io_context ctx;
  httpServer server(ctx, echoBody);
  ASSERT_TRUE(server.listen("127.0.0.1:0").ok());
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { co_await server.serve(); }, asio::detached);
  std::thread thread([&] { ctx.run(); });

  unsigned short port = server.localEndpoint().port();
  int client = connectTo(port);
  sendAll(client, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  char buf[256];
  ASSERT_GT(::recv(client, buf, sizeof buf, 0), 0) << "the connection is being served";
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
  int accepted = acceptedSocketFor(port, ntohs(mine.sin_port));
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(intOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_KEEPCNT), 6);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);

  ::close(client);
  ctx.stop();
  thread.join();
}

}  // namespace

}  // namespace corvane
