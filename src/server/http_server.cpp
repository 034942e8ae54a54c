#include "server/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/file_limit.h"
#include "base/log.h"
#include "server/connection_registry.h"
#include "server/http_connection.h"
#include "server/listen_address.h"

namespace corvane {

using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Temporary accept errors (out of descriptors or memory) are waited out instead of ending the
// listener.
bool temporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ECONNABORTED || err == EINTR ||
         err == EPROTO || err == EPERM;
}

// A peer that vanishes (a phone off the network, a frozen client) would hold its connection, and
// a terminal's, forever. Keepalive probes after a minute of silence notice it within two minutes;
// data left unacknowledged for two minutes ends the connection too. A live idle peer answers
// the probes and stays.
void probeIdlePeer(int fd) {
  int on = 1, idleSeconds = 60, intervalSeconds = 10, probes = 6;
  unsigned int unackedMillis = 120000;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMillis, sizeof unackedMillis);
}

// The listening socket, born close-on-exec (Asio would open it without the flag); the error
// names the step that failed ("bind: address already in use").
status bindAndListen(tcp::acceptor& acceptor, const listenEndpoint& where) {
  const tcp::endpoint& ep = where.endpoint;
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error{"socket: " + errnoText(errno)};
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (where.anyHost && ep.address().is_v6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0) {
    int err = errno;
    ::close(fd);
    return error{"bind: " + errnoText(err)};
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return error{"listen: " + errnoText(err)};
  }
  boost::system::error_code ec;
  acceptor.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return error{ec.message()};
  }
  return success();
}

// The descriptors the connections may hold: the limit, less a reserve for what serving them
// opens besides their sockets (PTYs, pipes and pidfds of children, PAM's files, the listener).
std::size_t connectionCapacity(std::size_t limit) {
  std::size_t reserve = std::min(std::max<std::size_t>(64, limit / 8), limit / 2);
  return limit - reserve;
}

}  // namespace

struct httpServer::impl {
  asio::io_context& io;
  httpHandler handler;
  connectionLimits limits;
  std::shared_ptr<connectionRegistry> registry;
  tcp::acceptor acceptor;
  std::string address;
};

httpServer::httpServer(asio::io_context& io, httpHandler handler, connectionLimits limits, std::size_t capacity)
    : impl_(new impl{io, std::move(handler), limits, std::make_shared<connectionRegistry>(capacity ? capacity : connectionCapacity(openFileLimit())),
                     tcp::acceptor(io), {}}) {}

httpServer::~httpServer() { delete impl_; }

status httpServer::listen(const std::string& address) {
  impl_->address = address;
  auto where = resolveListenAddress(impl_->io, address);
  status bound = where ? bindAndListen(impl_->acceptor, where.value()) : status(where.err());
  if (!bound) return bound.err().wrap("listen tcp " + address);
  return bound;
}

asio::ip::tcp::endpoint httpServer::localEndpoint() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec);
}

asio::awaitable<error> httpServer::serve() {
  auto& acc = impl_->acceptor;
  const auto protocol = acc.local_endpoint().protocol();
  auto& registry = *impl_->registry;
  asio::steady_timer backoff(impl_->io);
  bool exhausted = false;  // the last accept found no descriptor left: logged once
  for (;;) {
    auto [ec] = co_await acc.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
    if (ec) co_return error{"accept tcp " + impl_->address + ": " + ec.message()};
    for (;;) {
      // Room before the newcomer: the connections picked to go close on their strands first.
      if (registry.makeRoom() > 0) co_await asio::post(acc.get_executor(), asio::use_awaitable);
      // accept4 so that every connection is born close-on-exec.
      int fd = ::accept4(acc.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (outOfDescriptors(err)) {
          // The reserve ran out after all (the limit was lowered under the running server, or
          // children held more than it): said once, then waited out as before.
          if (!exhausted) logf("http: accept tcp {}: {}", impl_->address, errnoText(err));
          exhausted = true;
        }
        if (temporaryAcceptError(err)) {
          backoff.expires_after(std::chrono::milliseconds(50));
          co_await backoff.async_wait(tuple_awaitable);
          break;
        }
        co_return error{"accept tcp " + impl_->address + ": " + errnoText(err)};
      }
      exhausted = false;
      auto strand = asio::make_strand(impl_->io);
      tcp::socket sock(strand);
      boost::system::error_code aec;
      sock.assign(protocol, fd, aec);
      if (aec) {
        ::close(fd);
        continue;
      }
      sock.set_option(tcp::no_delay(true), aec);
      probeIdlePeer(fd);
      std::string peer = endpointText(sock.remote_endpoint(aec));
      auto slot = registry.join(strand);
      asio::co_spawn(strand, serveHttpConnection(std::move(sock), std::move(peer), impl_->handler, impl_->limits, std::move(slot)),
                     asio::detached);
    }
  }
}

}  // namespace corvane
